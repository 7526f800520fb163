// The standalone window over a recording processor: the processor is made as a standalone one, the stored state
// and position are read, a failing maker ends in the box and a quit, and destruction saves the position and the
// state and tells the processor its editor goes before deleting it.

#include "dravel/DravelStandalone/Application/StandaloneFilterWindow.h"

#include "tests/support/JuceAsApplication.h"
#include "tests/support/JuceShutdown.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the window over a settings file in a temporary folder and a processor that notes what
// happens to it in a shared record. The fixture owns that record, so it can still be read once
// processor and editor are gone. Stored values go to disk before a window is made, because the
// window gets its own freshly opened settings. What it saves is checked after its destruction, by
// opening the same file again.
struct cRecord
{
    std::optional<juce::AudioProcessor::WrapperType> wrapperType;
    std::vector<std::string> statesSet;
    // Whether the processor still named the editor as its active one when the editor was destroyed.
    std::optional<bool> editorStillActiveAtDeletion;
};

class cRecordingEditor : public juce::AudioProcessorEditor
{
public:
    cRecordingEditor(juce::AudioProcessor& processor, cRecord& record)
        : AudioProcessorEditor(processor), fRecord(record)
    {
        setSize(320, 200);
    }
    // Runs before the base class destructor, while the processor can still be asked for its active
    // editor. The answer is false only if the processor was told beforehand that this editor goes.
    ~cRecordingEditor() override { fRecord.editorStillActiveAtDeletion = processor.getActiveEditor() == this; }

private:
    cRecord& fRecord;
};

class cRecordingProcessor : public juce::AudioProcessor
{
public:
    // The base class has already filled in its wrapperType member here, so the record holds the
    // type in force at the moment of construction.
    explicit cRecordingProcessor(cRecord& record) : fRecord(record) { record.wrapperType = wrapperType; }

    const juce::String getName() const override { return "recording"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new cRecordingEditor(*this, fRecord); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override { destData.append("STATE-B", 7); }
    void setStateInformation(const void* data, int size) override
    {
        // The size is passed on explicitly, so zero bytes inside the state are kept instead of
        // ending the string.
        fRecord.statesSet.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
    }

private:
    cRecord& fRecord;
};

class StandaloneWindow : public testing::Test
{
protected:
    // A settings file on disk, as the application opens it; the window takes it over.
    juce::PropertiesFile* openSettings()
    {
        juce::PropertiesFile::Options options;
        return new juce::PropertiesFile(fFile, options);
    }
    void store(const char* key, const juce::var& value)
    {
        // The properties file writes its pending changes when it is destroyed at the end of this
        // function, so the value is on disk before a window opens the file.
        std::unique_ptr<juce::PropertiesFile> settings(openSettings());
        settings->setValue(key, value);
    }
    std::unique_ptr<StandaloneFilterWindow> makeWindow(bool withSettings = true)
    {
        // The processor made here is deleted by the window, while the record it refers to stays
        // with the fixture. A box fails the test, since the maker always delivers a processor.
        return std::make_unique<StandaloneFilterWindow>(
            "QIM Audio - test", juce::Colours::black, withSettings ? openSettings() : nullptr,
            [this] { return new cRecordingProcessor(fRecord); },
            [](const juce::String&, const juce::String&) { ADD_FAILURE() << "no box expected"; });
    }

