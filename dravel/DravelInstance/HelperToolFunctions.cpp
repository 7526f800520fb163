/*
 * Reaches the helper tool over a connection of request and reply messages and gives up with false,
 * plus a trace line, at the first step that fails. startTandrelHelperViaHelperTool drives it all:
 * it connects, compares the tool's version with the one compiled in here, replaces or installs the
 * tool where needed, and then sends the start request. A failed request doubles as the sign that
 * no tool is installed. The one piece of shared state is the endpoint override, which is read anew
 * for each connection.
 */
#include "dravel/DravelInstance/HelperToolFunctions.h"

#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/ApplicationBundle.h"
#include "helpertool/protocol/HelperToolLabel.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/registered/Registered.h"
#include "platform/linux/Elevator.h"

#include <cstdarg>
#include <memory>
#include <string>

namespace HelperToolFunctions {

using HelperProtocol::cMessage;

namespace {

// Compared as exact text with what the tool reports, so an older and a newer tool are both
// replaced. It has to match the version the bundled tool reports, or a replacement is rejected
// right after its install.
constexpr const char* kCurrentHelperToolVersion = "1.0.4";

// Read when a connection is created; setting it has no effect on a connection that is already
// open.
QIM::cRegisteredSlot<std::optional<cServiceEndpoint>> gEndpoint;

using tConnection = std::unique_ptr<cHelperToolConnection>;

// The attribute lets the compiler check arguments against the format. It sits on a separate
// declaration because GCC does not take it after the parameter list of a definition.
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void info(const char* format, ...)
{
    // Tested before the argument list is started, so a call costs next to nothing while tracing is
    // off.
    if (!(gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
        return;
    va_list args;
    va_start(args, format);
    QIM::vtrace(QIM::INFO, format, args);
    va_end(args);
}

// The tool inside the application bundle, as a resource of the "binary" domain.
std::string bundledHelperTool()
{
    return QIM::currentApplicationBundle().filename().string() + "/Contents/Library/LaunchServices/" +
           HelperProtocol::kHelperToolLabel;
}

// Events that arrive outside a request are only traced. Failures are acted on through the result
// of each synchronous request instead.
void helperXpcEventHandler(eXpcEvent event)
{
    QIM::cScopedLoggingContext context("helperXpcEventHandler");
    info("%s", describe(event));
}

// A connection object alone does not prove that a tool is there, so the getVersion request serves
// as the probe. On true the connection is usable. version changes only if the reply carries a
// text; at the first call it would otherwise stay empty, which then counts as a differing version.
bool setUpConnection(tConnection& connection, std::string& version)
{
    // Closes the previous connection before the new one is made; the assignment alone would keep
    // the old one open until create had returned.
    connection.reset();
    connection = cHelperToolConnection::create(getServiceEndpoint());
    if (!connection) {
        info("XPC Connection failed!");
        return false;
    }
    info("XPC Connection succeeded!");
    connection->setEventHandler(&helperXpcEventHandler);
    cMessage reply;
    const eXpcEvent error = connection->sendMessageWithReplySync({{"request", "getVersion"}}, reply);
    if (error != eXpcEvent::kNone) {
        info("%s", describe(error));
        info("setUpConnection: No Helper Tool is installed.");
        return false;
    }
    if (const std::string* text = reply.findString("reply")) {
        version = *text;
        info("setUpConnection: Connected to helper tool with version \"%s\"", version.c_str());
    }
    return true;
}

// Returns nothing because the caller goes on to install the bundled tool whatever the answer was.
void sendUninstallHelperToolMessage(cHelperToolConnection& connection)
{
    cMessage reply;
    const eXpcEvent error = connection.sendMessageWithReplySync({{"request", "uninstallHelperTool"}}, reply);
    if (error != eXpcEvent::kNone) {
        info("%s", describe(error));
        info("sendUninstallHelperToolMessage: No Helper Tool is installed.");
    } else if (const std::string* text = reply.findString("reply")) {
        info("Helper Tool replied to uninstall request with: \"%s\"", text->c_str());
    }
}

// Installs the tool from the bundle: the tool's install mode, run as root through the elevator. Waiting for the
// install to end means the service is listening when the caller connects again.
bool blessHelperTool()
{
    const std::string tool = getDravelGlobals()->getFullPath("binary", bundledHelperTool().c_str(), false);
    const QIM::iElevator::cResult result =
        QIM::getElevator()->runToCompletion(tool, HelperProtocol::kHelperToolInstallArgument);
    // A refusal is an answer of the user or system and is traced as information; a failure leaves
    // the switch and is traced as an error. Both return false, so the caller does not try to
    // connect again.
    switch (result.outcome) {
    case QIM::iElevator::kDone:
        return true;
    case QIM::iElevator::kRefused:
        info("Failed to create AuthorizationRef, return status %s",
             result.text.empty() ? "the authorisation was refused" : result.text.c_str());
        return false;
    case QIM::iElevator::kFailed:
        break;
    }
    QIM::trace(QIM::ERROR, "SMJobBless failed with error: %s", result.text.c_str());
    return false;
}

bool helperToolVersionDiffers(const std::string& version)
{
    info("Installed Helper Tool version: \"%s\"", version.c_str());
    info("Current Helper Tool version: \"%s\"", kCurrentHelperToolVersion);
    return version != kCurrentHelperToolVersion;
}

// True needs a "reply" and no "error" in the answer. An answer with both, or with neither, counts
// as failure.
bool sendStartTDHelperMessage(cHelperToolConnection& connection, const char* appPath, const char* commandLine)
{
    info("Asking helper tool to start TD helper");
    // Null arguments are sent as empty texts, since a std::string cannot be built from a null
    // pointer.
    const cMessage request{{"request", "startTDHelper"},
                           {"appPath", appPath ? appPath : ""},
                           {"commandLine", commandLine ? commandLine : ""}};
    cMessage reply;
    const eXpcEvent error = connection.sendMessageWithReplySync(request, reply);
    if (error != eXpcEvent::kNone) {
        info("%s", describe(error));
        info("sendStartTDHelperMessage: No Helper Tool is installed.");
        return false;
    }
    const std::string* replyText = reply.findString("reply");
    if (replyText)
        info("Received reply from helper tool: \"%s\"", replyText->c_str());
    if (const std::string* errorText = reply.findString("error")) {
        QIM::trace(QIM::ERROR, "Received error from helper tool: \"%s\"", errorText->c_str());
        return false;
    }
    return replyText != nullptr;
}

} // namespace

bool startTandrelHelperViaHelperTool(const char* appPath, const char* commandLine)
{
    QIM::cScopedLoggingContext context("startViaHelperTool");
    // Without a bundled tool there is nothing to install or compare with, so even a tool that is
    // already installed is not asked.
    if (!getDravelGlobals()->resourceExists("binary", bundledHelperTool().c_str(), false)) {
        info("No helper tool detected in app bundle.");
        return false;
    }
    tConnection connection;
    std::string version;
    bool connected = setUpConnection(connection, version);
    // Say the installed tool reports "1.0.3": it is told to uninstall itself, the bundled one is
    // installed, and the new connection must report "1.0.4". The && chain keeps that order and
    // stops at the first failure; a tool that still reports "1.0.3" leaves connected false and
    // gets no start request.
    if (connected && helperToolVersionDiffers(version)) {
        sendUninstallHelperToolMessage(*connection);
        connected = blessHelperTool() && setUpConnection(connection, version) && !helperToolVersionDiffers(version);
    } else if (!connected) {
        // A freshly installed tool is trusted to be the bundle's version.
        connected = blessHelperTool() && setUpConnection(connection, version);
    }
    bool result = false;
    if (connected)
        result = sendStartTDHelperMessage(*connection, appPath, commandLine);
    else
        info("WARNING: Was not able to connect to helper tool.");
    connection.reset();
    return result;
}

void setServiceEndpoint(std::optional<cServiceEndpoint> endpoint)
{
    gEndpoint.set(std::move(endpoint));
}

cServiceEndpoint getServiceEndpoint()
{
    // One copy is taken, so the test and the dereference below see the same value even if the slot
    // changes in between.
    const std::optional<cServiceEndpoint> endpoint = gEndpoint.get();
    return endpoint ? *endpoint : cServiceEndpoint{HelperProtocol::helperToolSocketPath(), 0};
}

} // namespace HelperToolFunctions
