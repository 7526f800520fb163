// The index operators whose output size depends on the input's values, UNIQUE and WHERE, against references
// written here: over each element type they take, from constant inputs (sized at allocation) and computed ones
// (sized during Invoke, from one run to the next, within the memory cap), and what their checks refuse.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace IndicesValueSizedCases {
using namespace TinyTfliteTyped;

// ---- UNIQUE

// The distinct values in order of first appearance by ==, and each element's position among them.
cTypedCase uniqueCase(tfs::TensorType type, std::vector<double> x, tfs::TensorType indexType = I32,
                      bool constant = false)
{
    std::vector<double> values, positions;
    for (const double v : x) {
        const auto at = std::find_if(values.begin(), values.end(), [v](double u) { return u == v; });
        positions.push_back(static_cast<double>(at - values.begin()));
        if (at == values.end())
            values.push_back(v);
    }
    tfs::UniqueOptionsT options;
    options.idx_out_type = indexType;
    const int n = static_cast<int>(x.size());
    cTypedCase c{std::string("unique ") + tfs::EnumNameTensorType(type) + " of " + std::to_string(n) + " indices " +
                     tfs::EnumNameTensorType(indexType) + (constant ? ", constant" : ""),
                 tfs::BuiltinOperator_UNIQUE,
                 {{type, {n}, std::move(x), constant}},
                 {type, {static_cast<int>(values.size())}, values},
                 1,
                 tfs::ActivationFunctionType_NONE,
                 typedOptions(options)};
    c.moreOutputs = {{indexType, {n}, positions}};
    return c;
}

TEST(TfliteIndicesValueSized, UniqueGivesTheValuesInOrderOfFirstAppearanceOverEveryTypeItTakes)
{
    const std::vector<cTypedCase> cases = {
        uniqueCase(F, {2.5, -1, 2.5, -0.0, 0, kInf, -1, -kInf, kInf}),
        uniqueCase(F, {7, 7, 7}, I64),
        uniqueCase(I32, {-2147483648.0, 2147483647, 5, -2147483648.0, 5, 0}),
        uniqueCase(I64, {-9e15, 9e15, 3, 9e15, -9e15}, I64),
        uniqueCase(I16, {-32768, 32767, 1, 1, -32768}),
        uniqueCase(I8, {-128, 127, 0, 127, -1, -128, 0}, I64),
        uniqueCase(U8, {255, 0, 255, 7, 8, 0, 9}),
        uniqueCase(I32, {4}),
        // All distinct, and in descending order: the order kept is the input's, not the values'.
        uniqueCase(I32, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}),
        uniqueCase(F, {3, 1, 3, 2, 1}, I32, true),
        uniqueCase(I8, {-5, -5, 6}, I64, true),
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

// Every NaN is a value of its own (NaN == NaN is false), which a comparison by ordering alone would merge with
// whatever value it met.
TEST(TfliteIndicesValueSized, UniqueKeepsEachNaNApart)
{
    cTypedCase c = uniqueCase(F, {kNaN, 1, kNaN, 1, 2});
    c.label += ", NaNs";
    c.want = {F, {4}, {kNaN, 1, kNaN, 2}};
    c.moreOutputs[0].values = {0, 1, 2, 1, 3};
    runTypedCase(c);
}

TEST(TfliteIndicesValueSized, UniqueRefusesWhatItCannotTake)
{
    std::vector<cTypedCase> refused;
    refused.push_back(uniqueCase(B, {1, 0, 1}));
    refused.push_back(uniqueCase(F, {1, 2}));
    refused.back().inputs[0].shape = {1, 2}; // a matrix
    refused.push_back(uniqueCase(F, {1, 2}));
    refused.back().moreOutputs[0].type = I64; // idx_out_type says int32
    refused.push_back(uniqueCase(F, {1, 2}));
    refused.back().moreOutputs[0].type = F;
    refused.push_back(uniqueCase(F, {1, 2}));
    refused.back().options = [](tfs::OperatorT& op) {
        tfs::UniqueOptionsT o;
        o.idx_out_type = F;
        op.builtin_options.Set(o);
    };
    refused.push_back(uniqueCase(F, {1, 2}));
    refused.back().want.type = I32; // values of another type than the input's
    refused.push_back(uniqueCase(F, {1, 2}));
    refused.back().moreOutputs.clear();
    for (const cTypedCase& c : refused)
        expectRefused(c);
}

// ---- WHERE

std::vector<double> whereReference(const std::vector<int>& dims, const std::vector<double>& x)
{
    std::vector<double> coordinates;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0)
            continue;
        std::vector<double> c(dims.size());
        size_t rest = i;
        for (size_t d = dims.size(); d-- > 0;) {
            c[d] = static_cast<double>(rest % static_cast<size_t>(dims[d]));
            rest /= static_cast<size_t>(dims[d]);
        }
        coordinates.insert(coordinates.end(), c.begin(), c.end());
    }
    return coordinates;
}

