#include "dravel/DravelHTTP/DravelNetwork.h"

#include "dravel/DravelDownload/cDownloadManager.h"
#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"
#include "dravel/globals/api/DravelGlobalsServices.h"

#include <memory>

void registerDravelNetwork()
{
    setDravelHTTPGlobalStateFactory([](const std::string& curlLogPath, const std::string& caBundle) {
        return std::make_shared<cDravelHTTPGlobalState>(curlLogPath, caBundle);
    });
    setDownloadManagerFactory([](const std::string& caBundle) { return std::make_shared<cDownloadManager>(caBundle); });
    setWebsocketEventLoopFactory([] { return std::make_unique<cWebsocketEventLoop>(); });
}
