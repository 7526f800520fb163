// The native controls scripts put over the window: the host editor's text field, whose text the window publishes
// as model values, and web browsers, whose navigation a script's function decides (cWebBrowserData).

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/cWebBrowserData.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"

#include <stdexcept>
#include <string>

namespace {

int intArgument(const Diluculum::LuaValueList& args, size_t k)
{
    return static_cast<int>(procArgument(args, k).asInteger());
}

} // namespace

void cLuaGGUIWindow::procCreateTextEditor(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const int x = intArgument(args, 1);
    const int y = intArgument(args, 2);
    const int width = intArgument(args, 3);
    const int height = intArgument(args, 4);
    const std::wstring text = ConvertToWideStringFromUTF8(procArgument(args, 5).asString().c_str());
    const bool multiLine = hasProcArgument(args, 6) && procArgument(args, 6).asBoolean();
    const int maxLength = hasProcArgument(args, 7) ? intArgument(args, 7) : 0;
    wchar_t passwordChar = 0;
    if (hasProcArgument(args, 8)) {
        const std::wstring password = ConvertToWideStringFromUTF8(procArgument(args, 8).asString().c_str());
        if (!password.empty())
            passwordChar = password[0];
    }
    const bool lettersAndDigitsOnly = hasProcArgument(args, 9) && procArgument(args, 9).asBoolean();
    const bool upperCaseOnly = hasProcArgument(args, 10) && procArgument(args, 10).asBoolean();
    if (fHostGUI == nullptr)
        return;
    // Before the field opens: it hands its first text back at once.
    fTextEditorHidden = passwordChar != 0;
    fHostGUI->createTextEditor(x, y, width, height, text, multiLine, maxLength, passwordChar, lettersAndDigitsOnly,
                               upperCaseOnly);
}

void cLuaGGUIWindow::textEditorTextChanged(const std::wstring& text, bool editingFinished)
{
    if (!fValues.fPublished)
        return;
    // Hidden before a masked text is written, shown again only after a plain text has replaced it: the monitor's
    // lines also show the value a write replaces.
    const int id = fValues.fTextEditorText.id();
    if (fTextEditorHidden)
        fStore->setHidden(id, true);
    fValues.fTextEditorText = ConvertToUTF8(text).c_str();
    if (!fTextEditorHidden)
        fStore->setHidden(id, false);
    fValues.fTextEditorIsEditing = editingFinished ? 0.0f : 1.0f;
}

void cLuaGGUIWindow::procCreateWebBrowser(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const int x = intArgument(args, 1);
    const int y = intArgument(args, 2);
    const int width = intArgument(args, 3);
    const int height = intArgument(args, 4);
    std::string callback = hasProcArgument(args, 5) ? procArgument(args, 5).asString() : std::string();
    const size_t index = fWebBrowsers.size();
    fWebBrowsers.push_back(std::make_shared<cWebBrowserData>(fLua, std::move(callback), x, y, width, height));
    ensureWebBrowser(*fWebBrowsers.back(), fHostGUI);
    results.push_back(static_cast<double>(index));
}

void cLuaGGUIWindow::procGoToURL(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    cWebBrowserData& record = webBrowserAt(args);
    record.fURL = procArgument(args, 2).asString();
    ensureWebBrowser(record, fHostGUI);
}

cWebBrowserData& cLuaGGUIWindow::webBrowserAt(const Diluculum::LuaValueList& args)
{
    const auto index = procArgument(args, 1).asInteger();
    if (index < 0 || static_cast<size_t>(index) >= fWebBrowsers.size())
        QIM_THROW(std::runtime_error("web browser index " + std::to_string(index) + " is out of range (" +
                                     std::to_string(fWebBrowsers.size()) + " web browsers)"));
    return *fWebBrowsers[static_cast<size_t>(index)];
}
