#pragma once
// The one name of the privileged helper tool. The application's client and the tool's service both take it from
// here: the service's socket, its systemd units, the tool's file name inside the application bundle and the
// installed tool's folder are all made from the label, so that they cannot drift apart.

#include <string>

namespace HelperProtocol {

inline constexpr const char* kHelperToolLabel = "com.qimaudio.TandrelHelperTool";
// Where systemd listens for the tool: "/run/" + label + ".sock".
std::string helperToolSocketPath();
// The tool's one argument when the client runs it through the elevator to install (or replace) the service.
inline constexpr const char* kHelperToolInstallArgument = "install";

} // namespace HelperProtocol
