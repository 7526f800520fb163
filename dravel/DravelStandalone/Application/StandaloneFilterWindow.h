#pragma once
// The application's one top-level window: it makes the processor (marked as a standalone one), shows the
// processor's editor as its content, and on destruction writes its position and the plug-in state into the
// device-state settings file before it tears the editor and the processor down. It opens no audio device. Owned
// by the application object; message thread only.

#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Makes the processor as a standalone one, by makeFilter or, without one, createPluginFilter; null when it could
// not.
juce::AudioProcessor* makeStandaloneProcessor(const std::function<juce::AudioProcessor*()>& makeFilter);

class StandaloneFilterWindow : public juce::DocumentWindow, public juce::Button::Listener, public juce::ChangeListener
{
public:
    // Makes the processor; null when it could not.
    using tFilterMaker = std::function<juce::AudioProcessor*()>;
    // Shows the box that says the processor could not be made.
    using tFailureBox = std::function<void(const juce::String& title, const juce::String& text)>;

    // Takes ownership of settings (may be null). The makers default to createPluginFilter and a native box;
    // tests pass their own.
    StandaloneFilterWindow(const juce::String& title, juce::Colour background, juce::PropertySet* settings,
                           tFilterMaker makeFilter = {}, tFailureBox failureBox = {});
    ~StandaloneFilterWindow() override;

    void closeButtonPressed() override;
    void buttonClicked(juce::Button*) override {}
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}

    juce::AudioProcessor* getProcessor() const { return fProcessor.get(); }

private:
    std::unique_ptr<juce::PropertySet> fSettings;
    std::unique_ptr<juce::AudioProcessor> fProcessor;
};

// A helper copy's processor and its editor (which runs the scripts) without any window: nothing is shown. (JUCE's
// desktop, which any text editor asks for, still connects to a display named in the environment; the helper tool
// starts the root helper copy without one.) Owned by the application object; message thread only.
class cWindowlessHost
{
public:
    // A processor that cannot be made is traced and ends the application with a failure status.
    explicit cWindowlessHost(StandaloneFilterWindow::tFilterMaker makeFilter = {});
    ~cWindowlessHost();
    cWindowlessHost(const cWindowlessHost&) = delete;
    cWindowlessHost& operator=(const cWindowlessHost&) = delete;

    juce::AudioProcessor* getProcessor() const { return fProcessor.get(); }

private:
    std::unique_ptr<juce::AudioProcessor> fProcessor;
    std::unique_ptr<juce::AudioProcessorEditor> fEditor; // declared after the processor, gone before it
};
