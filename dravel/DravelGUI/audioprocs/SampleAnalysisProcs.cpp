/*
 * Exposes sample analysis, a kit-piece scan and a float-array store to scripts as procs, each
 * entered in the proc registry under its script name. The two analysis procs share
 * runSampleAnalysis and differ only in the dump flag; they read their settings from the options
 * table in element 0, while the other two read from element 1 on. No proc here fills its results
 * list, so a script learns of the outcome through the model store, the progress values or a thrown
 * error.
 */
#include "dravel/DravelGUI/audioprocs/SampleAnalysisProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/ProgressHandler.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelSoundAnalysis/SampleDomainAnalyzer.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/audio/SampleManager/scAESampleManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace {

void runSampleAnalysis(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, bool dump)
{
    const Diluculum::LuaValueMap& options = procArgument(args, 0).asTable();
    std::string prefix;
    // A missing "modelPrefix", or one that is not a string, is no error: the prefix then stays
    // empty.
    if (const auto found = options.find(Diluculum::LuaValue("modelPrefix"));
        found != options.end() && found->second.type() == LUA_TSTRING)
        prefix = found->second.asString();
    // Declared first, so that the analyzer is gone before it, also when the run throws.
    Model::cProgressHandler progress(window.getStore(), prefix, window.observerHandle(), &window.stopChecker());
    QIM::cSampleDomainAnalyzer analyzer(args, progress, window.getStore());
    // Off a pool job the run holds the thread whose scripts would take its batches.
    analyzer.fRunsAsJob = juce::ThreadPoolJob::getCurrentThreadPoolJob() != nullptr;
    analyzer.analyze(dump);
}

} // namespace

void procRunTsne(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    runSampleAnalysis(window, args, false);
}

void procDumpSampleDomainSpectrograms(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                      Diluculum::LuaValueList&)
{
    runSampleAnalysis(window, args, true);
}

void procScanAndManageSamples(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    std::vector<std::string> folders;
    // Only the table's values count as folders, so its keys may be anything; the list is complete
    // before the scan starts.
    for (const auto& [key, value] : procArgument(args, 1).asTable())
        folders.push_back(value.asString());
    getDravelGlobals()->scanKitPieceInfo(folders);
    DoSampleDump();
}

void procSetFloatArrayFromLuaTable(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                   Diluculum::LuaValueList&)
{
    const Diluculum::LuaValueMap& numbers = procArgument(args, 1).asTable();
    const std::string& name = procStringArgument(args, 2);
    const Model::pStore& store = window.getStore();
    const int id = store->nameToId(name.c_str());
    // An unknown name fails before a number is converted, so the store stays as it was.
    if (id < 0)
        QIM_THROW(std::runtime_error("No such model param: " + name));
    std::vector<float> values;
    values.reserve(numbers.size());
    for (const auto& [key, value] : numbers)
        values.push_back(static_cast<float>(value.asNumber()));
    // The size is passed in bytes: three numbers make 3 * 4 = 12.
    store->setData(id, values.data(), static_cast<int>(values.size() * sizeof(float)));
}

void registerSampleAnalysisProcs()
{
    registerProcProvider("runTsne", &procRunTsne);
    registerProcProvider("runTsneDump", &procDumpSampleDomainSpectrograms);
    registerProcProvider("scanAndManageSamples", &procScanAndManageSamples);
    registerProcProvider("setFloatArrayFromLuaTable", &procSetFloatArrayFromLuaTable);
}