cTypedCase whereCase(tfs::TensorType type, std::vector<int> dims, std::vector<double> x, bool constant = false,
                     int version = 1)
{
    std::vector<double> want = whereReference(dims, x);
    const int rank = static_cast<int>(dims.size());
    const int count = rank == 0 ? (x[0] != 0 ? 1 : 0) : static_cast<int>(want.size()) / rank;
    return {std::string("where ") + tfs::EnumNameTensorType(type) + " rank " + std::to_string(rank) +
                (constant ? ", constant" : ""),
            tfs::BuiltinOperator_WHERE,
            {{type, std::move(dims), std::move(x), constant}},
            {I64, {count, rank}, std::move(want)},
            version};
}

TEST(TfliteIndicesValueSized, WhereGivesTheCoordinatesOfTheNonZeroElementsOverEveryTypeItTakes)
{
    const std::vector<cTypedCase> cases = {
        whereCase(B, {2, 3}, {1, 0, 1, 0, 0, 1}),
        whereCase(B, {4}, {1, 1, 1, 1}),
        whereCase(F, {2, 2, 2}, {0, -0.0, 0.5, kNaN, -kInf, 0, 0, 1e-30}),
        whereCase(I32, {3, 2}, {-2147483648.0, 0, 0, 2147483647, 1, 0}),
        whereCase(I64, {5}, {0, 9e15, 0, 0, -1}),
        whereCase(I8, {1, 2, 3, 1}, {-128, 0, 127, 0, 0, 1}),
        whereCase(U8, {2, 2}, {0, 255, 0, 0}, false, 2),
        whereCase(B, {2, 3}, {0, 1, 1, 0, 0, 1}, true),
        whereCase(I32, {3, 1}, {0, 4, 4}, true),
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

// No element set, a scalar (rank 0: one coordinate of no numbers) and an empty vector give outputs of no elements
// but of the right shape.
TEST(TfliteIndicesValueSized, EmptyResultsKeepTheirShape)
{
    const std::vector<cTypedCase> cases = {
        whereCase(F, {2, 3}, {0, 0, 0, 0, 0, 0}),
        whereCase(B, {}, {1}),
        whereCase(I32, {}, {0}),
        whereCase(B, {3, 0, 2}, {}),
        whereCase(I8, {2, 2}, {0, 0, 0, 0}, true),
        uniqueCase(F, {}),
        uniqueCase(I32, {}, I64),
    };
    for (cTypedCase c : cases) {
        c.emptyOutputs = true;
        runTypedCase(c);
    }
}

TEST(TfliteIndicesValueSized, WhereRefusesWhatItCannotTake)
{
    std::vector<cTypedCase> refused;
    refused.push_back(whereCase(I16, {2}, {1, 0}));
    refused.push_back(whereCase(B, {2}, {1, 0}));
    refused.back().want.type = I32;
    refused.push_back(whereCase(B, {2}, {1, 0}));
    refused.back().inputs.push_back(refused.back().inputs[0]); // the three-input form is SELECT's
    for (const cTypedCase& c : refused)
        expectRefused(c);
}

// A computed input sizes the outputs at each Invoke: they grow and shrink with the values, and an output beyond the
// memory cap fails that run before any storage is taken while the next one runs again.
TEST(TfliteIndicesValueSized, ComputedInputsSizeTheOutputsAtEachRunWithinTheMemoryCap)
{
    cCollectingReporter reporter;
    const int rows = 4096, columns = 4097; // every element set: 2 int64 each, beyond the 256 MiB cap
    auto loaded = load(typedModel(whereCase(B, {rows, columns}, {}, false)), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    bool* x = interpreter.typed_input_tensor<bool>(0);
    const size_t n = size_t{rows} * columns;
    const auto expectSet = [&](const std::vector<size_t>& set) {
        std::fill(x, x + n, false);
        for (const size_t i : set)
            x[i] = true;
        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
        const TfLiteTensor* out = interpreter.output_tensor(0);
        ASSERT_EQ(std::vector<int>(out->dims->data, out->dims->data + out->dims->size),
                  (std::vector<int>{static_cast<int>(set.size()), 2}));
        for (size_t k = 0; k < set.size(); ++k) {
            EXPECT_EQ(out->data.i64[2 * k], static_cast<int64_t>(set[k] / columns));
            EXPECT_EQ(out->data.i64[2 * k + 1], static_cast<int64_t>(set[k] % columns));
        }
    };
    expectSet({0, 5, n - 1});
    expectSet({});
    expectSet({columns, 2 * columns + 3, n - columns, n - 2, n - 1});
    std::fill(x, x + n, true);
    EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
    EXPECT_EQ(reporter.fLast, "Invoke: operator 0 refused its tensors");
    expectSet({7});

    auto unique = load(typedModel(uniqueCase(I32, {0, 0, 0, 0, 0, 0})), &reporter);
    ASSERT_EQ(unique->interpreter->AllocateTensors(), kTfLiteOk) << reporter.fLast;
    for (const auto& [input, values, positions] :
         {std::tuple<std::vector<int32_t>, std::vector<int32_t>, std::vector<int32_t>>{
              {3, 3, 3, 3, 3, 3}, {3}, {0, 0, 0, 0, 0, 0}},
          {{6, 5, 4, 3, 2, 1}, {6, 5, 4, 3, 2, 1}, {0, 1, 2, 3, 4, 5}},
          {{1, 2, 1, 2, 9, 1}, {1, 2, 9}, {0, 1, 0, 1, 2, 0}}}) {
        std::copy(input.begin(), input.end(), unique->interpreter->typed_input_tensor<int32_t>(0));
        ASSERT_EQ(unique->interpreter->Invoke(), kTfLiteOk) << reporter.fLast;
        const TfLiteTensor* out = unique->interpreter->output_tensor(0);
        ASSERT_EQ(out->dims->size, 1);
        EXPECT_EQ(std::vector<int32_t>(out->data.i32, out->data.i32 + out->dims->data[0]), values);
        const int32_t* at = unique->interpreter->typed_output_tensor<int32_t>(1);
        EXPECT_EQ(std::vector<int32_t>(at, at + 6), positions);
    }
}
// ---- Parameters at the ends of int64

// Begins, ends, strides, sizes and multiples take any int64 value: the kernels clamp them as slices do or refuse
// them, without a sum or product that overflows on the way (the sanitizer sees one). As constants, so that the
// fuzz target's seeds meet them on zeroed inputs.
TEST(TfliteIndicesValueSized, Int64ParametersAtTheEndsOfTheirTypeAreClampedOrRefused)
{
    const cTensorValues x = {F, {5}, {1, 2, 3, 4, 5}};
    const auto i64 = [](std::vector<double> v) {
        // Counted first: the arguments' order of evaluation is unspecified, and gcc moves v away before.
        const int count = static_cast<int>(v.size());
        return constantValues(I64, {count}, std::move(v));
    };
    const auto STRIDED = tfs::BuiltinOperator_STRIDED_SLICE;
    const auto SLICE = tfs::BuiltinOperator_SLICE;
    const auto TILE = tfs::BuiltinOperator_TILE;
    const cTypedCase runs[] = {
        seeded({"strided slice from the lowest to the highest begin by the highest stride",
                STRIDED,
                {x, i64({kLowest64}), i64({kHighest64}), i64({kHighest64})},
                {F, {1}, {1}}},
               "strided_slice_int64_ends"),
        {"strided slice back from the last by the lowest stride",
         STRIDED,
         {x, i64({-1}), i64({kLowest64}), i64({kLowest64})},
         {F, {1}, {5}}},
        {"strided slice from the middle by a stride past the dimension",
         STRIDED,
         {x, i64({2}), i64({kHighest64}), i64({4e18})},
         {F, {1}, {3}}},
        {"strided slice backwards by a stride past the dimension",
         STRIDED,
         {x, i64({kHighest64}), i64({kLowest64}), i64({-4e18})},
         {F, {1}, {5}}},
        {"slice to the end from the highest begin that fits",
         SLICE,
         {x, i64({5}), i64({-1})},
         {F, {0}, {}},
         1,
         tfs::ActivationFunctionType_NONE,
         {},
         {},
         true},
    };
    for (const cTypedCase& c : runs)
        runTypedCase(c);
    tfs::SplitVOptionsT splitInTwo;
    splitInTwo.num_splits = 2;
    const cTypedCase refused[] = {
        seeded({"slice from the lowest begin to the end", SLICE, {x, i64({kLowest64}), i64({-1})}, {F, {5}, {0}}},
               "slice_int64_lowest_begin"),
        {"slice from the highest begin to the end", SLICE, {x, i64({kHighest64}), i64({-1})}, {F, {1}, {0}}},
        {"slice of the highest size", SLICE, {x, i64({1}), i64({kHighest64})}, {F, {1}, {0}}},
        seeded({"tile by the highest multiple", TILE, {x, i64({kHighest64})}, {F, {5}, {0}}}, "tile_int64_multiple"),
        {"tile an empty dimension by the highest multiple", TILE, {{F, {0}, {}}, i64({kHighest64})}, {F, {0}, {0}}},
        {"tile by a multiple past int32", TILE, {x, i64({2147483648.0})}, {F, {5}, {0}}},
        {"split_v of the highest size and an inferred one",
         tfs::BuiltinOperator_SPLIT_V,
         {x, i64({kHighest64, -1}), constantValues(I32, {}, {0})},
         {F, {5}, {0}},
         1,
         tfs::ActivationFunctionType_NONE,
         typedOptions(splitInTwo),
         {{F, {0}, {}}}},
    };
    for (const cTypedCase& c : refused)
        expectRefused(c);
}
} // namespace IndicesValueSizedCases
