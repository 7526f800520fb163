#pragma once
// The callback context: the model string "DravelCallbackContext" names the chain of native callbacks running in
// the window, each name preceded by ":" (":idle" during an idle pass). A scope record pushes one name and puts
// the earlier text back when it is popped; message thread only.

#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

class cCallbackContext
{
public:
    // Reads the text of contextId, appends ":" + name, opens a DEBUG scope trace headed by the new text (verbose
    // only) and writes the new text.
    cCallbackContext(const char* name, Model::pStore store, int contextId);
    // Pops when popCallbackContext did not.
    ~cCallbackContext();
    cCallbackContext(const cCallbackContext&) = delete;
    cCallbackContext& operator=(const cCallbackContext&) = delete;

    // Writes the kept text back and closes the trace scope; later calls do nothing.
    void pop();

    const std::string& before() const { return fBefore; }
    const std::string& after() const { return fAfter; }

private:
    Model::pStore fStore;
    int fContextId;
    std::string fBefore;
    std::string fAfter;
    std::optional<QIM::cScopeTrace> fScope;
    bool fPopped = false;
};

// The fixed-size name that logging contexts and performance counters of the window's callbacks take.
inline std::array<char, 32> contextName(const char* name)
{
    std::array<char, 32> text{};
    strncpy(text.data(), name, text.size() - 1);
    return text;
}

cCallbackContext pushCallbackContext(const char* name, const Model::pStore& store, int contextId);
void popCallbackContext(cCallbackContext& context);
