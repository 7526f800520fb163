#pragma once
// Unpacking of zip archives that come from downloads: every entry and every link must stay inside the destination
// folder, and an archive with one entry that does not is refused before anything of it is written.

#include <string>

#include <boost/filesystem/path.hpp>

// Unpacks the archive into destination (created when missing), overwriting existing files; executable entries get
// mode 0755. Archives with zip64 records are read whole; every entry's CRC-32 and size are checked. The archive is
// unpacked into a staging folder inside the destination and moved into place only when every entry is whole and
// fits, so a failure leaves the destination as it was. Returns the empty text on success, else the reason (naming
// the entry where one is at fault).
std::string extractZipArchive(const boost::filesystem::path& source, const boost::filesystem::path& destination);

// Whether a link stored at entry (a path inside the destination) with this target can only resolve inside the
// destination: relative, not empty, inside when read from the link's folder, and every ".." before the first
// named step, so that no other link in the tree can turn a ".." upwards.
bool zipLinkStaysInside(const std::string& entry, const std::string& target);
