#pragma once
// The cloud-text endpoint's folder listing, which is outside data: its rows (stamp, file name) as the procs keep
// them, the check that a name stays inside its folder, and the Lua table text "SharedPresetsList" the scripts
// evaluate, built so that no name can end its string literal.

#include <map>
#include <string>
#include <vector>

struct cCloudListingRow
{
    std::string fName;
    int fStamp = 0;
};

// One file or folder name, nothing more: not empty, not "." or "..", no "/", "\\", NUL or control byte (below
// 0x20, 0x7F). Local copies are made from such names, so they cannot reach other files.
bool isSinglePathComponent(const std::string& name);

// The reply's rows in order: field 0 the stamp (a text that is no decimal int reads as 0), field 1 the name, read
// as in a table as wide as its first row. A row whose name is not a single path component is dropped with an
// INFO trace.
std::vector<cCloudListingRow> parseCloudListing(const std::string& reply);

// Replaces stamps with those the rows give their names (the first row of a name wins) and returns the list text:
// "{  ", then per row "{ " + name literal + ", " + the name's kept stamp + "}, ", then " }" ("{   }" for no rows).
std::string keepCloudListing(const std::vector<cCloudListingRow>& rows, std::map<std::string, int>& stamps);