    // Declared first and so destroyed last: JUCE stays up until the other members are gone. The
    // folder has to precede the file, whose path is built from it.
    juce::ScopedJuceInitialiser_GUI fJuce;
    DravelTest::cTempDir fDir;
    juce::File fFile{juce::String((fDir / "test.devicestate").string())};
    cRecord fRecord;
};

TEST_F(StandaloneWindow, MakesAStandaloneProcessorAndShowsItsEditor)
{
    auto window = makeWindow();
    ASSERT_TRUE(window->getProcessor());
    EXPECT_EQ(fRecord.wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ(window->getContentComponent(), window->getProcessor()->getActiveEditor());
    EXPECT_EQ(window->getContentComponent()->getWidth(), 320);
    EXPECT_FALSE(window->isVisible());

    // Processors made afterwards are not standalone ones.
    cRecord later;
    // Made directly, not through the window, to show that the standalone type does not linger for
    // later processors.
    cRecordingProcessor other(later);
    EXPECT_EQ(later.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
}

TEST_F(StandaloneWindow, StoredPositionOrCentre)
{
    // One pixel of tolerance covers integer halving: in an area 1280 wide, a window 321 wide
    // placed at (1280 - 321) / 2 = 479 has its centre at 479 + 160 = 639, not 640.
    const auto centred = [](const juce::Rectangle<int>& bounds) {
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        return std::abs(bounds.getCentreX() - area.getCentreX()) <= 1 &&
               std::abs(bounds.getCentreY() - area.getCentreY()) <= 1;
    };
    const struct
    {
        // An empty value leaves its key out of the file. A single negative coordinate is enough to
        // expect the centre, and the last case stores a usable position but gives the window no
        // settings to read it from.
        std::optional<int> x, y;
        bool withSettings;
        bool centre;
    } cases[] = {
        {{}, {}, true, true},     {-100, 300, true, true}, {300, -100, true, true},
        {-100, -100, true, true}, {120, 80, true, false},  {120, 80, false, true},
    };
    for (const auto& c : cases) {
        // The previous case's window saved its position on destruction; without a fresh file, the
        // case that stores nothing would find that position.
        fFile.deleteFile();
        if (c.x)
            store("windowX", *c.x);
        if (c.y)
            store("windowY", *c.y);
        auto window = makeWindow(c.withSettings);
        const std::string label = std::to_string(c.x.value_or(-1)) + "," + std::to_string(c.y.value_or(-1)) +
                                  (c.withSettings ? "" : " without settings");
        if (c.centre)
            EXPECT_TRUE(centred(window->getBounds())) << label << " at " << window->getBounds().toString();
        else
            EXPECT_EQ(window->getPosition(), juce::Point<int>(*c.x, *c.y)) << label;
    }
}

TEST_F(StandaloneWindow, StoredStateReachesTheProcessorOnlyWhenItDecodes)
{
    // The length is given because the text holds zero bytes: four letters, then zero, k, zero, v,
    // zero make 9.
    juce::MemoryBlock blob("DRAV\0k\0v\0", 9);
    // JUCE's encoding is the byte count, a dot and the characters. The rejected cases have no
    // count, a wrong character in the middle or at the end, or a count far beyond the data; an
    // empty text and an encoded empty block must not reach the processor either.
    const struct
    {
        juce::String stored;
        std::vector<std::string> expected;
    } cases[] = {
        {blob.toBase64Encoding(), {std::string("DRAV\0k\0v\0", 9)}},
        {"not base64 at all", {}},
        {"9.not*valid", {}},
        {blob.toBase64Encoding() + "*", {}},
        {"999999999.AAAA", {}},
        {"", {}},
        {juce::MemoryBlock().toBase64Encoding(), {}},
    };
    for (const auto& c : cases) {
        fRecord.statesSet.clear();
        // Also replaces the state that the previous case's window saved when it was destroyed.
        store("filterState", c.stored);
        auto window = makeWindow();
        EXPECT_EQ(fRecord.statesSet, c.expected) << c.stored;
    }
}

TEST_F(StandaloneWindow, DestructionSavesPositionAndStateAndLetsTheEditorGoFirst)
{
    // The window is a temporary, destroyed at the end of this statement, so the saving is over
    // before the next line.
    makeWindow()->setTopLeftPosition(140, 90);
    // An empty optional would not equal false, so this also proves that the editor was really
    // destroyed.
    EXPECT_EQ(fRecord.editorStillActiveAtDeletion, false);

    std::unique_ptr<juce::PropertiesFile> saved(openSettings());
    EXPECT_EQ(saved->getIntValue("windowX", -1), 140);
    EXPECT_EQ(saved->getIntValue("windowY", -1), 90);
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(saved->getValue("filterState")));
    EXPECT_EQ(state.toString(), "STATE-B");

    // The next window opens where this one was closed.
    EXPECT_EQ(makeWindow()->getPosition(), juce::Point<int>(140, 90));
}

// The application object the window quits.
class cQuitApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "test"; }
    const juce::String getApplicationVersion() override { return "0"; }
    void initialise(const juce::String&) override {}
    void shutdown() override {}
};

TEST_F(StandaloneWindow, FailingMakerShowsTheBoxThenQuits)
{
    // Has to exist before the window: JUCE registers the application object on construction, and
    // the return value checked below is read from it.
    cQuitApplication application;
    std::vector<std::string> boxes;
    {
        StandaloneFilterWindow window(
            "QIM Audio - test", juce::Colours::black, openSettings(), [] { return nullptr; },
            [&](const juce::String& title, const juce::String& text) {
                // Checked inside the callback to pin the order: the box comes up before the quit
                // is sent.
                EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
                boxes.push_back((title + "|" + text).toStdString());
            });
        EXPECT_EQ(window.getProcessor(), nullptr);
        EXPECT_EQ(window.getContentComponent(), nullptr);
    }
    // Comparing the whole list also proves that the box came up exactly once.
    EXPECT_EQ(boxes, std::vector<std::string>{
                         "Error|Was not able to start. Run the Tandrel and make sure everything is up to date."});
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_EQ(application.getApplicationReturnValue(), 1) << "a failed start must not end with success";
    // Without a processor nothing but the position is saved.
    std::unique_ptr<juce::PropertiesFile> saved(openSettings());
    // Read after the inner block has destroyed the window, so a state written at that point would
    // show up here.
    EXPECT_FALSE(saved->containsKey("filterState"));
}

} // namespace
