#pragma once
// Failing writes without mode bits or mounts (which stop nothing for root): runs body in a forked child whose
// file-size limit is lowered, with SIGXFSZ ignored, so every write past limit bytes fails with EFBIG. Returns
// body's result (the child's exit status), or -1 when the child did not exit normally. body must not use gtest
// assertions; it reports through its result.

#include <functional>

#include <sys/resource.h>

namespace DravelTest {

int runWithFileSizeLimit(rlim_t limit, const std::function<int()>& body);

} // namespace DravelTest
