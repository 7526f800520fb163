// Plain element types the reference kernels take beyond float32: CONCATENATION over every plain type, SUM and MEAN
// over int32 and int64 (sums wrapping at the accumulator's ends, means divided toward zero), SCATTER_ND of bool
// updates, against references written here; and the quantisation records that keep int16 and uint8 tensors out of
// the plain forms.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace TflitePlainTypeCases {
using namespace TinyTfliteTyped;

tfs::ConcatenationOptionsT alongAxis(int axis)
{
    tfs::ConcatenationOptionsT o;
    o.axis = axis;
    return o;
}

TEST(TflitePlainTypes, ConcatenationCopiesEveryPlainType)
{
    struct cTyped
    {
        tfs::TensorType type;
        std::vector<double> a, b; // a [2, 2], b [2, 1]
    };
    const cTyped typed[] = {
        {F, {1.5, -2, kInf, kNaN}, {0.25, -0.0}}, {I32, {-2147483648.0, 2147483647.0, 7, -7}, {0, 1}},
        {I64, {-9e15, 9e15, 3, -3}, {5e12, -1}},  {U8, {0, 255, 128, 7}, {1, 254}},
        {I16, {-32768, 32767, 5, -5}, {0, 1}},    {B, {1, 0, 0, 1}, {1, 1}},
    };
    for (const cTyped& t : typed) {
        const std::vector<double>& a = t.a;
        const std::vector<double>& b = t.b;
        runTypedCase({std::string("CONCATENATION columns ") + tfs::EnumNameTensorType(t.type),
                      tfs::BuiltinOperator_CONCATENATION,
                      {{t.type, {2, 2}, a}, {t.type, {2, 1}, b}},
                      {t.type, {2, 3}, {a[0], a[1], b[0], a[2], a[3], b[1]}},
                      1,
                      tfs::ActivationFunctionType_NONE,
                      typedOptions(alongAxis(-1))});
        // Three inputs along the first axis, the middle one empty.
        runTypedCase({std::string("CONCATENATION rows with an empty input ") + tfs::EnumNameTensorType(t.type),
                      tfs::BuiltinOperator_CONCATENATION,
                      {{t.type, {1, 2}, {a[0], a[1]}}, {t.type, {0, 2}, {}}, {t.type, {1, 2}, {a[2], a[3]}}},
                      {t.type, {2, 2}, a},
                      1,
                      tfs::ActivationFunctionType_NONE,
                      typedOptions(alongAxis(0))});
    }
}

// The sum of each row of a [rows, n] matrix (axis 1) as the reference accumulates it: in int64, wrapping; the mean
// divides it toward zero and keeps the output type's low bits.
std::vector<double> rowSums(const std::vector<int64_t>& x, size_t n, bool mean, bool int32Out)
{
    std::vector<double> out;
    for (size_t r = 0; r < x.size() / n; ++r) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += static_cast<uint64_t>(x[r * n + i]);
        int64_t v = static_cast<int64_t>(sum);
        if (mean)
            v /= static_cast<int64_t>(n);
        if (int32Out)
            v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        out.push_back(static_cast<double>(v));
    }
    return out;
}

