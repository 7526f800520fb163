// Replays every file of the corpus folders given on the command line through the fuzz entry point, so that
// the seeds and every crash ever found run under the sanitizers of a normal build. Linked with the table of every
// target (DRAVEL_REPLAY_TABLE), it takes the target's name first.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef DRAVEL_REPLAY_TABLE
#include "fuzz/driver/ReplayTable.h"
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#endif

namespace {

using tFuzzEntry = int (*)(const uint8_t* data, size_t size);

int replay(tFuzzEntry entry, const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(bytes.data(), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
#ifdef DRAVEL_REPLAY_TABLE
    tFuzzEntry entry = nullptr;
    for (size_t t = 0; argc > 1 && t < kReplayTargetCount; ++t)
        if (std::strcmp(kReplayTargets[t].fName, argv[1]) == 0)
            entry = kReplayTargets[t].fEntry;
    if (entry == nullptr) {
        std::fprintf(stderr, "usage: %s <fuzz target> <corpus file or folder>...\n", argv[0]);
        return 2;
    }
    first = 2;
#else
    tFuzzEntry entry = LLVMFuzzerTestOneInput;
#endif
    int failures = 0;
    int count = 0;
    for (int i = first; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) {
                    failures += replay(entry, e.path());
                    ++count;
                }
        } else {
            failures += replay(entry, p);
            ++count;
        }
    }
    // An empty input must be safe too.
    entry(nullptr, 0);
    std::printf("replayed %d inputs\n", count);
    return failures == 0 ? 0 : 1;
}
