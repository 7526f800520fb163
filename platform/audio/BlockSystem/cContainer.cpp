#include "platform/audio/BlockSystem/cContainer.h"

#include "platform/audio/BlockSystem/BlockCreateFunctions.h"
#include "platform/audio/BlockSystem/cConnectException.h"
#include "platform/common/LogUtils.h"
#include "platform/common/cCsvTable.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace Block {

namespace {

// Junction caches are sized from these counts, so script text must not ask for negative or huge ones.
constexpr long kMaxChannels = 256;
// Input ids stay below the first output id.
constexpr int32_t kContainerFirstOutputId = 1000;

// Through the table where the block system's own is known: no share of the manager taken, no look-up per port.
void prepareJunctions(cPortManager* table, iBlock& block, float sampleRate)
{
    if (table != nullptr) {
        for (auto& [id, junction] : table->fPorts)
            junction.prepare(sampleRate);
        return;
    }
    const std::shared_ptr<iPortManager> ports = block.getPortManager();
    for (const int id : ports->getPortIds())
        ports->getProcessor(id)->prepare(sampleRate);
}

} // namespace

cContainer::cContainer(const cCreateArguments& arguments) : abcBlock(arguments), fStore(arguments.fStore)
{
    cCsvTable table;
    const std::string& text = arguments.fArguments;
    parseCsvText(table, text.data(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    if (table.rows().empty())
        return;
    const tCsvRow& fields = table.rows().front();
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        const char* field = fields[i].data();
        int32_t* count = std::string_view(field) == "in"    ? &fInChannels
                         : std::string_view(field) == "out" ? &fOutChannels
                                                            : nullptr;
        if (count == nullptr)
            continue;
        ++i;
        errno = 0;
        const long value = std::strtol(fields[i].data(), nullptr, 10);
        if (errno == ERANGE || value < 0 || value > kMaxChannels)
            QIM_THROW(std::runtime_error("cContainer: bad channel count: " + text));
        *count = static_cast<int32_t>(value);
    }
}

cContainer::~cContainer() = default;

pBlock cContainer::getBlock(const std::string& path) const
{
    const size_t slash = path.find('/');
    const auto found = fBlocksByName.find(std::string_view(path).substr(0, slash));
    if (found == fBlocksByName.end())
        return nullptr;
    if (slash == std::string::npos)
        return found->second;
    iConstruct* children = found->second->getConstruct();
    return children == nullptr ? nullptr : children->getBlock(path.substr(slash + 1));
}

iConstruct& cContainer::childConstruct(const std::string& path, size_t slash) const
{
    const std::string name = path.substr(0, slash);
    const auto found = fBlocksByName.find(name);
    iConstruct* children = found == fBlocksByName.end() ? nullptr : found->second->getConstruct();
    if (children == nullptr)
        QIM_THROW(cConnectException("Unknown block", name + "," + path));
    return *children;
}

void cContainer::addBlock(const std::string& path, const pBlock& block)
{
    const size_t slash = path.find('/');
    if (slash != std::string::npos) {
        childConstruct(path, slash).addBlock(path.substr(slash + 1), block);
        return;
    }
    // A second block under a taken name would leave fBlocks pointing at whichever block the name lost.
    if (fBlocksByName.contains(path))
        QIM_THROW(cConnectException("Block already exists", path));
    cPortManager* table = cPortManager::managerOf(block.get());
    // Both lists grow before either takes the block, so that they never differ in length.
    if (fBlocks.size() == fBlocks.capacity())
        fBlocks.reserve(2 * fBlocks.size() + 8);
    if (fBlockTables.size() == fBlockTables.capacity())
        fBlockTables.reserve(2 * fBlockTables.size() + 8);
    fBlocksByName.emplace(path, block);
    fBlocks.push_back(block.get());
    fBlockTables.push_back(table);
}

void cContainer::connect(const std::string& from, const std::string& to)
{
    const size_t slash = from.find('/');
    if (slash != std::string::npos) {
        // Both paths are cut at the same place, so they must pass through the same child.
        if (to.compare(0, slash + 1, from, 0, slash + 1) != 0)
            QIM_THROW(cConnectException("Unknown block", to));
        childConstruct(from, slash).connect(from.substr(slash + 1), to.substr(slash + 1));
        return;
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "connecting: %s to %s", from.c_str(), to.c_str());
    // Both ends are checked before either makes a port of the container, so that a refused connect changes nothing.
    checkChildEnd(from);
    checkChildEnd(to);
    const cConnection sending = getConnection(from, true);
    const cConnection receiving = getConnection(to, false);
    cConnection record(sending.fFrom, sending.fFromPort, receiving.fFrom, receiving.fFromPort, true);
    cPortManager::managerOf(record.fTo)->connect(record);
}

iBlock* cContainer::checkChildEnd(const std::string& iPortPath) const
{
    const size_t dot = iPortPath.find('.');
    if (dot == std::string::npos)
        return nullptr;
    const std::string blockName = iPortPath.substr(0, dot);
    const auto found = fBlocksByName.find(blockName);
    if (found == fBlocksByName.end())
        QIM_THROW(cConnectException("Unknown block", blockName + ',' + iPortPath));
    const std::string portName = iPortPath.substr(dot + 1);
    if (found->second->getPortManager()->getPortId(portName) == -1)
        QIM_THROW(cConnectException("Unknown port", found->second->getPath() + '.' + portName));
    return found->second.get();
}

cConnection cContainer::getConnection(const std::string& iPortPath, bool sending)
{
    if (iBlock* child = checkChildEnd(iPortPath)) {
        iPortManager& ports = *child->getPortManager();
        const int id = ports.getPortId(iPortPath.substr(iPortPath.find('.') + 1));
        return cConnection(ports.getProcessor(id), id, nullptr, -1, true);
    }
    int id = fPortManager->getPortId(iPortPath);
    if (id == -1) {
        // Data enters the container through its inputs: a sending end is an input of the container.
        if (sending && fLastInputId + 1 >= kContainerFirstOutputId)
            QIM_THROW(cConnectException("Too many ports", iPortPath));
        id = sending ? ++fLastInputId : ++fLastOutputId;
        int channels = sending ? fInChannels : fOutChannels;
        if (iPortPath.find("Midi") != std::string::npos)
            channels = 0;
        else if (iPortPath.size() == 9 && iPortPath.starts_with("inAudio"))
            channels = 1; // the per-channel inputs "inAudio%02d"
        fPortManager->registerPort(nullptr, iPortPath, id, channels);
    }
    return cConnection(fPortManager->getProcessor(id), id, nullptr, -1, true);
}

void cContainer::prepare(float sampleRate)
{
    // In order of addition: preparing a child touches no other, and the list is walked without the name tree.
    for (size_t i = 0; i < fBlocks.size(); ++i) {
        fBlocks[i]->prepare(sampleRate);
        prepareJunctions(fBlockTables[i], *fBlocks[i], sampleRate);
    }
    prepareJunctions(fPortManager.get(), *this, sampleRate);
}

pBlock createContainerBlock(const cCreateArguments& arguments)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "Block::pBlock Block::createContainerBlock(const Block::cCreateArguments &)");
    return std::make_shared<cContainer>(arguments);
}

} // namespace Block
