#pragma once
// Digests computed with OpenSSL, as an oracle independent of the code under test.

#include <string>

namespace DravelTest {

// The standard Base64 text of the SHA-256 digest of bytes.
std::string referenceSha256Base64(const std::string& bytes);

} // namespace DravelTest
