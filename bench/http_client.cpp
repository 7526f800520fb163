// The HTTP client against Debian's nginx on loopback: small GETs through doHttpRequest (pooled handles, reused
// connections) against a libcurl handle made and cleaned up for every request, and a 1 GiB file through the writer
// variant against the curl program writing to /dev/null. nginx is the one DRAVEL_NGINX_DIR names (the ctest
// fixture), else this program starts its own with tests/support/nginx-fixture.sh.

#include "bench/BenchSize.h"
#include "bench/NginxFixture.h"
#include "dravel/DravelHTTP/iDravelHTTP.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

struct cSetup
{
    cSetup()
    {
        auto globals = std::make_shared<cHttpBenchGlobals>();
        setDravelGlobalsFactory([globals] { return globals; });
    }
    cNginx nginx;
};

cSetup& setup()
{
    static cSetup sOnly;
    return sOnly;
}

const int kGets = benchSize(1000, 20);
const char* const kBigFile = benchSmokeRun() ? "/small.txt" : "/big.bin";

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void BM_PooledGets(benchmark::State& state)
{
    const std::string url = setup().nginx.url("/small.txt");
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            cHTTPRequest request(url, {}, 0, "", false);
            std::string body;
            if (doHttpRequest(body, request, 10) != 200 || body.size() != 64)
                state.SkipWithError("GET failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_PooledGets)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the naive design, a handle (and so a connection) per request.
void BM_HandlePerRequestGets(benchmark::State& state)
{
    const std::string url = setup().nginx.url("/small.txt");
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK ||
                (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200))
                state.SkipWithError("GET failed");
            curl_easy_cleanup(curl);
        }
    }
    state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_HandlePerRequestGets)->Unit(benchmark::kMillisecond)->UseRealTime();

class cCountingWriter : public iDravelHTTPWriter
{
public:
    size_t write(const char*, size_t size, size_t count) override
    {
        fBytes += size * count;
        return size * count;
    }
    int progress(size_t, size_t) override { return 0; }
    size_t fBytes = 0;
};

void BM_WriterBigFile(benchmark::State& state)
{
    const std::string url = setup().nginx.url(kBigFile);
    size_t bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<iDravelHTTP> client = createDravelHTTP();
        cHTTPRequest request(url, {}, 0, "", false);
        cCountingWriter writer;
        if (client->makeRequest(&writer, request, 10, 0, false) != 200)
            state.SkipWithError("transfer failed");
        bytes += writer.fBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriterBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchSize(5, 1));

// Baseline: the curl program with the same libcurl, writing to /dev/null.
void BM_CurlProgramBigFile(benchmark::State& state)
{
    const std::string url = setup().nginx.url(kBigFile);
    for (auto _ : state) {
        if (run({"curl", "-s", "-o", "/dev/null", url}) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (benchSmokeRun() ? 64 : (int64_t(1) << 30)));
}
BENCHMARK(BM_CurlProgramBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchSize(5, 1));

} // namespace

BENCHMARK_MAIN();
