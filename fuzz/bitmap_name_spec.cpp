// Image names and bitmap specs from scripts and files. Input: the text, read as a file name and as a spec with
// every combination of the retina and halve-first flags. The hints stay in their ranges; a spec gives its text
// up to the first "|" as the name and a key of "|||" groups whose letters are the commands' types, with the
// resize flag exactly when a resize group is there.

#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "fuzz/FuzzGlobals.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkName(const std::string& text)
{
    int frameCount = 1, extraPixels = 0;
    bool tileResize = false, is2x = false;
    SD_BLEND blend = SD_BLEND_AUTO;
    parseBitmapFilenameForInfo(text.c_str(), frameCount, tileResize, is2x, extraPixels, blend);
    const bool knownBlend =
        blend == SD_BLEND_AUTO || blend == SD_BLEND_ADD || blend == SD_BLEND_MUL || blend == SD_BLEND_SCREEN;
    if (frameCount < 1 || extraPixels < 0 || !knownBlend)
        std::abort();
}

void checkSpec(const std::string& text, bool retina, bool halveFirst)
{
    std::string name, key;
    bool resized = true;
    parseBitmapCommandSpec(text, name, key, retina, &resized, halveFirst);
    if (name != text.substr(0, text.find('|')))
        std::abort();
    if (halveFirst && key.rfind("|||d", 0) != 0)
        std::abort();
    // Arguments never hold a "|", so every "|||" starts a group.
    bool resizeGroup = false;
    for (size_t at = key.find("|||"); at != std::string::npos; at = key.find("|||", at + 3)) {
        if (at + 3 >= key.size())
            std::abort();
        const char letter = key[at + 3];
        const char resize = retina ? 'b' : 'a';
        if (letter != resize && letter != 'c' && letter != 'd' && letter != 'f')
            std::abort();
        resizeGroup = resizeGroup || letter == resize;
    }
    if (!key.empty() && key.rfind("|||", 0) != 0)
        std::abort();
    if (resized != resizeGroup)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cFuzzGlobals h;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkName(text);
    for (bool retina : {false, true})
        for (bool halveFirst : {false, true})
            checkSpec(text, retina, halveFirst);
    return 0;
}
