// The tool's start operations while no trust check is wired.

#include "helpertool/HelperToolStart.h"

namespace HelperTool {

cStartOperations untrustingStartOperations()
{
    cStartOperations operations;
    operations.isTrusted = [](const std::string&, int& descriptor) {
        descriptor = -1;
        return -1;
    };
    operations.commandLineIsSafe = [](const std::string&, uid_t) { return true; };
    operations.launch = [](int, const std::string&, const std::string&) {};
    return operations;
}

} // namespace HelperTool
