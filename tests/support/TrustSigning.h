#pragma once
// Signing for the trust tests: throwaway Ed25519 pairs made at test time, and the build's own throwaway pair (made
// when the build was configured), whose public half the test build compiles in.

#include <string>

namespace DravelTest {

struct cSigningPair
{
    std::string privatePem;
    std::string publicPem;
};

cSigningPair makeSigningPair();
// The build's pair; its public half is the key the build trusts.
const cSigningPair& buildSigningPair();

// The 64-byte signature of the file's bytes, as "<file>.sig" holds it.
std::string signatureOfFile(const std::string& path, const std::string& privatePem);
// Writes path + ".sig".
void signFile(const std::string& path, const std::string& privatePem);

} // namespace DravelTest
