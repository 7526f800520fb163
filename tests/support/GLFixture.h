#pragma once
// What the tests of OpenGL drawing stand on: JUCE's GUI side, folder globals (shaders come from their "app") and an
// OpenGL context on the virtual display; run() executes on the context's thread.

#include "tests/support/FolderGlobals.h"
#include "tests/support/GLTestContext.h"

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace DravelTest {

class cGLFixture : public testing::Test
{
protected:
    void run(const std::function<void()>& work) { fGL->run(work); }

    juce::ScopedJuceInitialiser_GUI fJuce;
    std::shared_ptr<cFolderGlobals> fGlobals = std::make_shared<cFolderGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    std::optional<cGLTestContext> fGL{std::in_place};
};

} // namespace DravelTest
