#pragma once
// Meta specs: the short text, kept in an object's ".meta" companion, that says how the object's value is read
// and shown (default, scale, display format, default text, options, display scale, smoothing). This header has
// the builders that write such texts, the parser, and the parsed record with its display formatting. Numbers
// are read and written the same way whatever the process's C locale is.

#include "platform/common/model/cParamSmoothing.h"
#include "platform/common/model/cScaleTypeData.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Model {

// A parsed meta spec. Plain data owned by whoever parsed it; the shared parts are replaced, never changed, by
// a parse, so a shared part handed out earlier stays valid for its holder.
struct cMetaData
{
    float fDefault = 0.0f; // normalised
    cScaleTypeData fScale;
    std::shared_ptr<const std::string> fFormat;
    std::shared_ptr<const std::string> fDefaultText;
    // Attached by the parameter's owner; a parse only resets and fills its time, shape and last rate.
    std::shared_ptr<cParamSmoothing> fSmoothing;
    std::shared_ptr<const cScaleTypeData> fDisplayScale;

    // Kept for callers that release records explicitly; the shared parts go with the record.
    void Free() {}

    // Writes the display text of a normalised value into out (at most outSize bytes with the terminating NUL,
    // cut to fit) and returns the number of characters written. A format from the model is used as a printf
    // format only when it converts at most one floating-point value; any other text is shown as it stands.
    int scaleAndFormatValue(char* out, std::size_t outSize, float normalised) const;
};

// Builders. Texts are embedded so that parseMetaSpec gives them back unchanged; a null format means "%f".
std::string metaSpec(float defaultValue, eScaleType type, float min, float max, float mid,
                     const char* format = nullptr);
// smoothTime below 0 (or NaN) adds no smoothing item; smoothShape below 0 (or NaN) leaves the shape out.
std::string metaSpecInternal(float defaultValue, eScaleType type, float min, float max, float mid, const char* format,
                             float smoothTime, float smoothShape);
std::string metaSpecFit3(float min, float mid, float max, float defaultValue, const char* format = nullptr);
std::string metaSpecString(const char* defaultText);

// Never fails: what it cannot read leaves the matching fields at their defaults. Without texts the format,
// default text, display scale and options are left as they were and nothing is allocated.
void parseMetaSpec(const char* spec, cMetaData* out, bool withTexts);

// Reads one number at the start of text; when consumed is not null, adds the number of characters read to it.
float stport_atof(const char* text, int* consumed);

} // namespace Model
