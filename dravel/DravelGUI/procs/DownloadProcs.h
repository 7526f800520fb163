#pragma once
// The script end of the download-and-install road: downloads into a resource or a text, the process-wide download
// counters as the window's model values, installs of downloaded packages and copies of resources. The work is the
// framework globals' (and their download manager's); these bodies read the script's arguments, make the progress
// handler of a download and publish the counters.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

// Registers the bodies below under their Lua names (ProcProviders.h).
void registerDownloadProcs();

// Through "runProc" only (the options table gives the model prefix): domain, path, URL[, resume] -> MD5 hex.
void procDownloadResource(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                          Diluculum::LuaValueList& results);
// Through "runProc" only: URL -> content, MD5 hex.
void procDownloadResourceToText(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                Diluculum::LuaValueList& results);
// Resets the counters and leaves the model values as they are.
void procDownloadCounterReset(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results);
// Message thread: publishes the counters as "TotalBytesDownloaded" and "CurrentDownloadSpeed".
void procUpdateDownloadProgressParams(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                      Diluculum::LuaValueList& results);
// The two published counters and "DownloadResource_ItemProgress".
void procGetDownloadProgress(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                             Diluculum::LuaValueList& results);
// Resets the counters and zeroes the three values.
void procResetDownloadProgress(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                               Diluculum::LuaValueList& results);
// Destination domain and path, source domain and path, keep source, skip existing, unpack zip.
void procInstallResource(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
// Destination domain and path, source domain and path, skip existing, destination flat[, source flat]; a failure
// after the domain check is returned as text.
void procCopyResource(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
