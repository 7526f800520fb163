// Script-given block names through the name check (the throwing form only adds the text), and block contents of any
// size (as another process may leave them: with or without a NUL) through the reader. A name that passes is one plain
// object name directly in /dev/shm; a read takes the bytes up to the first NUL and never one past the mapping (the
// bytes sit at the very end of their own allocation, where AddressSanitizer sees any read beyond). Input: one byte n,
// then n bytes of name, then the block's bytes.

#include "dravel/DravelGUI/procs/SharedMemoryBlocks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nameSize = std::min<size_t>(data[0], size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), nameSize);
    const bool accepted = isSharedMemoryName(name);
    if (accepted) {
        const std::filesystem::path object = (std::filesystem::path("/dev/shm") / name).lexically_normal();
        if (name.size() > 255 || name.find('\0') != std::string::npos || object.parent_path() != "/dev/shm" ||
            object.filename() != name)
            std::abort();
    }

    const size_t blockSize = size - 1 - nameSize;
    const auto block = std::make_unique<char[]>(blockSize);
    std::memcpy(block.get(), data + 1 + nameSize, blockSize);
    const std::string text = sharedMemoryText(block.get(), blockSize);
    const std::string whole(block.get(), blockSize);
    if (text != whole.substr(0, whole.find('\0')))
        std::abort();
    return 0;
}
