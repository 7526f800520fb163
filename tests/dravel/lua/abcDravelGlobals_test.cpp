/*
 * Checks the text dump that modelDebug() writes to Settings/model_debug.txt in the user domain,
 * and the restarted flag. The fixture fills a small model store, each test adds what it needs,
 * calls modelDebug() and reads the file back through dump(). The expected format is one
 * "name,value" line per object in id order, with line breaks removed, long values cut and hidden
 * values masked. A write that fails must reach the alert presenter and not the caller.
 */
#include "dravel/lua/abcDravelGlobals.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/FileContent.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/ScriptedPresenter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class ModelDebug : public ::testing::Test
{
protected:
    ModelDebug()
    {
        // These three get the ids 2, 3 and 4, because the store already holds InstanceId and
        // InstanceCount as 0 and 1.
        fStore->setFloat(fStore->create("a", 0), 0.5f);
        fStore->setData(fStore->create("b", 1), "x\nyz", -1);
        fStore->setData(fStore->create("long", 1), std::string(200, 'l').c_str(), -1);
    }
    std::string dump()
    {
        return DravelTest::fileContent(fGlobals.domainFolder("user") / "Settings" / "model_debug.txt");
    }
    std::string valueOf(int id)
    {
        std::string out;
        return Model::getDataAsText(fStore, id, out, -1);
    }

    Model::pStore fStore = ModelStore_createInstance(8);
    DravelTest::cFolderGlobals fGlobals;
};

TEST_F(ModelDebug, OneLinePerObjectInIdOrderWithoutLineFeeds)
{
    // The old file is longer than the dump, so any text left over from it would show up in the
    // comparison.
    fGlobals.saveTextResource("user", "Settings/model_debug.txt", false, std::string(5000, 'o'), false);
    // The 42 shows that ids are appended to the caller's vector and that its earlier content
    // stays.
    std::vector<int> ids = {42};
    fGlobals.modelDebug(fStore, false, &ids);
    // The line feed in "x\nyz" is dropped, not replaced, and the 200 characters of "long" are cut
    // to 127.
    EXPECT_EQ("InstanceId," + valueOf(0) + "\nInstanceCount," + valueOf(1) + "\na,0.5\nb,xyz\nlong," +
                  std::string(127, 'l') + "\n",
              dump());
    EXPECT_EQ((std::vector<int>{42, 0, 1, 2, 3, 4}), ids);
    fStore->create("c", 0);
    fGlobals.modelDebug(fStore, true, nullptr);
    const std::string again = dump();
    EXPECT_EQ("c,0\n", again.substr(again.size() - 4));
}

TEST_F(ModelDebug, CarriageReturnsGoLikeLineFeeds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"cr", "x\ry"}, {"crlf", "x\r\ny"}, {"mixed", "\n\rx\r\r\ny\n"}};
    for (const auto& [name, value] : cases)
        fStore->setData(fStore->create(name, 1), value, -1);
    fGlobals.modelDebug(fStore, false, nullptr);
    const std::string text = dump();
    // The leading line feed ties "cr" to the start of a line, and the single search also proves
    // that the three lines follow each other.
    EXPECT_NE(std::string::npos, text.find("\ncr,xy\ncrlf,xy\nmixed,xy\n")) << text;
    EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST_F(ModelDebug, HiddenValuesAreWrittenAsHidden)
{
    const int password = fStore->create("TextEditorText", 1);
    const int pin = fStore->create("pin", 0);
    // Both objects are hidden before they get their values, one a text and one a number, since
    // each kind is turned into text differently.
    fStore->setHidden(password, true);
    fStore->setHidden(pin, true);
    fStore->setData(password, "s3cret", -1);
    fStore->setFloat(pin, 4711.0f);
    fGlobals.modelDebug(fStore, false, nullptr);
    const std::string text = dump();
    EXPECT_NE(std::string::npos, text.find("\nTextEditorText,(value hidden)\npin,(value hidden)\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
    EXPECT_EQ(std::string::npos, text.find("4711")) << text;
}

TEST_F(ModelDebug, AFailedWriteIsAnAlertNotAnException)
{
    fs::create_directories(fGlobals.domainFolder("user"));
    // The temporary stream closes at the end of the statement. It leaves a regular file named
    // Settings, so the folder of that name cannot be made.
    std::ofstream(fGlobals.domainFolder("user") / "Settings") << "a file where the folder should be";
    auto presenter = std::make_shared<DravelTest::cScriptedPresenter>();
    QIM::setAlertPresenter(presenter);
    EXPECT_NO_THROW(fGlobals.modelDebug(fStore, false, nullptr));
    // The presenter is global, so it is taken out before the ASSERT below, which could leave the
    // test early.
    QIM::setAlertPresenter(nullptr);
    ASSERT_EQ(1u, presenter->messages.size());
    const std::string prefix = QIM::getGeneralErrorMessage(false) + "modelDebug() exception: ";
    // Only the prefix is compared, because the rest is the exception's own text and differs
    // between platforms.
    EXPECT_EQ(prefix, presenter->messages[0].substr(0, prefix.size()));
}

TEST(DravelGlobalsFlags, RestartedIsFalseUntilSet)
{
    DravelTest::cFolderGlobals globals;
    EXPECT_FALSE(globals.hasRestarted());
    globals.setRestarted(true);
    EXPECT_TRUE(globals.hasRestarted());
    globals.setRestarted(false);
    EXPECT_FALSE(globals.hasRestarted());
}

} // namespace
