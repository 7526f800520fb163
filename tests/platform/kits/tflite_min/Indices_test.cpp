// The index operators: ARG_MIN and ARG_MAX, TOPK_V2, SEGMENT_SUM and the UNSORTED_SEGMENT_ reducers, BUCKETIZE
// and ONE_HOT, over each element type they take against references written here; and what their checks refuse,
// computed indices outside their range failing the run.

#include "tests/platform/kits/tflite_min/OpCases.h"
#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {
using namespace TinyTfliteTyped;
using TinyTfliteOps::ravel;
using TinyTfliteOps::unravel;

// ---- ARG_MIN and ARG_MAX

// The position of the first best element along axis: smaller for the minimum, larger for the maximum.
std::vector<double> argReference(const std::vector<int>& dims, const std::vector<double>& x, size_t axis, bool min)
{
    std::vector<int> outDims = dims;
    // The output loses the axis it searches: {2, 3, 2} along axis 1 gives {2, 2}.
    outDims.erase(outDims.begin() + static_cast<long>(axis));
    std::vector<double> y;
    for (size_t i = 0; i < TinyTfliteOps::countOf(outDims); ++i) {
        std::vector<int> c = unravel(i, outDims);
        // Puts the axis back into the output's coordinates, so that only this entry changes during
        // the search. For {2, 3, 2} along axis 1, output 1 has coordinates {0, 1}, becomes {0, 0,
        // 1} and visits elements 1, 3 and 5.
        c.insert(c.begin() + static_cast<long>(axis), 0);
        int best = 0;
        for (int k = 1; k < dims[axis]; ++k) {
            std::vector<int> at = c, held = c;
            at[axis] = k;
            held[axis] = best;
            // Compares strictly, so an equal later element does not replace the one held and the
            // first wins. A comparison with NaN is false: a NaN met later is passed over, and one
            // in first place stays the answer.
            const double v = x[ravel(at, dims)], b = x[ravel(held, dims)];
            if (min ? v < b : v > b)
                best = k;
        }
        y.push_back(best);
    }
    return y;
}

// Builds the case with its expected output. The axis must lie within the rank, because it picks
// the dimension erased from the shape; tests of a bad axis build a good case and then change its
// axis input.
cTypedCase argCase(tfs::BuiltinOperator code, tfs::TensorType type, std::vector<int> dims, std::vector<double> x,
                   int axis, tfs::TensorType outType = I32, tfs::TensorType axisType = I32, int version = 1)
{
    const bool min = code == tfs::BuiltinOperator_ARG_MIN;
    // Only the reference needs the axis counted from the front: -1 on rank 3 becomes 2. The model
    // is given the axis as the caller wrote it.
    const size_t a = static_cast<size_t>(axis < 0 ? axis + static_cast<int>(dims.size()) : axis);
    std::vector<int> outDims = dims;
    outDims.erase(outDims.begin() + static_cast<long>(a));
    // Computed before the return statement moves x into the input tensor.
    std::vector<double> want = argReference(dims, x, a, min);
    std::function<void(tfs::OperatorT&)> options;
    // The two operators carry output_type in option tables of different types, so each needs its
    // own branch though the field is the same.
    if (min) {
        tfs::ArgMinOptionsT o;
        o.output_type = outType;
        options = typedOptions(o);
    } else {
        tfs::ArgMaxOptionsT o;
        o.output_type = outType;
        options = typedOptions(o);
    }
    return {std::string(tfs::EnumNameBuiltinOperator(code)) + " " + tfs::EnumNameTensorType(type) + " axis " +
                std::to_string(axis) + " into " + tfs::EnumNameTensorType(outType),
            code,
            {{type, dims, std::move(x)}, constantValues(axisType, {1}, {static_cast<double>(axis)})},
            {outType, outDims, want},
            version,
            tfs::ActivationFunctionType_NONE,
            options};
}

