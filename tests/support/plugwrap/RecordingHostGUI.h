#pragma once
// The host editor's services as a view sees them: records the repaints it is asked for (x, y, width, height) and
// offers nothing else.

#include "platform/PlugWrap/PlugWrap.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

class cRecordingHostGUI : public PlugWrap::iHostGUI
{
public:
    void invalidate(int x, int y, int width, int height) override { invalidated.push_back({x, y, width, height}); }
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void createTextEditor(int, int, int, int, const std::wstring&, bool, int, wchar_t, bool, bool) override {}
    void grabKeyboardFocusX() override {}
    void performExternalDragDropOfFiles(const std::vector<std::wstring>&, bool, std::function<void()>) override {}
    void setMouseCursorType(const std::string&) override {}
    std::pair<float, float> getScreenPosFromLocalPos(float x, float y) override { return {x, y}; }

    std::vector<std::vector<int>> invalidated;
};

} // namespace DravelTest
