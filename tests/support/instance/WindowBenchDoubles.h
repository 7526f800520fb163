#pragma once
// Doubles for programs that construct the GUI window directly: folder globals that take the cache budget the
// window sets and hold the entries of its default font (the instance double is DravelTest::cFakeDravelInstance).

#include "tests/support/FolderGlobals.h"
#include "tests/support/UserResourceEntries.h"
#include "tests/support/instance/FakeDravelInstance.h"

namespace DravelBench {

class cWindowBenchGlobals : public DravelTest::cWithUserResourceEntries<DravelTest::cFolderGlobals>
{
public:
    int setUserResourceCacheMaxUsage(int bytes) override { return bytes; }
};

} // namespace DravelBench
