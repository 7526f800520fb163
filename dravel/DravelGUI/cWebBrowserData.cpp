/*
 * Puts a script's callback between a browser and its navigations. ensureWebBrowser creates the
 * browser with the record as its event receiver, so page changes arrive in locationChangeRequest,
 * which questions the script through ask and turns a boolean first result into the answer. The
 * compiled chunk lives in the Lua state, which the record keeps alive until its destructor has
 * released the chunk.
 */
#include "dravel/DravelGUI/cWebBrowserData.h"

#include "dravel/DravelGUI/WindowGuard.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <utility>

cWebBrowserData::cWebBrowserData(std::shared_ptr<iLuaWithModel> lua, std::string callback, int32_t x, int32_t y,
                                 int32_t width, int32_t height)
    : fLua(std::move(lua)), fCallback(std::move(callback)), fX(x), fY(y), fWidth(width), fHeight(height)
{}

cWebBrowserData::~cWebBrowserData()
{
    // The browser goes first: it reports to this record while it lives.
    fBrowser.reset();
    if (fChunk)
        fLua->getLuaState().releaseChunk(*fChunk);
}

bool cWebBrowserData::locationChangeRequest(const std::string& url, bool finishedLoading)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "locationChangeRequest: %s", url.c_str());
    if (fCallback.empty())
        return true;
    // Stays true unless a boolean result replaces it, so an exception inside the guarded call
    // leaves the navigation allowed.
    bool answer = true;
    runWindowGuarded("cWebBrowserData::locationChangeRequest: exception: ",
                     "cWebBrowserData::locationChangeRequest:unknown exception", [&] {
                         // For a loaded page a first result of true leads to a second call with
                         // the content as third argument, and those results replace the first
                         // ones: true then false answers false, while true then nothing answers
                         // true.
                         Diluculum::LuaValueList results = ask({url, finishedLoading});
                         const auto isTrue = [&] {
                             return !results.empty() && results[0].type() == LUA_TBOOLEAN && results[0].asBoolean();
                         };
                         // A browser the callback closed meanwhile has no page to read.
                         if (finishedLoading && isTrue() && fBrowser)
                             results = ask({url, finishedLoading, fBrowser->getContent()});
                         if (!results.empty() && results[0].type() == LUA_TBOOLEAN)
                             answer = results[0].asBoolean();
                     });
    return answer;
}

Diluculum::LuaValueList cWebBrowserData::ask(const Diluculum::LuaValueList& args)
{
    Diluculum::LuaState& state = fLua->getLuaState();
    // Compiled once: the expression is still evaluated at every call, so a script may replace the function.
    if (!fChunk)
        fChunk = state.loadChunk("return " + fCallback + "(...)", fCallback);
    const cGuardedCall guarded(*fLua->getNotificationGuard());
    return state.callChunk(*fChunk, args, "luaErrorFunc");
}

void ensureWebBrowser(cWebBrowserData& record, PlugWrap::iHostGUI* host)
{
    if (host == nullptr)
        return;
    // The rectangle is read only when a browser is made; an existing one keeps its place and is
    // just sent to the URL again.
    if (!record.fBrowser)
        record.fBrowser.reset(host->createWebBrowser(record.fX, record.fY, record.fWidth, record.fHeight, &record));
    // A host without browsers gives none.
    if (record.fBrowser && !record.fURL.empty())
        record.fBrowser->goToURL(record.fURL);
}
