// "Params.csv" comes with the product's content. Input: the table's text. The parameter store is built or a clear
// error is thrown (a small object limit makes "too many objects" reachable); nothing else may happen.

#include "fuzz/FuzzGlobals.h"
#include "platform/common/model/ModelStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

namespace {

struct cParamsCsvHarness : cFuzzGlobals
{
    // Where the "app" domain looks for the table: below the system base, not in it.
    boost::filesystem::path table = globals->getFullPath("app", "Params.csv", true);
    cParamsCsvHarness() { boost::filesystem::create_directories(table.parent_path()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cParamsCsvHarness h;
    if (size > 4096)
        return 0;
    std::ofstream(h.table.c_str(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!h.globals->resourceExists("app", "Params.csv", true))
        abort();
    try {
        std::shared_ptr<Model::iStore> store = dynamic_cast<cDravelGlobals&>(*h.globals).createParameterStore(64);
        if (!store || store->getObjectCount() > 64)
            abort();
    } catch (const std::exception&) {
    }
    return 0;
}