TEST(TfliteIndices, ArgMinAndArgMaxTakeTheFirstBestOverEveryTypeTheyTake)
{
    std::vector<cTypedCase> cases;
    // The NaN is element 5. Along axis 1 it comes third after -1 and 2, so the maximum is 2 at
    // position 1. Along axis 0 it comes first, before infinity, and position 0 is kept for both
    // operators.
    const std::vector<double> floats = {3, -1, -1, 2, 5, kNaN, 2, -kInf, 7, 7, 0.5, kInf};
    const std::vector<double> small = {3, 1, 1, 2, 5, 0, 2, 9, 7, 7, 0, 9};
    const std::vector<double> flags = {0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1};
    for (const auto code : {tfs::BuiltinOperator_ARG_MIN, tfs::BuiltinOperator_ARG_MAX})
        for (const int axis : {0, 1, -1}) {
            cases.push_back(argCase(code, F, {2, 3, 2}, floats, axis));
            cases.push_back(
                argCase(code, I32, {2, 3, 2}, {-2147483648.0, 5, 5, 2147483647, 0, -7, 3, 3, -1, 8, 8, 0}, axis));
            // This input has rank 2. A remainder takes the sign of its dividend in C++, so -1
            // stays -1 and names the last dimension.
            cases.push_back(argCase(code, I8, {3, 4}, {-128, 127, 5, 5, 0, -3, 127, -128, 1, 1, 1, 1}, axis % 2));
            cases.push_back(argCase(code, U8, {2, 3, 2}, small, axis));
            cases.push_back(argCase(code, B, {2, 3, 2}, flags, axis));
        }
    // An int64 output, an int64 axis and the highest version.
    cases.push_back(argCase(tfs::BuiltinOperator_ARG_MIN, F, {2, 3, 2}, floats, 1, I64, I64, 3));
    cases.push_back(argCase(tfs::BuiltinOperator_ARG_MAX, I32, {3, 4}, small, 0, I64, I32, 3));
    for (const cTypedCase& c : cases)
        runTypedCase(c);

    // Built with a valid axis, as argCase needs, and given axis 2 further down, one past the last
    // dimension of a matrix.
    cTypedCase outside = argCase(tfs::BuiltinOperator_ARG_MAX, F, {2, 2}, {1, 2, 3, 4}, 1);
    std::vector<cTypedCase> refused;
    refused.push_back(argCase(tfs::BuiltinOperator_ARG_MIN, I16, {2}, {1, 2}, 0));
    refused.push_back(argCase(tfs::BuiltinOperator_ARG_MIN, F, {2}, {1, 2}, 0, I64));
    refused.back().want.type = I32; // the tensor disagrees with output_type
    // With no elements along the axis there is no best one to name.
    refused.push_back(argCase(tfs::BuiltinOperator_ARG_MIN, F, {2, 0}, {}, 1));
    // Version 4 is one above the highest that runs in the cases above.
    refused.push_back(argCase(tfs::BuiltinOperator_ARG_MIN, F, {2}, {1, 2}, 0, I32, I32, 4));
    refused.push_back(argCase(tfs::BuiltinOperator_ARG_MAX, F, {2}, {1, 2}, 0, F));
    refused.push_back(outside);
    refused.back().inputs[1].values = {2};
    for (const cTypedCase& c : refused)
        expectRefused(c);
}

// An axis the graph computes shapes the output during Invoke; one outside the rank fails that Invoke.
TEST(TfliteIndices, ArgMinAndArgMaxTakeAnAxisTheGraphComputes)
{
    std::vector<cTypedCase> cases = {
        argCase(tfs::BuiltinOperator_ARG_MAX, F, {2, 3, 2}, {3, -1, -1, 2, 5, 0.5, 2, -kInf, 7, 7, 0.5, kInf}, 1),
        argCase(tfs::BuiltinOperator_ARG_MIN, I32, {3, 4}, {3, 1, 1, 2, 5, 0, 2, 9, 7, 7, 0, 9}, -1, I64),
        argCase(tfs::BuiltinOperator_ARG_MAX, U8, {2, 3}, {4, 9, 9, 0, 1, 0}, 0, I32, I64, 3),
    };
    for (cTypedCase c : cases) {
        // A constant axis is known when tensors are allocated. Without the flag it becomes a graph
        // input, and the output's shape waits for Invoke.
        c.inputs[1].constant = false;
        c.label += ", computed";
        runTypedCase(c);
    }
    // Rank 2 takes axes from -2 to 1, so these are the nearest values outside on either side.
    for (const double axis : {2.0, -3.0}) {
        cTypedCase c = argCase(tfs::BuiltinOperator_ARG_MAX, F, {2, 2}, {1, 2, 3, 4}, 1);
        c.inputs[1] = {I32, {1}, {axis}};
        // Cleared expected values mark a case whose Invoke has to fail. The same mark is used for
        // the failing runs further down.
        c.want.values.clear();
        runTypedCase(c);
    }
}

