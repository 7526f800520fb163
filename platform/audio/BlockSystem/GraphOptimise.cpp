#include "platform/audio/BlockSystem/GraphOptimise.h"

#include "platform/audio/BlockSystem/cPortManager.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace Block {

namespace {

// Input ids are below this; a block pulls only through the records of its inputs.
constexpr int kFirstOutputId = 1000;

// Whether pulling from start can come back to target, following the records as they are now.
bool pullsReach(iProcessor* start, const iProcessor* target)
{
    std::vector<iProcessor*> pending{start};
    std::unordered_set<iProcessor*> seen;
    while (!pending.empty()) {
        iProcessor* processor = pending.back();
        pending.pop_back();
        if (processor == target)
            return true;
        if (processor == nullptr || !seen.insert(processor).second)
            continue;
        if (processor->asBlock() != nullptr) {
            if (cPortManager* ports = cPortManager::managerOf(processor))
                for (const auto& [id, slot] : ports->fSlots)
                    if (id < kFirstOutputId && *slot != nullptr)
                        pending.push_back((*slot)->fFrom);
        } else if (auto* junction = dynamic_cast<cPortData*>(processor)) {
            for (const cConnection& source : junction->fSources)
                pending.push_back(source.fFrom);
        }
    }
    return false;
}

// The records filed after reader at its receiving junction; none when a block receives it.
std::vector<cConnection> filedAfter(const cConnection& reader)
{
    auto* junction = dynamic_cast<cPortData*>(reader.fTo);
    if (junction == nullptr)
        return {};
    const auto& sources = junction->fSources;
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [&](const cConnection& source) { return source.sameLink(reader); });
    return found == sources.end() ? std::vector<cConnection>{} : std::vector<cConnection>(found + 1, sources.end());
}

void bypassJunction(cPortData& junction)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "BLOCK: optimising away port: %s", junction.fFullName.c_str());
    // Copies: disconnecting frees the records the junction held and pointed at.
    cConnection source = junction.fSources.front();
    cConnection reader = *junction.fReaders.front();
    // The direct record takes the reader's place among the sources of its junction: a mix adds its sources in
    // filing order, and another order would round differently.
    std::vector<cConnection> later = filedAfter(reader);
    cPortManager::managerOf(source.fTo)->disconnect(source);
    cPortManager* readerManager = cPortManager::managerOf(reader.fTo);
    readerManager->disconnect(reader);
    for (cConnection& record : later)
        readerManager->disconnect(record);
    cConnection direct(source.fFrom, source.fFromPort, reader.fTo, reader.fToPort, source.fActive);
    readerManager->connect(direct);
    for (cConnection& record : later)
        readerManager->connect(record);
}

} // namespace

void optimiseBlockSystem(iBlock* root)
{
    optimiseRemovePorts(root);
}

void optimiseRemovePorts(iBlock* block)
{
    iConstruct* construct = block == nullptr ? nullptr : block->getConstruct();
    if (construct == nullptr)
        return;
    for (iBlock* child : construct->getBlocks()) {
        if (child->getConstruct() != nullptr)
            optimiseRemovePorts(child);
        cPortManager* ports = cPortManager::managerOf(child);
        if (ports == nullptr)
            continue;
        for (const int id : ports->getPortIds()) {
            cPortData* junction = ports->getPortData(id);
            if (junction == nullptr || junction->fSources.size() != 1 || junction->fReaders.size() != 1)
                continue;
            // A junction on a feedback loop stays: its busy guard is what ends the loop's recursion in a pull.
            if (!pullsReach(junction->fSources.front().fFrom, junction))
                bypassJunction(*junction);
        }
    }
}

} // namespace Block
