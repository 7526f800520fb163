#pragma once
// Windows of the pipe tests: pipe names of this test process (checkouts on one machine share the pipe folder),
// the other end of a pipe as a helper copy's window holds it, polling for messages, and sends run as pool jobs.

#include "platform/linux/PrivateFolder.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>
#include <unistd.h>

namespace DravelTest {

inline std::string pipeName(const std::string& tag)
{
    return "dravel-test-" + std::to_string(getpid()) + "-" + tag;
}

inline juce::MemoryBlock bytes(const std::string& text)
{
    return juce::MemoryBlock(text.data(), text.size());
}

// Polls until a message arrives; "(nothing)" after 30 s.
template <typename tReceive> std::string firstMessage(tReceive receive)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = receive();
        if (!text.empty())
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return "(nothing)";
}

class cPipeProcs : public cGUIProcsTest
{
protected:
    std::string receive(const std::string& name)
    {
        const Diluculum::LuaValueList results = call(*fWindow, "receiveMessage", {name});
        return results.empty() ? std::string() : results.at(0).asString();
    }
    std::string nextMessage(const std::string& name)
    {
        return firstMessage([&] { return receive(name); });
    }
    static std::string nextMessage(cDravelInterprocessConnection& end)
    {
        return firstMessage([&] { return end.receiveMessage(); });
    }
    // The connecting end of a pipe the window created, as a helper copy's window holds it.
    std::shared_ptr<cDravelInterprocessConnection> connect(const std::string& name)
    {
        return std::make_shared<cDravelInterprocessConnection>(fStore, false, name);
    }
    // "sendToNamedPipe" as a pool job whose values start with prefix.
    void startSend(const std::string& prefix, const std::string& name, const std::string& message)
    {
        Diluculum::LuaValueMap options;
        options[Diluculum::LuaValue("proc")] = "sendToNamedPipe";
        options[Diluculum::LuaValue("async")] = true;
        options[Diluculum::LuaValue("modelPrefix")] = prefix;
        Diluculum::LuaValueList results;
        fWindow->proc("runProc", {options, name, message}, results);
    }
    bool waitFor(const char* value, float wanted)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const int id = fStore->nameToId(value);
            if (id != -1 && fStore->getFloat(id) == wanted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

} // namespace DravelTest
