// Parses arbitrary text as a meta spec, with and without texts, and formats a value through the result. The
// same text also goes through the builders, whose specs must parse back to it.

#include "platform/common/model/cMetaData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parser reads C strings: an embedded NUL ends the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* spec = text.c_str();

    Model::cMetaData full;
    full.fSmoothing = std::make_shared<Model::cParamSmoothing>();
    Model::parseMetaSpec(spec, &full, true);
    char out[48];
    full.scaleAndFormatValue(out, sizeof out, 0.5f);
    full.scaleAndFormatValue(out, 1, -3.0f);

    Model::cMetaData lean;
    Model::parseMetaSpec(spec, &lean, false);
    check(lean.fScale.fType == full.fScale.fType);
    check(lean.fDefault == full.fDefault || (lean.fDefault != lean.fDefault && full.fDefault != full.fDefault));

    // Round trips hold while the escaped item fits the parser's item buffer.
    const std::string plain(spec);
    const std::string built = Model::metaSpecString(spec);
    if (built.size() < 4000) {
        Model::cMetaData back;
        Model::parseMetaSpec(built.c_str(), &back, true);
        check(back.fDefaultText && *back.fDefaultText == plain);
    }
    const std::string numeric = Model::metaSpecInternal(0.5f, Model::Log, 20, 20000, 1, spec, 0.1f, 0.2f);
    if (numeric.size() < 4000) {
        Model::cMetaData back;
        Model::parseMetaSpec(numeric.c_str(), &back, true);
        check(back.fFormat && *back.fFormat == plain);
        check(back.fScale.fType == Model::Log && back.fScale.fMax == 20000);
    }
    return 0;
}
