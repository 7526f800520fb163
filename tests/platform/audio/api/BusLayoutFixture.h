#pragma once
// Bus-layout files in a temporary "app" folder behind the framework globals, with a count of the reads of each
// file, and a fresh layout cache for every test.

#include "platform/audio/api/BusLayoutsForTesting.h"
#include "tests/support/FolderGlobals.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace DravelTest {

class cCountingFolderGlobals : public cFolderGlobals
{
public:
    std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                 bool unused) override
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            ++fReads[path];
        }
        std::this_thread::sleep_for(fReadDelay);
        return cFolderGlobals::getTextResource(domain, path, flat, out, unused);
    }

    int reads(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fReads[name];
    }

    void writeApp(const std::string& name, const std::string& text)
    {
        saveTextResource("app", name.c_str(), false, text, false);
    }

    // How long each read takes; set before the globals are shared.
    std::chrono::milliseconds fReadDelay{0};

private:
    std::mutex fMutex;
    // Guarded by fMutex.
    std::map<std::string, int> fReads;
};

class cBusLayoutFixture : public testing::Test
{
protected:
    cBusLayoutFixture() { resetBusLayoutsForTesting(); }
    ~cBusLayoutFixture() override { resetBusLayoutsForTesting(); }

    std::shared_ptr<cCountingFolderGlobals> fGlobals = std::make_shared<cCountingFolderGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
};

} // namespace DravelTest