// ---- TOPK_V2

cTypedCase topKCase(tfs::TensorType type, std::vector<int> dims, std::vector<double> x, int k)
{
    // Rows run along the last dimension, so dims needs at least one entry and the last must not be
    // 0, since the row count divides by it.
    const size_t depth = static_cast<size_t>(dims.back());
    std::vector<double> values, positions;
    for (size_t r = 0; r < x.size() / depth; ++r) {
        std::vector<size_t> order(depth);
        std::iota(order.begin(), order.end(), 0);
        // The stable sort leaves equal values in order of position: {0, -0.5, 2, 2, 2, -3, 9}
        // gives positions 6, 2, 3, 4, 0, 1, 5. The inputs must hold no NaN, which would break the
        // ordering the sort relies on.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return x[r * depth + a] > x[r * depth + b]; });
        // Bounded by the depth so that a case with k too large can still be built: k 4 on a row of
        // 3 lists three values, though the declared shape says 4.
        for (size_t j = 0; j < std::min(static_cast<size_t>(k), depth); ++j) {
            values.push_back(x[r * depth + order[j]]);
            positions.push_back(static_cast<double>(order[j]));
        }
    }
    std::vector<int> outDims = dims;
    outDims.back() = k;
    cTypedCase c{std::string("TOPK_V2 ") + tfs::EnumNameTensorType(type) + " k " + std::to_string(k),
                 tfs::BuiltinOperator_TOPK_V2,
                 {{type, dims, std::move(x)}, constantValues(I32, {}, {static_cast<double>(k)})},
                 {type, outDims, values}};
    // The positions are the second output, always int32 and of the same shape as the values.
    c.moreOutputs = {{I32, outDims, positions}};
    return c;
}

