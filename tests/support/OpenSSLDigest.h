#pragma once
// OpenSSL's MD5 as lower-case hex: the oracle that download tests and fuzz targets check the project's hashes
// against. Header-only; its user links OpenSSL's libcrypto.

#include <cstdio>
#include <string>

#include <openssl/evp.h>

namespace DravelTest {

inline std::string opensslMD5(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

} // namespace DravelTest
