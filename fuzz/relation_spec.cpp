// Relation-spec text from scripts: any bytes must either install relations or fail with one of the parser's
// errors, never touch an object outside the store, and leave a handler that parses the next text cleanly.

#include "dravel/lua/cModelSync.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct cRelationSpecHarness
{
    std::shared_ptr<Model::iStore> store = ModelStore_createInstance(64);
    std::unique_ptr<cModelSync> sync = std::make_unique<cModelSync>();
    int spec = -1;

    cRelationSpecHarness()
    {
        sync->init(store);
        for (int i = store->getObjectCount(); i < 16; ++i)
            store->create(("o" + std::to_string(i)).c_str(), 0);
        spec = store->create("spec", 1);
        sync->hookRelationSpecParam(spec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cRelationSpecHarness h;
    if (size > 16383)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        h.store->setData(h.spec, text.c_str(), -1);
        h.sync->doSync(0.0f, false);
    } catch (const std::runtime_error&) {
    }
    // Whatever was installed runs: every operand object gets a new value, noise steps, then the text goes again.
    try {
        for (int i = 2; i < 16; ++i)
            h.store->setFloat(i, static_cast<float>(size % 7) * 0.25f + static_cast<float>(i));
        h.sync->doSync(0.0f, true);
    } catch (const std::runtime_error&) {
    }
    h.store->setData(h.spec, "", -1);
    h.sync->doSync(0.0f, false);
    if (h.sync->getHandler(0).getCount() != 0)
        std::abort();
    return 0;
}
