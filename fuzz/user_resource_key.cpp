// User-resource keys come from the instance layer and from scripts' resource names. Input: the key text. Parsing
// either refuses it with an exception or gives a table index in range and a domain of at most 63 bytes; a
// calculation's source is always the key's text before its last group.

#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "fuzz/FuzzGlobals.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cFuzzGlobals h;
    const std::string key(reinterpret_cast<const char*>(data), size);
    try {
        const cUserResourceKey parsed = parseUserResourceKey(key, 3, 6);
        if (parsed.index < 0 || parsed.index >= (parsed.calculation ? 6 : 3) || parsed.domain.size() > 63)
            std::abort();
    } catch (const std::exception&) {
    }
    try {
        std::shared_ptr<iSharedUserResource> source;
        std::vector<std::string> words;
        dravelGlobalsHelper_specToSingleSourceCalc(key, source, words);
        // Compared as entries: a key may hold a NUL, which its C-string form would cut.
        if (source && source != h.globals->getCachedUserResource(key.substr(0, key.rfind("|||"))))
            std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
