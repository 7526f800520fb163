// The display tests run JUCE as the application does: with an application factory set, JUCE installs its X error
// handlers, so that X errors (a window manager's atoms missing on the virtual display, the window of a helper that
// vanished) are not fatal.

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

const bool kAsApplication = (juce::JUCEApplicationBase::createInstance = &noApplication, true);

} // namespace

// JUCE 7.0.5 never frees the X visual it picks for an OpenGL context (one small block per context made), and Mesa's
// software driver keeps blocks of a context whose setup failed until it is unloaded; the leak checker is told to
// pass over those blocks only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:juce::OpenGLContext::CachedImage::CachedImage\n"
           "leak:swrast_dri.so\n";
}
