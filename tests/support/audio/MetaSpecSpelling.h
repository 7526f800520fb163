#pragma once
// Rewriting a parameter's meta spec as scripts do while rendering, without changing what it means: the same spec
// with its default number spelled with one leading zero more ("{ 1, ..." and "{ 01, ..."), so that each write is
// a change that the parameter re-parses into the same record. Header-only, like the other audio doubles.

#include <string>

namespace DravelTest {

// spec with a zero put before the digits of its default; a spec that starts otherwise comes back unchanged.
inline std::string respelledMetaSpec(const std::string& spec)
{
    if (!spec.starts_with("{ "))
        return spec;
    std::string respelled = spec;
    respelled.insert(spec[2] == '-' ? 3 : 2, "0");
    return respelled;
}

} // namespace DravelTest
