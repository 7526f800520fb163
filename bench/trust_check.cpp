// The trust check of a signed 50 MB program (the walk from "/", the digest read through the descriptor, the
// signature) against `openssl dgst -sha256` of the same file, started as a process as a user would run it: the
// check should cost little more than hashing the file. Both in wall time, since the baseline runs in another
// process.

#include "bench/BenchSize.h"
#include "bench/BenchTempDir.h"
#include "helpertool/trust/Descriptor.h"
#include "helpertool/trust/TrustChecker.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A program of random bytes, signed with a pair made for this run; removed at exit.
struct cSignedProgram
{
    cSignedProgram()
    {
        const std::string folder = dir.string();
        std::vector<char> bytes(benchSize<size_t>(50u << 20, 1u << 20));
        std::mt19937 random(7);
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string commands = "openssl genpkey -algorithm ed25519 -out '" + folder + "/private.pem' && " +
                                     "openssl pkey -in '" + folder + "/private.pem' -pubout -out '" + folder +
                                     "/public.pem' && '" + DRAVEL_SIGN_SCRIPT + "' '" + folder + "/private.pem' '" +
                                     path + "'";
        if (std::system(commands.c_str()) != 0)
            std::abort();
        std::ifstream key(folder + "/public.pem");
        policy = {std::string(std::istreambuf_iterator<char>(key), {}), {0, geteuid()}};
    }
    ~cSignedProgram() { std::filesystem::remove_all(dir); }

    std::filesystem::path dir = makeBenchTempDir("bench_trust_check");
    std::string path = (dir / "program").string();
    QIM::cTrustPolicy policy;
};

const cSignedProgram& program()
{
    static const cSignedProgram sProgram;
    return sProgram;
}

void BM_TrustCheck(benchmark::State& state)
{
    const cSignedProgram& signed_ = program();
    for (auto _ : state) {
        std::string failure;
        QIM::cDescriptor descriptor(QIM::openTrustedExecutable(signed_.path, signed_.policy, failure));
        if (descriptor.get() < 0)
            std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(signed_.path)));
}
BENCHMARK(BM_TrustCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the reference tool's digest of the same file.
void BM_OpensslDgstSha256(benchmark::State& state)
{
    const cSignedProgram& signed_ = program();
    std::vector<std::string> words{"openssl", "dgst", "-sha256", "-out", "/dev/null", signed_.path};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "openssl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(signed_.path)));
}
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
