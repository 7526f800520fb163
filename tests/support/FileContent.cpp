#include "tests/support/FileContent.h"

#include <fstream>
#include <iterator>

namespace DravelTest {

std::string fileContent(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace DravelTest
