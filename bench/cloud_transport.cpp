// The tracker transport and the cloud-text listing. Small POSTs through HttpClient::http_post, whose handles (and
// with them the TLS connection) are pooled, against a libcurl handle made and cleaned up for every POST with the
// same options, both to the same nginx collector on loopback over TLS. And a 10^4-row listing reply parsed, kept
// and published as "SharedPresetsList" against parseCsvTable of the same reply alone; these two run first, before
// the thousands of TLS exchanges leave the allocator in a state that slows the listing's allocations most.

#include "bench/BenchSize.h"
#include "bench/NginxFixture.h"
#include "dravel/DravelGUI/procs/CloudListing.h"
#include "platform/common/cCsvTable.h"
#include "platform/kits/tracker/HttpClient.h"

#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

struct cSetup
{
    cSetup()
    {
        curl_global_init(CURL_GLOBAL_ALL);
        HttpClient::Hooks hooks;
        hooks.ca_path = [file = nginx.certificateFile()] { return file; };
        HttpClient::set_hooks(std::move(hooks));
    }
    ~cSetup() { curl_global_cleanup(); }
    cNginx nginx;
};

cSetup& setup()
{
    static cSetup sOnly;
    return sOnly;
}

const int kPosts = benchSize(1000, 20);
const int kRows = benchSize(10000, 100);
const std::string kBatch = R"({"schema":"iglu:com.x/payload_data/jsonschema/1-0-4","data":[{"e":"ue","p":"pc"}]})";

size_t keep(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::string listingReply()
{
    std::string reply;
    for (int i = 0; i < kRows; ++i)
        reply += std::to_string(1700000000 + i) + ",\"Preset " + std::to_string(i) + " (shared).preset\"\r\n";
    return reply;
}

void BM_ListingIntoSharedPresetsList(benchmark::State& state)
{
    const std::string reply = listingReply();
    for (auto _ : state) {
        const std::vector<cCloudListingRow> rows = parseCloudListing(reply);
        std::map<std::string, int> stamps;
        const std::string list = keepCloudListing(rows, stamps);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListingIntoSharedPresetsList)->Unit(benchmark::kMillisecond);

void BM_ParseCsvTableAlone(benchmark::State& state)
{
    const std::string reply = listingReply();
    for (auto _ : state) {
        cCsvTable table;
        parseCsvTable(table, reply.data(), static_cast<int>(reply.size()), ',', '"', '\r', '\n');
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParseCsvTableAlone)->Unit(benchmark::kMillisecond);

void BM_PooledPosts(benchmark::State& state)
{
    const CrackedUrl collector(setup().nginx.tlsUrl("/collector"));
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            if (!HttpClient::http_post(collector, kBatch, {i}, false).is_success())
                state.SkipWithError("POST not delivered");
        }
    }
    state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_PooledPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreshHandlePosts(benchmark::State& state)
{
    const std::string url = setup().nginx.tlsUrl("/collector");
    const std::string ca = setup().nginx.certificateFile();
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            CURL* handle = curl_easy_init();
            std::string answer;
            curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(handle, CURLOPT_USERAGENT, HttpClient::TRACKER_AGENT);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep);
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
            curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
            curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBatch.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, kBatch.c_str());
            if (curl_easy_perform(handle) != CURLE_OK || answer != "ok")
                state.SkipWithError("POST not delivered");
            curl_slist_free_all(headers);
            curl_easy_cleanup(handle);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_FreshHandlePosts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
