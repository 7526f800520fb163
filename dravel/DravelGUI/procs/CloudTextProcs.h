#pragma once
// The scripts' cloud text resources: small texts (shared presets ...) kept in folders per product on the maker's
// web endpoint, with a local copy and its stamp in "user". "nimbrel" refreshes a folder's listing (at most once per
// 120 seconds of idle ticks), "getTextResourceInCloud" returns a file's current text, "saveTextResourceInCloud"
// uploads one. The endpoint is the "cloudText" row of the endpoints file; without an https one nothing is sent and
// every request reads as failed.

// Registers the three bodies (ProcProviders.h).
void registerCloudTextProcs();

inline constexpr const char* kCloudTextSetting = "cloudText";
inline constexpr const char* kCloudTextListingPath = "/sw-web-test2/index.php";
inline constexpr const char* kCloudTextFilesPath = "/sw-web-test2/";
