// The tool's trust check, command-line check and launch, over the trust library (helpertool/trust/).

#include "helpertool/trust/TrustChecker.h"

#include "helpertool/HelperToolStart.h"
#include "helpertool/trust/HelperCommandLine.h"
#include "helpertool/trust/VerifiedLaunch.h"

namespace HelperTool {

cStartOperations trustedStartOperations(const tLogSink& log, bool testVariant)
{
    const QIM::cTrustPolicy policy = testVariant ? QIM::testTrustPolicy() : QIM::releaseTrustPolicy();
    cStartOperations operations;
    operations.isTrusted = [policy](const std::string& path, int& descriptor) {
        return QIM::executableIsTrusted(path, policy, descriptor);
    };
    operations.commandLineIsSafe = [](const std::string& commandLine, uid_t peerUid) {
        return QIM::commandLineIsSafe(commandLine, peerUid);
    };
    operations.launch = [log](int descriptor, const std::string& path, const std::string& commandLine) {
        QIM::launchRootHelperCopy(descriptor, path, commandLine, log);
    };
    return operations;
}

} // namespace HelperTool
