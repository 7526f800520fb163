#pragma once
// Stand-ins for the sampler as the kit-piece scan and the players use it: a sample manager that records the files
// a scan tells it and whether it was started and finds in-memory sources by name, and multisamples that keep the
// arguments they were made with and a pitch factor, and that hand out a loudest layer whose alternatives a test sets
// (the noise blocks' materials). Register installs both factories; the destructor removes them.

#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/resources/scan/iScanForResources.h"
#include "tests/support/MemorySampleSupplier.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

class cRecordingSampleManager : public iAESampleManager, public iScanForResourcesAction
{
public:
    iScanForResourcesAction* GetSampleScanAction() override { return this; }
    void StartManaging() override { ++fStarts; }
    void forEach(const std::string&, const std::string& name, const cZVResourceFileSpec&) override
    {
        if (!name.empty())
            fScannedFiles.push_back(name);
    }
    iAESampleDataSupplier* FindSample(const std::string& name) override
    {
        ++fFinds;
        const auto found = fSamples.find(name);
        return found == fSamples.end() ? nullptr : found->second.get();
    }

    // Registers a source under name (its fName), replacing one of that name.
    cMemorySampleSupplier& addSample(const std::string& name, std::vector<float> left, std::vector<float> right,
                                     float sampleRate)
    {
        auto source = std::make_shared<cMemorySampleSupplier>(std::move(left), std::move(right), sampleRate);
        source->fName = name;
        fSamples[name] = source;
        return *source;
    }

    std::vector<std::string> fScannedFiles;
    int fStarts = 0;
    int fFinds = 0;
    std::map<std::string, std::shared_ptr<cMemorySampleSupplier>> fSamples;
};

// A velocity layer whose current alternative is the first of its list once picked.
class cFakeSampleLayer : public iSampleDataLayer
{
public:
    const cSampleAlternative* GetCurrentAlternative() override
    {
        return fCurrent < fAlternatives.size() ? &fAlternatives[fCurrent] : nullptr;
    }
    std::vector<cSampleAlternative> fAlternatives;
    size_t fCurrent = 0;
};

class cRecordingMultiSample : public iMultiSample
{
public:
    double GetPitchFactor() override { return fPitchFactor; }
    void SetPitchFactor(double factor) override { fPitchFactor = factor; }
    // Only the loudest layer is modelled; asking for another fails.
    bool GetAltByVelocity(int velocity, bool loudestLayer, float& gain, iSampleDataLayer*& layer) override
    {
        ++fAltRequests;
        fLastVelocity = velocity;
        if (!loudestLayer || fLoudest.fAlternatives.empty())
            return false;
        fLoudest.fCurrent = 0;
        gain = 1.0f;
        layer = &fLoudest;
        return true;
    }
    const std::vector<float>& GetStackValues() override { return fStackValues; }

    cFakeSampleLayer fLoudest;
    std::vector<float> fStackValues = std::vector<float>(9, 1.0f);
    int fAltRequests = 0;
    int fLastVelocity = -1;
    std::string fName;
    std::string fStackText;
    int fOne = 0;
    float fSixteen = 0;
    int fNoteOffset = 0;
    double fPitchFactor = 1.0;
};

class cSamplerDoubles
{
public:
    cSamplerDoubles()
    {
        setSampleManagerFactory([this] {
            fManager = std::make_shared<cRecordingSampleManager>();
            return fManager;
        });
        setMultiSampleFactory([](const std::string& name, const std::string& text, int one, float sixteen,
                                 int noteOffset, const std::shared_ptr<iAESampleManager>&, tKitPieceSamples&) {
            auto made = std::make_shared<cRecordingMultiSample>();
            made->fName = name;
            made->fStackText = text;
            made->fOne = one;
            made->fSixteen = sixteen;
            made->fNoteOffset = noteOffset;
            return made;
        });
    }
    ~cSamplerDoubles()
    {
        setSampleManagerFactory({});
        setMultiSampleFactory({});
    }
    cSamplerDoubles(const cSamplerDoubles&) = delete;
    cSamplerDoubles& operator=(const cSamplerDoubles&) = delete;

    std::shared_ptr<cRecordingSampleManager> fManager;
};

inline cRecordingMultiSample* recorded(const std::shared_ptr<iMultiSample>& sample)
{
    return dynamic_cast<cRecordingMultiSample*>(sample.get());
}

} // namespace DravelTest