TEST(TflitePlainTypes, IntegerSumAndMeanAsTheReferenceAccumulates)
{
    struct cRows
    {
        const char* label;
        tfs::TensorType type;
        std::vector<int64_t> x; // two rows
    };
    const cRows rows[] = {
        {"small", I32, {-7, 2, 4, 7, -2, -4}},
        // int32 sums pass the type's ends: SUM wraps, MEAN's int64 sum does not.
        {"past int32", I32, {2147483647, 2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1, -1}},
        {"int64", I64, {-9000000000000000, 3, 1, 5000000000000, 7, -11}},
        // 2^62 + 2^62 + 2^62 wraps the int64 sum for both.
        {"past int64", I64, {4611686018427387904, 4611686018427387904, 4611686018427387904, -5, -6, 8}},
    };
    for (const cRows& r : rows)
        for (const auto code : {tfs::BuiltinOperator_SUM, tfs::BuiltinOperator_MEAN}) {
            const bool mean = code == tfs::BuiltinOperator_MEAN;
            std::vector<double> x(r.x.begin(), r.x.end());
            tfs::ReducerOptionsT keep;
            keep.keep_dims = true;
            runTypedCase({std::string(tfs::EnumNameBuiltinOperator(code)) + " " + r.label,
                          code,
                          {{r.type, {2, 3}, x}, constantValues(I32, {1}, {1})},
                          {r.type, {2, 1}, rowSums(r.x, 3, mean, r.type == I32)},
                          1,
                          tfs::ActivationFunctionType_NONE,
                          typedOptions(keep)});
        }
    // All axes, and a negative one: the whole [2, 3] at once.
    runTypedCase({"SUM int32 of everything",
                  tfs::BuiltinOperator_SUM,
                  {{I32, {2, 3}, {1, -2, 3, -4, 5, -6}}, constantValues(I32, {2}, {0, -1})},
                  {I32, {}, {-3}}});
    runTypedCase({"MEAN int64 of everything toward zero",
                  tfs::BuiltinOperator_MEAN,
                  {{I64, {2, 3}, {1, -2, 3, -4, 5, -6}}, constantValues(I32, {2}, {0, -1})},
                  {I64, {}, {0}}});
    // A sum of nothing is 0; a mean of nothing is refused.
    runTypedCase({"SUM int64 of an empty axis",
                  tfs::BuiltinOperator_SUM,
                  {{I64, {2, 0}, {}}, constantValues(I32, {1}, {1})},
                  {I64, {2}, {0, 0}}});
    expectRefused({"MEAN int32 of an empty axis",
                   tfs::BuiltinOperator_MEAN,
                   {{I32, {2, 0}, {}}, constantValues(I32, {1}, {1})},
                   {I32, {2}, {0, 0}}});
    expectRefused({"SUM int32 into int64",
                   tfs::BuiltinOperator_SUM,
                   {{I32, {2}, {1, 2}}, constantValues(I32, {1}, {0})},
                   {I64, {}, {3}}});
}

TEST(TflitePlainTypes, ScatterNdOfBoolSetsWhereAnyUpdateIsSet)
{
    // Tuple 1 is written three times: false, true, false give true; tuple 3 once, false.
    runTypedCase({"SCATTER_ND bool",
                  tfs::BuiltinOperator_SCATTER_ND,
                  {{I32, {4, 1}, {1, 3, 1, 1}}, {B, {4}, {0, 0, 1, 0}}, constantValues(I32, {1}, {5})},
                  {B, {5}, {0, 1, 0, 0, 0}}});
    runTypedCase({"SCATTER_ND bool rows",
                  tfs::BuiltinOperator_SCATTER_ND,
                  {{I32, {2, 1}, {0, 0}}, {B, {2, 2}, {1, 0, 0, 0}}, constantValues(I32, {2}, {2, 2})},
                  {B, {2, 2}, {1, 0, 0, 0}}});
}

// One operator over graph inputs of the given types and one output, each tensor quantised by its scale and zero
// point (scale 0: none), refused at allocation with the kernel's message.
struct cQuantisedSpec
{
    tfs::TensorType type;
    float scale;
    int64_t zero;
};

