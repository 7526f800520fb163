#pragma once
// The error of the block system's wiring: unknown or doubled ports, a MIDI input pulled without a source.

#include <stdexcept>
#include <string>

namespace Block {

class cConnectException : public std::runtime_error
{
public:
    // The message is text + ": " + detail; a text that ends in ": " already reads with a doubled colon then.
    cConnectException(const std::string& text, const std::string& detail) : std::runtime_error(text + ": " + detail) {}
};

} // namespace Block
