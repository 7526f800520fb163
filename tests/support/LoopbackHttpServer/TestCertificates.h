#pragma once
// Certificates for TLS tests, made with OpenSSL when a test asks for them (nothing is committed): a CA, a server
// certificate it signs for 127.0.0.1 and "localhost", and a second CA that signed nothing the server shows.

#include <string>

namespace DravelTest {

class cTestCertificates
{
public:
    // Made once per process; every text is PEM.
    static const cTestCertificates& get();

    std::string fCA;
    std::string fUnknownCA;
    std::string fServerCertificate;
    std::string fServerKey;
};

} // namespace DravelTest
