#pragma once
// For the stack file tests: a real sample manager holding tiny WAV samples under chosen names, sample names of the
// three shapes with their channel code, and the alerts of slots without samples answered by a scripted presenter.

#include "platform/audio/SampleManager/StackFile.h"
#include "platform/audio/SampleManager/scAEStack.h"
#include "tests/platform/audio/SampleManager/ManagerFixture.h"
#include "tests/support/ScriptedPresenter.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace StackTest {

// A real manager holding a one-frame WAV sample under each name (without extension), and the names its raw
// suppliers go by, to tell the suppliers a stack linked by the files they came from.
struct cStackSamples
{
    operator const std::shared_ptr<iAESampleManager>&() const { return fManager; }

    // The supplier's name with every raw sample's name replaced by its file's.
    std::string nameOf(iAESampleDataSupplier* supplier) const
    {
        if (!supplier)
            return "";
        std::string name = supplier->GetName();
        for (const auto& [raw, file] : fFileNames)
            for (size_t at = name.find(raw); at != std::string::npos; at = name.find(raw, at + file.size()))
                name.replace(at, raw.size(), file);
        return name;
    }
    // The names of an alternative's nine channels, "" for none.
    std::array<std::string, 9> channelNames(const cAEStackLayerAlt& alternative) const
    {
        std::array<std::string, 9> names;
        for (size_t c = 0; c < names.size(); ++c)
            names[c] = nameOf(alternative.fChannels[c]);
        return names;
    }

    std::shared_ptr<iAESampleManager> fManager;
    std::vector<std::pair<std::string, std::string>> fFileNames;
};

inline cStackSamples managerWith(const std::vector<std::string>& names)
{
    auto manager = std::make_shared<scAESampleManager>();
    std::vector<SampleManagerTest::cMemoryCatalogEntry> entries;
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(name + ".wav");
        entries.push_back(SampleManagerTest::namedEntry(files.back(), SampleManagerTest::tinyWav()));
    }
    SampleManagerTest::scanInto(*manager, std::make_shared<DravelTest::cMemoryCatalog>(std::move(entries)), files);
    cStackSamples samples{manager, {}};
    for (const std::string& name : names)
        samples.fFileNames.emplace_back(manager->FindSample(name)->GetName(), name);
    return samples;
}

// Names with the channel code at 24 (the plain shape), 11 (a '_' at 13) and 17 (a '-' at 2).
inline std::string longName(const std::string& code, const std::string& tag = "A")
{
    return "KickDrumV1RoundRobin" + std::string(4 - tag.size(), 'x') + tag + code;
}
inline std::string underscoreName(const std::string& code, const std::string& tag = "A")
{
    return "000100_036_" + code + "_v1" + tag + "pad";
}
inline std::string dashName(const std::string& code, const std::string& tag = "A")
{
    return "ab--kick-snare" + std::string(3 - tag.size(), 'x') + tag + code;
}

inline scAEStack& asStack(const std::shared_ptr<iMultiSample>& sample)
{
    return dynamic_cast<scAEStack&>(*sample);
}

// Answers every alert with OK for the life of the object.
class cStackAlerts
{
public:
    cStackAlerts() { QIM::setAlertPresenter(fPresenter); }
    ~cStackAlerts() { QIM::setAlertPresenter(nullptr); }
    cStackAlerts(const cStackAlerts&) = delete;
    cStackAlerts& operator=(const cStackAlerts&) = delete;

    std::shared_ptr<DravelTest::cScriptedPresenter> fPresenter = std::make_shared<DravelTest::cScriptedPresenter>();
};

} // namespace StackTest
