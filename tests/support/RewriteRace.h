#pragma once
// The owner of a signed program changes its bytes in place (same file) while root starts it: a "#!" script is
// rewritten while its interpreter reads it, a compiled program is overwritten between the check and the start.
// Root-only: the programs belong to another user (kNobodyUid), as those in a user's domain do.

#include <filesystem>
#include <functional>
#include <string>

namespace DravelTest {

// Starts program as root and returns once the start was made (a waiting start: once the program ended): whether
// it was started (and, when waited for, ended with status 0).
using tRootStart = std::function<bool(const std::string& program)>;

// A signed "#!/bin/bash" script of another user that sleeps 0.6 s and then appends "signed" to a record, started
// 20 times one after the other; 400 ms after each start has read it, its last line is rewritten in place to append
// "forged".
// Returns the record of all runs, with a line "not started" for each start that failed: 20 times "signed\n" when
// only the signed bytes ran. The record of a run is awaited for 10 s.
std::string rewrittenScriptRuns(const std::filesystem::path& folder, const tRootStart& start);

// A signed copy of /bin/true of another user, started 20 times; each time, as soon as the start reads it, its
// owner writes a script of the same size over it that appends "forged" to a mark. Returns the mark, and a line
// "not started" for each start that failed: empty when the signed bytes ran every time, and nothing else did.
std::string swappedProgramRuns(const std::filesystem::path& folder, const tRootStart& start);

} // namespace DravelTest