TEST(TfliteIndices, TopKGivesTheLargestInOrderEqualOnesByPosition)
{
    std::vector<cTypedCase> cases = {
        topKCase(F, {2, 5}, {1.5, -2, 7, 1.5, 0.25, -kInf, 3, 3, kInf, -1}, 3),
        topKCase(F, {7}, {0, -0.5, 2, 2, 2, -3, 9}, 7),
        topKCase(F, {2, 1, 3}, {4, 5, 6, 3, 2, 1}, 1),
        topKCase(I32, {2, 4}, {-2147483648.0, 2147483647, 5, 5, 0, 0, 0, -1}, 2),
        topKCase(I64, {4}, {-9e15, 9e15, 3, 3}, 3),
        topKCase(I16, {2, 3}, {-32768, 32767, 1, 1, 1, 1}, 2),
        topKCase(I8, {5}, {-128, 127, 0, 127, -1}, 4),
        topKCase(U8, {2, 3}, {255, 0, 255, 7, 8, 9}, 2),
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
    // k from the graph sizes the outputs during Invoke; one outside [0, depth] fails that Invoke.
    for (cTypedCase c : cases) {
        c.inputs[1].constant = false;
        c.label += ", computed";
        runTypedCase(c);
    }
    // For a depth of 3 these lie one past each end of the range allowed. The case is built with k
    // 1 and only its input replaced, so the declared shapes stay valid.
    for (const int k : {4, -1}) {
        cTypedCase c = topKCase(F, {3}, {1, 2, 3}, 1);
        c.inputs[1] = {I32, {}, {static_cast<double>(k)}};
        c.want.values.clear();
        runTypedCase(c);
    }
    // The entries are changed by index below, so keep the order when adding one. Those at 0 and 2
    // are wrong as built: k above the depth, and a bool input.
    std::vector<cTypedCase> refused = {topKCase(F, {3}, {1, 2, 3}, 4), topKCase(F, {3}, {1, 2, 3}, 1),
                                       topKCase(B, {3}, {1, 0, 1}, 1), topKCase(F, {1}, {1}, 1),
                                       topKCase(F, {3}, {1, 2, 3}, 1), topKCase(F, {3}, {1, 2, 3}, 1)};
    refused[1].inputs[1].values = {-1};
    refused[3].inputs[0].shape = {}; // a scalar has no rows
    refused[4].moreOutputs[0].type = I64;
    refused[5].inputs[1] = {I64, {}, {1}}; // a computed k of int64
    cTypedCase version = topKCase(F, {3}, {1, 2, 3}, 1);
    // Everything else in this case is valid, so the version is the only thing to refuse.
    version.version = 4;
    refused.push_back(version);
    for (const cTypedCase& c : refused)
        expectRefused(c);
}

// ---- SEGMENT_SUM and UNSORTED_SEGMENT_SUM, _PROD, _MAX and _MIN

// Each slice of x behind the ids' dimensions folded into the output row its id names, from start; ids outside the
// rows drop their slice.
std::vector<double> segmentReference(const std::vector<double>& x, const std::vector<double>& ids, size_t rows,
                                     double start, double (*fold)(double, double))
{
    // The number of values that belong to one id: 10 values under 5 ids make slices of 2. Without
    // ids the width is 0, which avoids dividing by 0.
    const size_t width = ids.empty() ? 0 : x.size() / ids.size();
    // Each row begins at the start value, so a segment that no id names keeps it in the result.
    std::vector<double> y(rows * width, start);
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] >= 0 && ids[i] < static_cast<double>(rows))
            for (size_t j = 0; j < width; ++j) {
                double& slot = y[static_cast<size_t>(ids[i]) * width + j];
                slot = fold(slot, x[i * width + j]);
            }
    return y;
}

// One unsorted reducer: its operator, the fold its reference uses and the value its rows begin
// with.
struct cSegmentFold
{
    tfs::BuiltinOperator code;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    double (*fold)(double, double);
    // The start of each row by type: float32's, then int32's.
    double floatStart, intStart;
};

// Tests pick entries by position: 0 is the sum, 1 the product, 2 the maximum, 3 the minimum. An
// empty segment of the maximum holds the lowest finite float32, not minus infinity, and that of
// the minimum the highest finite one.
const cSegmentFold kSegmentFolds[] = {
    {tfs::BuiltinOperator_UNSORTED_SEGMENT_SUM, [](double a, double b) { return a + b; }, 0, 0},
    {tfs::BuiltinOperator_UNSORTED_SEGMENT_PROD, [](double a, double b) { return a * b; }, 1, 1},
    {tfs::BuiltinOperator_UNSORTED_SEGMENT_MAX, [](double a, double b) { return b > a ? b : a; },
     -std::numeric_limits<float>::max(), -2147483648.0},
    {tfs::BuiltinOperator_UNSORTED_SEGMENT_MIN, [](double a, double b) { return b < a ? b : a; },
     std::numeric_limits<float>::max(), 2147483647},
};

cTypedCase unsortedCase(const cSegmentFold& f, tfs::TensorType type, std::vector<int> dims, std::vector<double> x,
                        std::vector<int> idDims, std::vector<double> ids, int segments, bool constantIds)
{
    // The output has one row per segment, followed by the data's dimensions that the ids do not
    // cover: data {2, 2, 3} with ids {2, 2} and 2 segments gives {2, 3}.
    std::vector<int> outDims = {segments};
    outDims.insert(outDims.end(), dims.begin() + static_cast<long>(idDims.size()), dims.end());
    // The reference has to be taken before x and ids are moved into the case below.
    std::vector<double> want =
        segmentReference(x, ids, static_cast<size_t>(segments), type == F ? f.floatStart : f.intStart, f.fold);
    // The label reads idDims before a later entry moves it away. Braces evaluate their entries
    // from left to right, which makes this order certain; arguments in parentheses would not.
    return {std::string(tfs::EnumNameBuiltinOperator(f.code)) + " " + tfs::EnumNameTensorType(type) +
                (constantIds ? " constant ids" : " computed ids") + " of rank " + std::to_string(idDims.size()),
            f.code,
            {{type, std::move(dims), std::move(x)},
             {I32, std::move(idDims), std::move(ids), constantIds},
             constantValues(I32, {}, {static_cast<double>(segments)})},
            {type, outDims, want}};
}

