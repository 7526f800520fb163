// A 1 GiB download from nginx on loopback into a file with its MD5: the download manager (transfer thread, ring,
// hash while the file is written) against the curl program saving the file followed by md5sum over it, and
// against libcurl in process hashing in its write callback and writing with fwrite.

#include "bench/BenchSize.h"
#include "bench/BenchTempDir.h"
#include "bench/NginxFixture.h"
#include "dravel/DravelDownload/cDownloadManager.h"
#include "platform/common/model/iProgress.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

namespace {

class cNoProgress : public Model::iProgress
{
public:
    void reportProgress(int64_t, int64_t, const std::string&, int, int, float, const std::string&) override {}
    void checkForStop() override {}
};

struct cSetup
{
    cSetup()
    {
        auto globals = std::make_shared<cHttpBenchGlobals>();
        setDravelGlobalsFactory([globals] { return globals; });
    }
    ~cSetup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    cNginx nginx;
    std::filesystem::path folder = makeBenchTempDir("bench_download");
};

cSetup& setup()
{
    static cSetup sOnly;
    return sOnly;
}

const char* const kFile = benchSmokeRun() ? "/small.txt" : "/big.bin";
const int64_t kFileSize = benchSmokeRun() ? 64 : (int64_t(1) << 30);
const int kIterations = benchSize(3, 1);

void BM_DownloadManager(benchmark::State& state)
{
    const std::string url = setup().nginx.url(kFile);
    const std::string file = (setup().folder / "manager.bin").string();
    cDownloadManager manager("");
    cNoProgress progress;
    for (auto _ : state) {
        if (manager.StartDownload(progress, url, file, false).size() != 32)
            state.SkipWithError("download failed");
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_DownloadManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

// Baseline: the tools a shell script would use, one after the other.
void BM_CurlThenMd5sum(benchmark::State& state)
{
    const std::string url = setup().nginx.url(kFile);
    const std::string file = (setup().folder / "curl.bin").string();
    for (auto _ : state) {
        if (run({"curl", "-s", "-o", file, url}) != 0 || run({"md5sum", file}, true) != 0)
            state.SkipWithError("curl or md5sum failed");
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_CurlThenMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

struct cHashingFile
{
    EVP_MD_CTX* md5;
    std::FILE* out;
};

size_t hashAndWrite(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<cHashingFile*>(user);
    EVP_DigestUpdate(sink->md5, data, size * count);
    return std::fwrite(data, size, count, sink->out);
}

// Baseline: the least an in-process download can do, on the transfer's own thread.
void BM_LibcurlHashInCallback(benchmark::State& state)
{
    const std::string url = setup().nginx.url(kFile);
    const std::string file = (setup().folder / "libcurl.bin").string();
    for (auto _ : state) {
        cHashingFile sink{EVP_MD_CTX_new(), std::fopen(file.c_str(), "wb")};
        EVP_DigestInit_ex(sink.md5, EVP_md5(), nullptr);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &hashAndWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("transfer failed");
        curl_easy_cleanup(curl);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(sink.md5, digest, &size);
        EVP_MD_CTX_free(sink.md5);
        std::fclose(sink.out);
        benchmark::DoNotOptimize(digest);
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_LibcurlHashInCallback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

} // namespace

BENCHMARK_MAIN();
