#pragma once
// The window's record of one web browser a script made: its rectangle, the URL it was last sent to, the browser
// while the window shows it, and the script's callback expression, which decides every navigation. The window
// keeps the records (shared, in creation order, never removed); the browser a record holds reports to it.
// Message thread only.

#include "dravel/lua/iLuaWithModel.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class cWebBrowserData : public PlugWrap::iWebBrowserEvents
{
public:
    cWebBrowserData(std::shared_ptr<iLuaWithModel> lua, std::string callback, int32_t x, int32_t y, int32_t width,
                    int32_t height);
    ~cWebBrowserData() override;
    cWebBrowserData(const cWebBrowserData&) = delete;
    cWebBrowserData& operator=(const cWebBrowserData&) = delete;

    // Asks the callback whether to go to url (finishedLoading false) or tells it that url has loaded (true); the
    // callback answering true to the latter is called once more with the page's text. Only a boolean answer counts:
    // without a callback, or when it fails or answers anything else, the navigation goes ahead. The URL, the flag
    // and the text reach the callback as Lua values, never as Lua source.
    bool locationChangeRequest(const std::string& url, bool finishedLoading) override;

    std::shared_ptr<iLuaWithModel> fLua;
    std::string fCallback; // a Lua expression naming the function; empty: no questions
    int32_t fX;
    int32_t fY;
    int32_t fWidth;
    int32_t fHeight;
    std::string fURL;                                // empty until a script sends the browser somewhere
    std::shared_ptr<PlugWrap::iWebBrowser> fBrowser; // set while the window shows the browser

private:
    Diluculum::LuaValueList ask(const Diluculum::LuaValueList& args);

    // "return " + fCallback + "(...)", compiled at the first question and kept in fLua's state.
    std::optional<int> fChunk;
};

// Shows the record's browser through the host's services (nothing while the window is closed, host null): makes
// it when the record has none, then sends it to the record's URL when there is one.
void ensureWebBrowser(cWebBrowserData& record, PlugWrap::iHostGUI* host);
