// Command lines from other launches, URLs and the root helper copy's single argument: the input's NUL bytes
// separate the arguments. Tokens are never empty and hold an unescaped blank only as a whole argument; the lock
// id either parses or fails with one of its two errors.

#include "dravel/resources/CommandLineFlags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    for (const std::string& token : DravelStandalone::splitCommandLineTokens(args)) {
        if (token.empty())
            std::abort();
        for (size_t i = 0; i < token.size(); ++i) {
            if (token[i] == ' ' && (i == 0 || token[i - 1] != '\\') &&
                std::find(args.begin(), args.end(), token) == args.end())
                std::abort();
        }
    }
    const auto flags = DravelStandalone::parseCommandLineFlags(args);
    if (flags.fHelper && flags.fAppModePostfix.size() != 7)
        std::abort();
    if (flags.fUserDir.find("_!QIM!_") != std::string::npos || flags.fLogsDir.find("_!QIM!_") != std::string::npos)
        std::abort();
    try {
        const int id = DravelStandalone::parseMainAppLockId(flags.fMainAppLockId);
        if (!flags.fMainAppLockId && id != -1)
            std::abort();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
