// The sampler services of the globals: the registered sample-manager and multi-sample factories, the scan of
// the kit pieces and the globals' sample manager.
#include "dravel/globals/cDravelGlobals.h"
#include "dravel/globals/cKitPieceScanners.h"
#include "platform/common/LogUtils.h"

#include <mutex>
#include <stdexcept>

namespace {

struct sSamplerFactories
{
    std::mutex mutex;
    SampleManagerFactory manager;   // guarded by mutex
    MultiSampleFactory multiSample; // guarded by mutex
};

sSamplerFactories& samplerFactories()
{
    static sSamplerFactories sOnly;
    return sOnly;
}

template <typename tFactory> tFactory registered(tFactory sSamplerFactories::*which, const char* what)
{
    std::lock_guard<std::mutex> lock(samplerFactories().mutex);
    tFactory factory = samplerFactories().*which;
    if (!factory)
        QIM_THROW(std::runtime_error(std::string("no ") + what + " factory registered: the sampler is missing"));
    return factory;
}

} // namespace

void setSampleManagerFactory(SampleManagerFactory factory)
{
    std::lock_guard<std::mutex> lock(samplerFactories().mutex);
    samplerFactories().manager = std::move(factory);
}

void setMultiSampleFactory(MultiSampleFactory factory)
{
    std::lock_guard<std::mutex> lock(samplerFactories().mutex);
    samplerFactories().multiSample = std::move(factory);
}

std::shared_ptr<iAESampleManager> createSampleManager()
{
    std::shared_ptr<iAESampleManager> manager = registered(&sSamplerFactories::manager, "sample manager")();
    if (!manager)
        QIM_THROW(std::runtime_error("the sample manager factory made no sample manager"));
    return manager;
}

std::shared_ptr<iMultiSample> createMultiSample(const std::string& name, const std::string& stackText, int one,
                                                float sixteen, int noteOffset,
                                                const std::shared_ptr<iAESampleManager>& manager,
                                                tKitPieceSamples& samples)
{
    return registered(&sSamplerFactories::multiSample, "multisample")(name, stackText, one, sixteen, noteOffset,
                                                                      manager, samples);
}

void cDravelGlobals::scanKitPieceInfo(const std::vector<std::string>& domains)
{
    // The same order as scanDomain's, whose records take fScanMutex while it holds fScanRunMutex.
    std::lock_guard<std::mutex> running(fScanRunMutex);
    VemiThreads::MutexLock lock(fScanMutex);
    if (fSampleManager)
        return;
    fSampleManager = createSampleManager();
    for (const std::string& domain : domains) {
        {
            std::shared_ptr<iScanForResources> scanner = createScanForResources();
            fScanDomain = domain;
            cKPInfoScanner kitPieces(fKitPieceTables);
            scanner->addAction(this, nullptr);
            scanner->addAction(&kitPieces, "kpinfo");
            scanner->scan(fResourceInstance.get(), domain.c_str(), false, false);
        }
        if (fKitPieceTables.empty())
            continue;
        std::shared_ptr<iScanForResources> scanner = createScanForResources();
        scanner->addAction(fSampleManager->GetSampleScanAction(), nullptr);
        enterNumberedStrokeTypes(fStrokeTypeIds);
        cAEStackScanner stacks(fKitPieceInfo, fStrokeTypeIds, fSampleManager, fKitPieceSamples, fKitPieceTables);
        scanner->addAction(&stacks, "stackv3");
        scanner->addAction(&stacks, "stackdata");
        scanner->scan(fResourceInstance.get(), domain.c_str(), false, false);
        stacks.finish();
    }
    if (fKitPieceTables.empty())
        return;
    for (const int kitPiece : fKitPieceTables) {
        char name[32];
        QIM::format(name, sizeof name, "%d_mods.txt", kitPiece);
        if (!resourceExists("app", name, true))
            continue;
        std::string text;
        getTextResource("app", name, true, text, false);
        applyTuningTable(text, [&](int note) { return getKitPieceInfo(kitPiece, note); });
    }
    fSampleManager->StartManaging();
}

std::shared_ptr<iAESampleManager> cDravelGlobals::getSampleManager()
{
    return fSampleManager;
}

std::shared_ptr<iMultiSample> cDravelGlobals::getKitPieceInfo(int kitPiece, int strokeType)
{
    const auto piece = fKitPieceInfo.find(kitPiece);
    if (piece == fKitPieceInfo.end())
        return {};
    const auto sample = piece->second.find(strokeType);
    return sample == piece->second.end() ? nullptr : sample->second;
}

int32_t cDravelGlobals::strokeTypeNameToId(const std::string& name)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual int32_t cDravelGlobals::strokeTypeNameToId(const std::string &)");
    const auto found = fStrokeTypeIds.find(name);
    return found == fStrokeTypeIds.end() ? -1 : found->second;
}
