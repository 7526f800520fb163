// Archives come from downloads, and the resource scan walks every archive it finds. Input: the bytes of a Quib
// archive lying in a folder. The folder is walked as a scan walks a domain, with no depth limit but the scan's own,
// then every file found is read whole, on a thread with a worker thread's stack. Walk and reads must end within
// seconds (folders pointing back at an archive above them, or sharing a region, repeat nothing), and only the
// engine exceptions may come out of the reads.

#include "dravel/resources/catalog/cZVResourceCatalogs.h"
#include "dravel/resources/scan/ScanWalk.h"
#include "fuzz/ScratchFolder.h"
#include "platform/common/LittleEndianReaders.h"
#include "platform/common/ZVExceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

// The stack of the framework's worker threads, which run scans and read what they find.
constexpr size_t kWorkerStack = 512 * 1024;
// Far beyond what a walk of a few kilobytes takes, even under the sanitizers.
constexpr int kDeadlineSeconds = 10;

void readWhole(const cZVResourceFileSpec& entry)
{
    try {
        std::unique_ptr<iZVResourceInputStream> stream{entry.OpenFile()};
        std::vector<uint8_t> bytes;
        ReadEntireResourceStream(stream.get(), bytes);
    } catch (const xZVException&) {
    } catch (const xEOFException&) {
    }
}

void* scan(void* argument)
{
    const auto& folderPath = *static_cast<const boost::filesystem::path*>(argument);
    auto root = std::make_shared<cZVExternalResourceCatalog>();
    root->addEntry(folderPath, L"root");
    std::shared_ptr<iZVResourceCatalog> folder{root->OpenCatalog(0)};
    if (!folder)
        std::abort();
    tWalkPath walkPath;
    cWalkStep step;
    if (walkStepOf(folderPath.string(), step))
        walkPath.push_back(step);
    tScanResult result;
    walkResourceCatalog(std::string(), folder, {}, result, 0, walkPath);
    for (const auto& [key, entry] : result)
        if (!key.second.empty())
            readWhole(entry);
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const cScratchFolder scratch("quib_scan_fuzz_");
    scratch.write("input.quib", data, size);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    pthread_t worker;
    if (pthread_create(&worker, &attributes, &scan, const_cast<boost::filesystem::path*>(&scratch.fPath)) != 0)
        std::abort();
    pthread_attr_destroy(&attributes);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kDeadlineSeconds;
    if (pthread_timedjoin_np(worker, nullptr, &deadline) != 0) {
        std::fprintf(stderr, "the scan did not end within %d s\n", kDeadlineSeconds);
        std::abort();
    }
    return 0;
}
