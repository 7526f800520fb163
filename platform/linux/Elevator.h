#pragma once
// Running a program as root. The elevator asks for the administrator's authorisation and starts the program;
// the signature verifier decides whether a program may be started as root at all. Both are registered
// explicitly: the default elevator uses pkexec (a direct start when the process already runs as root); there
// is no default verifier, so until one is registered nothing is started as root. Tests register doubles.

#include <memory>
#include <string>

namespace QIM {

class iElevator
{
public:
    enum eOutcome
    {
        kDone,
        // The user dismissed or failed the authorisation: nothing was started.
        kRefused,
        kFailed
    };
    struct cResult
    {
        eOutcome outcome = kFailed;
        std::string text; // why it failed
    };

    virtual ~iElevator() = default;
    // Starts program as root with the single argument text; returns once the program was started or refused.
    virtual cResult run(const std::string& program, const std::string& argument) = 0;
    // The same, but returns once the program has ended: done only when it exited with status 0, refused when the
    // authorisation was dismissed, failed otherwise (the text says the status). Doubles that finish their work
    // inside run need not override it.
    virtual cResult runToCompletion(const std::string& program, const std::string& argument)
    {
        return run(program, argument);
    }
};

class iSignatureVerifier
{
public:
    virtual ~iSignatureVerifier() = default;
    // Whether program carries a valid signature of the maker.
    virtual bool verify(const std::string& program) = 0;
};

// Null restores the default (pkexec).
void setElevator(std::shared_ptr<iElevator> elevator);
std::shared_ptr<iElevator> getElevator();
// Null removes the verifier: every start as root is refused.
void setSignatureVerifier(std::shared_ptr<iSignatureVerifier> verifier);
std::shared_ptr<iSignatureVerifier> getSignatureVerifier();

std::shared_ptr<iElevator> createPkexecElevator();
// Always through the given pkexec program, also for root (tests run a stand-in).
std::shared_ptr<iElevator> createPkexecElevator(const std::string& pkexec);

} // namespace QIM