TEST(TfliteIndices, SegmentReducersFoldEachSliceIntoItsRow)
{
    std::vector<cTypedCase> cases;
    // For the float32 sum of the first case, row 0 is {8, -1}, row 1 is {1.5 + 4, -2 + 0.5} =
    // {5.5, -1.5}, row 2 keeps the start value 0 and row 3 is {-3, 6}.
    for (const bool constantIds : {true, false}) {
        for (const cSegmentFold& f : kSegmentFolds) {
            // Segment 2 stays empty, id -1 drops its row.
            cases.push_back(unsortedCase(f, F, {5, 2}, {1.5, -2, 0.25, 3, 8, -1, 4, 0.5, -3, 6}, {5}, {1, -1, 0, 1, 3},
                                         4, constantIds));
            cases.push_back(
                unsortedCase(f, I32, {5, 2}, {7, -2, 5, 3, 8, -1, 4, 11, -3, 6}, {5}, {3, 1, 1, 0, 3}, 4, constantIds));
            // Ids of rank 2 lead the data's shape.
            cases.push_back(unsortedCase(f, F, {2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {2, 2}, {1, 0, 1, 1},
                                         2, constantIds));
        }
    }
    const auto plus = [](double a, double b) { return a + b; };
    for (const auto type : {F, I32}) {
        const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // SEGMENT_SUM has no count input: its rows follow from the last id, here 2 + 1 = 3. Row 1
        // adds three slices: 3 + 5 + 7 = 15 and 4 + 6 + 8 = 18.
        const std::vector<double> ids = {0, 1, 1, 1, 2};
        cases.push_back({std::string("SEGMENT_SUM ") + tfs::EnumNameTensorType(type),
                         tfs::BuiltinOperator_SEGMENT_SUM,
                         {{type, {5, 2}, x}, constantValues(I32, {5}, ids)},
                         {type, {3, 2}, segmentReference(x, ids, 3, 0, plus)}});
    }
    for (const cTypedCase& c : cases)
        runTypedCase(c);
    // A computed id at or past the segment count fails the run.
    cTypedCase outside = unsortedCase(kSegmentFolds[0], F, {2}, {1, 2}, {2}, {0, 1}, 2, false);
    // The refusal test gives the same ids as a constant and expects the model to be refused.
    // Computed ids have no values until the run, so here the failure must come from Invoke.
    outside.inputs[1].values = {0, 2};
    outside.want.values.clear();
    runTypedCase(outside);
}

// SEGMENT_SUM's ids and the unsorted forms' segment count from the graph size the output during Invoke; values the
// kernels refuse fail that Invoke.
TEST(TfliteIndices, SegmentReducersTakeSizesTheGraphComputes)
{
    std::vector<cTypedCase> cases;
    for (const cSegmentFold& f : kSegmentFolds) {
        for (const bool constantIds : {true, false}) {
            // With 5 segments for ids up to 3, segments 2 and 4 stay empty and keep their start
            // value.
            cTypedCase c = unsortedCase(f, F, {5, 2}, {1.5, -2, 0.25, 3, 8, -1, 4, 0.5, -3, 6}, {5}, {1, -1, 0, 1, 3},
                                        5, constantIds);
            // Input 2 is the segment count. Once it is computed, the number of output rows is
            // unknown until Invoke, whether or not the ids are constant.
            c.inputs[2].constant = false;
            c.label += ", computed";
            cases.push_back(c);
        }
    }
    const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const auto& ids : std::vector<std::vector<double>>{{0, 1, 1, 1, 2}, {0, 0, 0, 0, 0}}) {
        // The ids are sorted, so the last is the largest: {0, 1, 1, 1, 2} gives 3 rows and five
        // zeros give 1.
        const size_t rows = static_cast<size_t>(ids.back()) + 1;
        cases.push_back({"SEGMENT_SUM " + std::to_string(rows) + " rows, computed",
                         tfs::BuiltinOperator_SEGMENT_SUM,
                         {{I32, {5, 2}, x}, {I32, {5}, ids}},
                         {I32, {static_cast<int>(rows), 2}, segmentReference(x, ids, rows, 0, [](double a, double b) {
                              return a + b;
                          })}});
    }
    for (const cTypedCase& c : cases)
        runTypedCase(c);
    std::vector<cTypedCase> failing;
    // In order: ids that go back down, that start at 1, that start below 0, and that skip segment
    // 1.
    for (const auto& ids : std::vector<std::vector<double>>{{0, 1, 0}, {1, 1, 2}, {-1, 0, 0}, {0, 0, 2}}) {
        failing.push_back(
            {"SEGMENT_SUM", tfs::BuiltinOperator_SEGMENT_SUM, {{F, {3}, {1, 2, 3}}, {I32, {3}, ids}}, {F, {2}, {}}});
    }
    // A negative count; a count below a constant id.
    for (const double count : {-1.0, 1.0}) {
        // The ids {0, 1} need at least 2 segments, so a count of 1 leaves id 1 without a row. The
        // case is built with the valid count 2 and only the count input is replaced.
        failing.push_back(unsortedCase(kSegmentFolds[0], F, {2}, {1, 2}, {2}, {0, 1}, 2, true));
        failing.back().inputs[2] = {I32, {}, {count}};
        failing.back().want.values.clear();
    }
    for (const cTypedCase& c : failing)
        runTypedCase(c);
}

