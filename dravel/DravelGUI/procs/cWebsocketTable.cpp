#include "dravel/DravelGUI/procs/cWebsocketTable.h"

#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <utility>

void cWebsocketTable::add(int64_t handle, std::shared_ptr<iWebsocket> connection)
{
    fConnections[handle] = std::move(connection);
}

iWebsocket& cWebsocketTable::at(int64_t handle) const
{
    const auto found = fConnections.find(handle);
    // The scripts see the text the standard map's at() gives elsewhere; libstdc++ words it differently.
    if (found == fConnections.end())
        QIM_THROW(std::out_of_range("unordered_map::at: key not found"));
    return *found->second;
}

void cWebsocketTable::remove(int64_t handle)
{
    fConnections.erase(handle);
}

void cWebsocketTable::releaseAll()
{
    fConnections.clear();
}
