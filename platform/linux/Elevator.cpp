#include "platform/linux/Elevator.h"

#include "helpertool/trust/Descriptor.h"
#include "helpertool/trust/Signature.h"
#include "helpertool/trust/VerifiedLaunch.h"
#include "platform/kits/registered/Registered.h"
#include "platform/linux/ProcessSpawn.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QIM {

namespace {

// pkexec's exit status when the authorisation dialog was dismissed.
constexpr int kPkexecDismissed = 126;
// ... and when the user could not be authorised or the program could not be run.
constexpr int kPkexecNotAuthorised = 127;

// The command name of a process ("comm" in /proc/<pid>/stat); readable for any process of any user.
std::string commandName(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    return line.substr(open + 1, close - open - 1);
}

class cPkexecElevator : public iElevator
{
public:
    // An empty pkexec: "pkexec", or no elevation at all for root.
    explicit cPkexecElevator(std::string pkexec) : fPkexec(std::move(pkexec)) {}

    cResult run(const std::string& program, const std::string& argument) override
    {
        cResult result;
        if (fPkexec.empty() && geteuid() == 0) {
            const cVerifiedRun run = runVerified(program, {program, argument});
            result.outcome = run.outcome == cVerifiedRun::kStarted ? kDone : kFailed;
            if (run.outcome == cVerifiedRun::kNoVerifier)
                result.text = "no signature verifier, refusing to run " + program;
            else if (run.outcome == cVerifiedRun::kUntrusted)
                result.text = "untrusted program " + program;
            else if (run.outcome == cVerifiedRun::kFailed)
                result.text = std::strerror(run.error);
            return result;
        }
        // pkexec replaces itself with the verifying runner once authorised, so the outcome is known as soon as the
        // process either exits (refused or failed) or stops being pkexec (started); the runner checks the program
        // and becomes it, reaped later.
        const cSpawnResult started = spawnProgram({pkexec(), verifiedRunnerPath(), program, argument}, false, false);
        if (started.error != 0) {
            result.text = std::string("pkexec: ") + std::strerror(started.error);
            return result;
        }
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(started.pid, &status, WNOHANG);
            if (done == started.pid) {
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                if (code == kPkexecDismissed) {
                    result.outcome = kRefused;
                } else if (code == kPkexecNotAuthorised) {
                    result.text = "pkexec: not authorised or the program could not be run";
                } else {
                    result.outcome = kDone; // the program ran and has ended already
                }
                return result;
            }
            if (done < 0 && errno != EINTR) {
                result.text = std::string("waitpid: ") + std::strerror(errno);
                return result;
            }
            const std::string name = commandName(started.pid);
            if (!name.empty() && name != pkexecCommandName()) {
                reapInBackground(started.pid);
                result.outcome = kDone;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    cResult runToCompletion(const std::string& program, const std::string& argument) override
    {
        cResult result;
        const bool direct = fPkexec.empty() && geteuid() == 0;
        const cSpawnResult started = direct ? spawnProgram({program, argument}, false, false)
                                            : spawnProgram({pkexec(), program, argument}, false, false);
        if (started.error != 0) {
            result.text = (direct ? program : pkexec()) + ": " + std::strerror(started.error);
            return result;
        }
        int status = 0;
        while (waitpid(started.pid, &status, 0) < 0) {
            if (errno != EINTR) {
                result.text = std::string("waitpid: ") + std::strerror(errno);
                return result;
            }
        }
        if (!WIFEXITED(status)) {
            result.text = program + " ended by signal " + std::to_string(WTERMSIG(status));
            return result;
        }
        const int code = WEXITSTATUS(status);
        if (code == 0)
            result.outcome = kDone;
        else if (code == kPkexecDismissed && !direct)
            result.outcome = kRefused;
        else
            result.text = program + " ended with status " + std::to_string(code);
        return result;
    }

private:
    std::string pkexec() const { return fPkexec.empty() ? "pkexec" : fPkexec; }
    // How pkexec shows in /proc while it has not yet become the program (the kernel keeps 15 bytes of the name).
    std::string pkexecCommandName() const
    {
        const std::string program = pkexec();
        return program.substr(program.rfind('/') + 1, 15);
    }

    std::string fPkexec;
};

// The build's key; the signature beside the program is read without following a link.
class cTrustedSignatureVerifier : public iSignatureVerifier
{
public:
    bool verifyDescriptor(int descriptor, const std::string& path) override
    {
        cDescriptor signatureFile(openSignatureBeside(path));
        return descriptorIsSigned(descriptor, signatureFile.get(), trustedPublicKey());
    }
};

} // namespace

bool iSignatureVerifier::verify(const std::string& program)
{
    cDescriptor descriptor(openProgramForCheck(program));
    return descriptor.get() >= 0 && verifyDescriptor(descriptor.get(), program);
}

int openProgramForCheck(const std::string& program)
{
    return ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::shared_ptr<iSignatureVerifier> createTrustedSignatureVerifier()
{
    return std::make_shared<cTrustedSignatureVerifier>();
}

cVerifiedRun runVerified(const std::string& program, const std::vector<std::string>& argv)
{
    const std::shared_ptr<iSignatureVerifier> verifier = getSignatureVerifier();
    if (!verifier)
        return {cVerifiedRun::kNoVerifier, 0};
    cDescriptor descriptor(openProgramForCheck(program));
    if (descriptor.get() < 0)
        return {cVerifiedRun::kFailed, errno};
    if (!verifier->verifyDescriptor(descriptor.get(), program))
        return {cVerifiedRun::kUntrusted, 0};
    const int error = startVerifiedProgram(descriptor.get(), program, argv);
    return {error == 0 ? cVerifiedRun::kStarted : cVerifiedRun::kFailed, error};
}

std::string verifiedRunnerPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "dravel-run-verified").string();
}

std::shared_ptr<iElevator> createPkexecElevator()
{
    return std::make_shared<cPkexecElevator>(std::string());
}

std::shared_ptr<iElevator> createPkexecElevator(const std::string& pkexec)
{
    return std::make_shared<cPkexecElevator>(pkexec);
}

namespace {

cRegistered<iElevator> gElevator(&createPkexecElevator);
cRegistered<iSignatureVerifier> gVerifier(nullptr);

} // namespace

void setElevator(std::shared_ptr<iElevator> elevator)
{
    gElevator.set(std::move(elevator));
}

std::shared_ptr<iElevator> getElevator()
{
    return gElevator.get();
}

void setSignatureVerifier(std::shared_ptr<iSignatureVerifier> verifier)
{
    gVerifier.set(std::move(verifier));
}

std::shared_ptr<iSignatureVerifier> getSignatureVerifier()
{
    return gVerifier.get();
}

} // namespace QIM