TEST(TfliteIndices, SegmentIdsCountsAndTypesOutsideTheKernelsAreRefused)
{
    // The data always has three elements and the declared output two rows, which suits the ids {0,
    // 0, 1}. A list of another length therefore disagrees with the data.
    const auto segmentSum = [](std::vector<double> ids, bool constant = true) {
        return cTypedCase{"SEGMENT_SUM",
                          tfs::BuiltinOperator_SEGMENT_SUM,
                          {{F, {3}, {1, 2, 3}}, {I32, {static_cast<int>(ids.size())}, ids, constant}},
                          {F, {2}, {}}};
    };
    // The lines after the list change entries by index, so an entry put in the middle would shift
    // them onto the wrong case.
    std::vector<cTypedCase> refused = {
        // Unsorted, negative, not from 0, with a segment left out, computed of int64, one id short.
        segmentSum({0, 1, 0}),
        segmentSum({-1, 0, 0}),
        segmentSum({1, 1, 2}),
        segmentSum({0, 0, 2}),
        segmentSum({0, 0, 1}, false),
        segmentSum({0, 1}),
        unsortedCase(kSegmentFolds[0], F, {2}, {1, 2}, {2}, {0, 2}, 2, true),
        unsortedCase(kSegmentFolds[1], F, {2, 2}, {1, 2, 3, 4}, {2}, {0, 1}, 2, true),
        unsortedCase(kSegmentFolds[2], F, {2}, {1, 2}, {2}, {0, 1}, 2, true),
        unsortedCase(kSegmentFolds[3], I32, {2}, {1, 2}, {2}, {0, 1}, 2, true),
        unsortedCase(kSegmentFolds[0], F, {2}, {1, 2}, {2}, {0, 1}, 2, true),
    };
    refused[4].inputs[1].type = I64;       // computed ids of int64
    refused[7].inputs[1].shape = {2, 1};   // not the data's leading shape
    refused[8].inputs[2].constant = false; // a computed count of int64
    refused[8].inputs[2].type = I64;
    refused[9].inputs[2].values = {-1};
    // Data and output are both made int64, so that they still agree and only the element type is
    // left to refuse.
    refused[10].inputs[0].type = I64;
    refused[10].want.type = I64;
    cTypedCase version = segmentSum({0, 0, 1});
    version.version = 2;
    refused.push_back(version);
    for (const cTypedCase& c : refused)
        expectRefused(c);
}

