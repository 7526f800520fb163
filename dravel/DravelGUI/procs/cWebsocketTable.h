#pragma once
// A window's websocket connections by handle: one strong reference each, dropped by a disconnect or with the
// window, never closing the connection by itself.

#include "dravel/globals/api/DravelWebsocket.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

class cWebsocketTable
{
public:
    void add(int64_t handle, std::shared_ptr<iWebsocket> connection);
    // Throws std::out_of_range "unordered_map::at: key not found" for a handle that names no connection.
    iWebsocket& at(int64_t handle) const;
    void remove(int64_t handle);
    void releaseAll();

private:
    std::unordered_map<int64_t, std::shared_ptr<iWebsocket>> fConnections; // the scripts' thread only
};
