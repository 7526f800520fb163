#pragma once
// The scripts' HTTP requests, scriptable curl handles and resource digests: "httpRequest", "curlCreateHandle",
// "curlSetOption", "curlPerform", "getResourceHashSha256" and "getResourceHash". Curl handles live in the
// window's handle table from their creation until they are performed.

// Registers the six bodies (ProcProviders.h).
void registerHttpProcs();
