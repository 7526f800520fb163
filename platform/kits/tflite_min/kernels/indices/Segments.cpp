// SEGMENT_SUM and UNSORTED_SEGMENT_SUM, _PROD, _MAX and _MIN over float32 and int32: each leading slice of the data
// goes into the output row its segment id names (SEGMENT_SUM's ids sorted, from 0, none left out; the unsorted
// forms' ids in any order, a negative one dropping its slice). The output's size comes from SEGMENT_SUM's ids and
// the unsorted forms' segment count: where the graph computes them, the output is sized during Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tflite {
using namespace schema;

namespace {
// Output rows and the elements of one row: rows, then the data's dimensions behind the ids' own.
bool segmentOutput(cKernelContext& context, const cNode& node, int64_t rows, size_t idRank, const char* name)
{
    const auto data = dimsOf(*node.input(context, 0));
    std::vector<int> dims = {static_cast<int>(std::min<int64_t>(rows, std::numeric_limits<int>::max()))};
    dims.insert(dims.end(), data.begin() + static_cast<std::ptrdiff_t>(idRank), data.end());
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

// Walks the data in slices of the row size, each folded into the output row its id names; ids below zero drop their
// slice, ids at or past rows fail the run (only ids the graph computes can, constant ones were checked).
template <class T, class Fold>
void foldSegments(cKernelContext& context, const cNode& node, T start, Fold fold, const char* name)
{
    const TfLiteTensor* data = node.input(context, 0);
    const TfLiteTensor* ids = node.input(context, 1);
    TfLiteTensor* output = node.output(context, 0);
    const size_t rows = static_cast<size_t>(output->dims->data[0]);
    const size_t count = countOf(*ids);
    for (size_t i = 0; i < count; ++i)
        if (ids->data.i32[i] >= 0 && static_cast<size_t>(ids->data.i32[i]) >= rows)
            return failRun(context, name, "segment index out of bounds");
    const size_t width = rows == 0 ? 0 : countOf(*output) / rows;
    T* y = elementsOf<T>(output);
    std::fill(y, y + countOf(*output), start);
    const T* x = elementsOf<T>(data);
    for (size_t i = 0; i < count; ++i) {
        if (ids->data.i32[i] < 0)
            continue;
        T* row = y + static_cast<size_t>(ids->data.i32[i]) * width;
        for (size_t j = 0; j < width; ++j)
            row[j] = fold(row[j], x[i * width + j]);
    }
}

// Integers wrap at the type's ends.
template <class T> T segmentPlus(T a, T b)
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    else
        return a + b;
}

template <class T> T segmentTimes(T a, T b)
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    else
        return a * b;
}

// Empty segments keep the fold's start: 0 for sums, 1 for products, the type's lowest and highest finite values
// for maxima and minima.
enum class eSegmentFold
{
    sum,
    prod,
    max,
    min
};

void evalSegments(cKernelContext& context, const cNode& node, eSegmentFold how)
{
    const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
    withElementType<float, int32_t>(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        switch (how) {
        case eSegmentFold::sum:
            return foldSegments<T>(context, node, T{0}, segmentPlus<T>, name);
        case eSegmentFold::prod:
            return foldSegments<T>(context, node, T{1}, segmentTimes<T>, name);
        case eSegmentFold::max:
            return foldSegments<T>(
                context, node, std::numeric_limits<T>::lowest(), [](T a, T b) { return b > a ? b : a; }, name);
        case eSegmentFold::min:
            return foldSegments<T>(
                context, node, std::numeric_limits<T>::max(), [](T a, T b) { return b < a ? b : a; }, name);
        }
    });
}
} // namespace

bool prepareSegmentSum(cKernelContext& context, cNode& node)
{
    const char* name = "SEGMENT_SUM";
    const TfLiteTensor* data = node.input(context, 0);
    const TfLiteTensor* ids = node.input(context, 1);
    // The types are its rule's (TypeRules.cpp).
    if (ids->dims->size != 1 || data->dims->size < 1 || ids->dims->data[0] != data->dims->data[0])
        return refuse(context, name, "one segment id per row of the data expected");
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    // The ids as 64-bit values.
    if (!reserveMemory(context, name, {ids->dims->data[0], sizeof(int64_t)}))
        return false;
    std::vector<int64_t> values;
    integerValues(context, ids, values);
    // As the reference kernel demands: no segment left out, so the ids start at 0 and rise by 0 or 1.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] - (i > 0 ? values[i - 1] : 0) != 0 && values[i] - (i > 0 ? values[i - 1] : -1) != 1)
            return refuse(context, name, "segment ids must start at 0 and rise by 0 or 1");
    return segmentOutput(context, node, values.empty() ? 0 : values.back() + 1, 1, name);
}

bool prepareUnsortedSegment(cKernelContext& context, cNode& node)
{
    const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
    const TfLiteTensor* data = node.input(context, 0);
    const TfLiteTensor* ids = node.input(context, 1);
    // The types are its rule's (TypeRules.cpp).
    const auto d = dimsOf(*data);
    const auto s = dimsOf(*ids);
    if (s.size() > d.size() || !std::equal(s.begin(), s.end(), d.begin()))
        return refuse(context, name, "the segment ids' shape must lead the data's");
    int64_t segments = 0;
    if (const eValues v = int32ForShapes(context, node, 2, name, "one int32 segment count expected", segments);
        v != eValues::kReadable)
        return v == eValues::kDeferred;
    if (segments < 0)
        return refuse(context, name, "a negative segment count");
    // Constant ids as 64-bit values.
    if (ids->is_constant && !reserveMemory(context, name, {static_cast<int64_t>(countOf(*ids)), sizeof(int64_t)}))
        return false;
    std::vector<int64_t> values;
    if (constantIntegerTable(ids, values))
        for (const int64_t id : values)
            if (id >= segments)
                return refuse(context, name, "a segment id at or past the segment count");
    return segmentOutput(context, node, segments, s.size(), name);
}

void evalSegmentSum(cKernelContext& context, const cNode& node)
{
    evalSegments(context, node, eSegmentFold::sum);
}
void evalUnsortedSegmentSum(cKernelContext& context, const cNode& node)
{
    evalSegments(context, node, eSegmentFold::sum);
}
void evalUnsortedSegmentProd(cKernelContext& context, const cNode& node)
{
    evalSegments(context, node, eSegmentFold::prod);
}
void evalUnsortedSegmentMax(cKernelContext& context, const cNode& node)
{
    evalSegments(context, node, eSegmentFold::max);
}
void evalUnsortedSegmentMin(cKernelContext& context, const cNode& node)
{
    evalSegments(context, node, eSegmentFold::min);
}
} // namespace tflite
