#pragma once
// The scripts' websocket procs ("websocketConnect", "websocketDisconnect", "websocketSend",
// "websocketGetEvent"): connections of the framework globals kept by handle in the window's table. They run on
// the scripts' thread only.

void registerWebsocketProcs();