void expectRefusedWith(tfs::BuiltinOperator code, const std::vector<cQuantisedSpec>& inputs,
                       const cQuantisedSpec& output, const std::string& message)
{
    SCOPED_TRACE(message);
    cModelBuilder b;
    std::vector<int> ins;
    for (size_t i = 0; i < inputs.size(); ++i) {
        ins.push_back(b.tensor("in" + std::to_string(i), inputs[i].type, {2}));
        if (inputs[i].scale > 0)
            b.quantise(ins.back(), {inputs[i].scale}, {inputs[i].zero});
    }
    const int out = b.tensor("out", output.type, {static_cast<int>(code == tfs::BuiltinOperator_ABS ? 2 : 4)});
    if (output.scale > 0)
        b.quantise(out, {output.scale}, {output.zero});
    tfs::OperatorT& op = b.op(code, ins, {out});
    if (code == tfs::BuiltinOperator_CONCATENATION)
        op.builtin_options.Set(tfs::ConcatenationOptionsT{});
    b.io(ins, {out});
    cCollectingReporter reporter;
    auto loaded = load(b.finish(), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_EQ(reporter.fAll.front(), message);
}

TEST(TflitePlainTypes, QuantisedCodesStayOutOfThePlainForms)
{
    const auto concatenation = tfs::BuiltinOperator_CONCATENATION;
    const char* uint8Scales = "CONCATENATION: uint8 inputs of the output's scale and zero point expected";
    // Quantised uint8 inputs of other records are requantised (the uint8 form); plain ones are only copied.
    expectRefusedWith(concatenation, {{I16, 0.5f, 0}, {I16, 0.5f, 3}}, {I16, 0.5f, 0},
                      "CONCATENATION: int16 inputs with zero points 0 expected");
    expectRefusedWith(concatenation, {{I16, 0.5f, 0}, {I16, 0.5f, 0}}, {I16, 0.5f, -1},
                      "CONCATENATION: int16 output with zero point 0 expected");
    expectRefusedWith(concatenation, {{U8, 0, 0}, {U8, 0, 0}}, {U8, 0.5f, 0}, uint8Scales);
    expectRefusedWith(concatenation, {{U8, 0.5f, 128}, {U8, 0, 0}}, {U8, 0.5f, 128},
                      "CONCATENATION: uint8 inputs with one scale and zero point each expected");
    // Quantised int16 ABS is the quantised form's, of zero points 0.
    expectRefusedWith(tfs::BuiltinOperator_ABS, {{I16, 0.5f, 3}}, {I16, 0.5f, 0},
                      "ABS: int16 input and output with one scale and zero point 0 expected");
}

TEST(TflitePlainTypes, QuantisedCodesOfOneRecordConcatenateAsTheyAre)
{
    // int16 of zero point 0 whatever the scales, uint8 of one scale and zero point: the codes are copied.
    struct cRecords
    {
        tfs::TensorType type;
        std::vector<float> scales; // a, c, out
        int64_t zero;
    };
    for (const cRecords& r : {cRecords{I16, {0.5f, 0.25f, 2.0f}, 0}, cRecords{U8, {0.5f, 0.5f, 0.5f}, 128}}) {
        const tfs::TensorType type = r.type;
        const std::vector<float>& scales = r.scales;
        const int64_t zero = r.zero;
        SCOPED_TRACE(tfs::EnumNameTensorType(type));
        cModelBuilder b;
        const int a = b.tensor("a", type, {2});
        const int c = b.tensor("c", type, {1});
        const int out = b.tensor("out", type, {3});
        b.quantise(a, {scales[0]}, {zero});
        b.quantise(c, {scales[1]}, {zero});
        b.quantise(out, {scales[2]}, {zero});
        b.op(tfs::BuiltinOperator_CONCATENATION, {a, c}, {out}).builtin_options.Set(tfs::ConcatenationOptionsT{});
        b.io({a, c}, {out});
        cCollectingReporter reporter;
        auto loaded = load(b.finish(), &reporter);
        ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
        tflite::Interpreter& interpreter = *loaded->interpreter;
        ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
        const auto codesCopied = [&](auto z) {
            using T = decltype(z);
            typedData<T>(interpreter.input_tensor(0))[0] = T{3};
            typedData<T>(interpreter.input_tensor(0))[1] = T{200};
            typedData<T>(interpreter.input_tensor(1))[0] = T{9};
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
            const T* y = typedData<T>(interpreter.output_tensor(0));
            EXPECT_EQ(std::vector<T>(y, y + 3), (std::vector<T>{3, 200, 9}));
        };
        if (type == I16)
            codesCopied(int16_t{});
        else
            codesCopied(uint8_t{});
    }
}
} // namespace TflitePlainTypeCases
