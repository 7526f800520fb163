#pragma once
// The whole content of a file as the tests compare it; empty when the file cannot be read.

#include <filesystem>
#include <string>

namespace DravelTest {

std::string fileContent(const std::filesystem::path& file);

} // namespace DravelTest
