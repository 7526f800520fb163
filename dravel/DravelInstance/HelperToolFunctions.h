#pragma once
// The application's road to a root copy of itself: asks the privileged helper tool to start the helper copy,
// installing or replacing the tool first when it is missing or of another version.

#include "dravel/DravelInstance/cHelperToolConnection.h"

#include <optional>

namespace HelperToolFunctions {

// True when the tool accepted the start request. Blocks the calling thread (requests, the authorisation dialog).
bool startTandrelHelperViaHelperTool(const char* appPath, const char* commandLine);

// The service requests go to: the installed tool's socket, served by root, unless another endpoint was set
// (tests set a fake service's socket and their own user). Empty restores the installed tool.
void setServiceEndpoint(std::optional<cServiceEndpoint> endpoint);
cServiceEndpoint getServiceEndpoint();

} // namespace HelperToolFunctions