// ---- BUCKETIZE and ONE_HOT

TEST(TfliteIndices, BucketizeCountsTheBoundariesAtOrBelow)
{
    tfs::BucketizeOptionsT bounds;
    // The boundary 10 appears twice, so bucket 3 stays empty: 5 falls in bucket 2 and 10 goes
    // straight to bucket 4. A value equal to a boundary belongs above it, so -1.5 is in bucket 1
    // and 100 in bucket 5.
    bounds.boundaries = {-1.5f, 0, 10, 10, 100};
    std::vector<cTypedCase> cases;
    const std::vector<double> floats = {-5, -1.5, -1.4, 0, 5, 10, 99.9, 100, 1e30, -kInf};
    const std::vector<double> ints = {-5, -1, 0, 9, 10, 11, 100, 2147483647, -2147483648.0, 1};
    for (const auto& [type, x] : std::vector<std::pair<tfs::TensorType, std::vector<double>>>{
             {F, floats}, {I32, ints}, {I64, {-9e15, 9e15, 10, 99, 100, -2, -1, 0, 1, 11}}}) {
        std::vector<double> want;
        // upper_bound finds the first boundary greater than the value, and its index is the number
        // of boundaries at or below it. Integers are compared as float32; the large ones may
        // round, but stay on the same side of every boundary here.
        for (const double v : x)
            want.push_back(static_cast<double>(
                std::upper_bound(bounds.boundaries.begin(), bounds.boundaries.end(), static_cast<float>(v)) -
                bounds.boundaries.begin()));
        cases.push_back({std::string("BUCKETIZE ") + tfs::EnumNameTensorType(type),
                         tfs::BuiltinOperator_BUCKETIZE,
                         {{type, {2, 5}, x}},
                         {I32, {2, 5}, want},
                         1,
                         tfs::ActivationFunctionType_NONE,
                         typedOptions(bounds)});
    }
    // Without boundaries everything is in bucket 0.
    cases.push_back({"BUCKETIZE without boundaries",
                     tfs::BuiltinOperator_BUCKETIZE,
                     {{F, {3}, {-1, 0, 1}}},
                     {I32, {3}, {0, 0, 0}}});
    for (const cTypedCase& c : cases)
        runTypedCase(c);
    tfs::BucketizeOptionsT unsorted;
    // The last two are out of order, while the tensors of this case are otherwise like those of
    // the cases that run.
    unsorted.boundaries = {0, 2, 1};
    const cTypedCase refused[] = {
        {"unsorted boundaries",
         tfs::BuiltinOperator_BUCKETIZE,
         {{F, {1}, {0}}},
         {I32, {1}, {0}},
         1,
         tfs::ActivationFunctionType_NONE,
         typedOptions(unsorted)},
        {"int64 output", tfs::BuiltinOperator_BUCKETIZE, {{F, {1}, {0}}}, {I64, {1}, {0}}},
        {"bool input", tfs::BuiltinOperator_BUCKETIZE, {{B, {1}, {0}}}, {I32, {1}, {0}}},
        {"version 2", tfs::BuiltinOperator_BUCKETIZE, {{F, {1}, {0}}}, {I32, {1}, {0}}, 2},
    };
    for (const cTypedCase& c : refused)
        expectRefused(c);
}

cTypedCase oneHotCase(tfs::TensorType indexType, std::vector<int> dims, std::vector<double> indices, int depth,
                      int axis, tfs::TensorType type, double on, double off)
{
    // A negative axis puts the new dimension behind all the others, so -1 on indices of rank 2
    // becomes 2. It counts dimensions of the output, which has one more than the indices.
    const size_t at = static_cast<size_t>(axis < 0 ? static_cast<int>(dims.size()) : axis);
    std::vector<int> outDims = dims;
    // Indices {2, 3} with depth 4 give {4, 2, 3} along axis 0 and {2, 3, 4} along axis -1.
    outDims.insert(outDims.begin() + static_cast<long>(at), depth);
    std::vector<double> want;
    for (size_t i = 0; i < TinyTfliteOps::countOf(outDims); ++i) {
        std::vector<int> c = unravel(i, outDims);
        // The coordinate along the new axis is the class this element stands for; the others
        // locate the index. With indices {0, 2, -1, 3, 1, 2} along the last axis, output {0, 1, 2}
        // looks up index {0, 1}, finds 2 and is on.
        const int d = c[at];
        c.erase(c.begin() + static_cast<long>(at));
        want.push_back(indices[ravel(c, dims)] == d ? on : off);
    }
    tfs::OneHotOptionsT o;
    o.axis = axis;
    return {std::string("ONE_HOT ") + tfs::EnumNameTensorType(type) + " axis " + std::to_string(axis),
            tfs::BuiltinOperator_ONE_HOT,
            {{indexType, std::move(dims), std::move(indices)},
             constantValues(I32, {}, {static_cast<double>(depth)}),
             {type, {}, {on}},
             {type, {}, {off}}},
            {type, outDims, want},
            1,
            tfs::ActivationFunctionType_NONE,
            typedOptions(o)};
}

TEST(TfliteIndices, OneHotSetsTheIndexedPlaceAlongItsAxis)
{
    std::vector<cTypedCase> cases;
    // Indices outside [0, depth) give rows of off values.
    const std::vector<double> indices = {0, 2, -1, 3, 1, 2};
    // For indices of rank 2, axis 2 is the end of the output's shape, the same place as -1.
    for (const int axis : {-1, 0, 1, 2}) {
        cases.push_back(oneHotCase(I32, {2, 3}, indices, 3, axis, F, 1.5, -0.25));
        // A depth of 4 makes index 3 valid here, while the depth of 3 in the case before turns it
        // into a row of off values.
        cases.push_back(oneHotCase(I64, {2, 3}, indices, 4, axis, I32, 7, -2147483648.0));
    }
    for (const auto type : {I64, I16, I8, U8})
        cases.push_back(oneHotCase(I32, {3}, {1, 0, 5}, 2, -1, type, 3, 1));
    cases.push_back(oneHotCase(I32, {4}, {1, 0, 3, 9}, 4, 0, B, 1, 0));
    // A scalar index gives a vector of the depth: index 2 of 3 is {0, 0, 1}. The loop for computed
    // depths takes the case before this one by its distance from the end, so the order of these
    // two matters.
    cases.push_back(oneHotCase(I32, {}, {2}, 3, -1, F, 1, 0));
    for (const cTypedCase& c : cases)
        runTypedCase(c);
    // A depth from the graph sizes the output during Invoke; a negative one fails that Invoke.
    for (cTypedCase c : {cases[0], cases[3], cases[cases.size() - 2]}) {
        // Input 1 is the depth.
        c.inputs[1].constant = false;
        c.label += ", computed";
        runTypedCase(c);
    }
    cTypedCase negative = oneHotCase(I32, {2}, {0, 1}, 2, -1, F, 1, 0);
    negative.inputs[1] = {I32, {}, {-1}};
    negative.want.values.clear();
    runTypedCase(negative);
    // Seven copies of a valid case, each spoiled in one respect at its own index below. A new
    // refusal needs the count raised as well.
    std::vector<cTypedCase> refused(7, oneHotCase(I32, {2}, {0, 1}, 2, -1, F, 1, 0));
    refused[0].inputs[1] = {I64, {}, {2}}; // a computed depth of int64
    refused[1].inputs[1].values = {-1};
    tfs::OneHotOptionsT axis;
    // The indices have rank 1, so the axis may be -1, 0 or 1. The two values tried, -2 and 2, are
    // the nearest outside.
    axis.axis = -2;
    refused[2].options = typedOptions(axis);
    axis.axis = 2;
    refused[3].options = typedOptions(axis);
    // The on value now differs in type from the off value and the output.
    refused[4].inputs[2].type = I32;
    refused[5].inputs[3].shape = {2};
    // Two values, to fill the shape just set; the off value must be a scalar.
    refused[5].inputs[3].values = {0, 0};
    refused[6].inputs[0].type = F;
    for (const cTypedCase& c : refused)
        expectRefused(c);
}
} // namespace
