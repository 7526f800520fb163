// The data movement, index and shape-from-values kernels: blocks between space, depth and batch, mirror padding,
// reversals, gathers and scatters by index tuples, broadcasts, generated tensors, diagonals and complex parts, over
// each element type they take, against results written out here; what their checks refuse; index operators fail a
// run on a computed index outside its tensor.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <cstring>
#include <functional>

namespace {
using namespace TinyTfliteTyped;

// Kept out of the byType path, since one element is two float32 values. In these cases it is the
// input type of REAL and IMAG, whose outputs are F.
constexpr auto C64 = tfs::TensorType_COMPLEX64;
// The types shared by the loops over block moves, index operators and diagonals. Operators that
// take another set, for example with I16 or without U8, list their types in their own loop, so
// adding a type here affects three tests at once.
const tfs::TensorType kMoveTypes[] = {F, I32, I64, I8, U8};

// One input of the tested operator, with the way its values reach it. With both flags false it is
// a graph input that runMoveCase fills before Invoke; constant puts the bytes into the model;
// added leaves them to an ADD in the graph. moveModel and runMoveCase both look at constant before
// added, so setting both would act as constant.
struct cArg
{
    cTensorValues t;
    bool constant = false;
    bool added = false; // computed in the graph: an ADD of a constant one less and a graph input holding 1
};

// The values are unknown while tensors are allocated, so this form suits data and also indices
// whose check has to happen during the run.
cArg in(tfs::TensorType type, std::vector<int> shape, std::vector<double> values)
{
    return {{type, std::move(shape), std::move(values)}, false};
}

// The values are part of the model, so a kernel can read them as early as AllocateTensors and size
// its output or refuse them there.
cArg constant(tfs::TensorType type, std::vector<int> shape, std::vector<double> values)
{
    return {{type, std::move(shape), std::move(values)}, true};
}

// The tensor is neither a constant nor a graph input: its values exist only after the ADD has run.
// moveModel stores each value less one, so value - 1 has to fit the type as well; a 0 in an
// unsigned type would not.
cArg added(tfs::TensorType type, std::vector<int> shape, std::vector<double> values)
{
    return {{type, std::move(shape), std::move(values)}, false, true};
}

using tOptions = std::function<void(tfs::OperatorT&)>;

// Delays setting the options until moveModel has created the operator. The struct is captured by
// value, so it outlives the helper that filled it. Set gets a fresh temporary on each call because
// the captured copy is const inside the lambda, and because one case may be built more than once.
template <class T> tOptions with(T options)
{
    return [options](tfs::OperatorT& op) { op.builtin_options.Set(T(options)); };
}

// One operator with its inputs and expected output. Cases are written as positional aggregates, so
// the order of the fields matters: a case that sets a late field spells out the ones before it, as
// in {}, 1, {0.5f} for tableScales. The type and shape of want also declare the output tensor in
// moveModel, so they are needed even where no result is compared.
struct cMoveCase
{
    std::string label;
    tfs::BuiltinOperator code;
    std::vector<cArg> inputs;
    cTensorValues want; // its values empty: the run fails
    // Left empty, moveModel sets no options on the operator.
    tOptions options = {};
    // Written into the operator code; some cases depend on it, such as broadcast_to, which runs
    // here as version 2 and is refused as version 1.
    int version = 1;
    // One entry scales the whole table, several give one scale per row. The zero points that go
    // with them are all 0.
    std::vector<float> tableScales = {}; // quantises input 1 (EMBEDDING_LOOKUP's table)
    int64_t zeroPoint = 0; // when not 0: input 0 and the output quantised with scale 1 and this zero point
};

// Gives n consecutive values: count(4) is 1, 2, 3, 4. Starting at 1 keeps 0 apart from the moved
// elements, so a padded or untouched 0 in a result can't be mistaken for input data.
std::vector<double> count(size_t n, double from = 1)
{
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(from + static_cast<double>(i));
    return v;
}

// Values in the type's bytes; complex64 values come as pairs (real, imaginary).
std::vector<uint8_t> encoded(const cTensorValues& v)
{
    std::vector<uint8_t> bytes;
    // Appends the object's bytes as they lie in memory, so the buffer has the host's byte order
    // and no gaps between elements.
    const auto append = [&bytes](const auto& x) {
        const auto* p = reinterpret_cast<const uint8_t*>(&x);
        bytes.insert(bytes.end(), p, p + sizeof x);
    };
    // Has to come before byType, as one value here is half an element: shape {2} takes four values
    // and gives 16 bytes.
    if (v.type == C64) {
        for (const double x : v.values)
            append(static_cast<float>(x));
        return bytes;
    }
    // byType calls the lambda with a zero of the C++ type that matches the tensor type; its value
    // is unused and only its type picks T.
    byType(v.type, [&](auto zero) {
        using T = decltype(zero);
        // Values are held as double, so they must lie in T's range, and integers beyond 2^53 are
        // exact only if a double can hold them. The 4e18 of the oversized RANGE case can be held
        // exactly and is below 2^63.
        for (const double x : v.values)
            append(static_cast<T>(x));
    });
    return bytes;
}

// Builds a model around the one tested operator, with an ADD in front for each added input.
// graphInputs is filled in the order of c.inputs and gets one tensor for each input that isn't
// constant: the input itself, or the scalar that its ADD takes. runMoveCase walks c.inputs by the
// same rule to find its input tensors, so the two loops have to change together.
tBytes moveModel(const cMoveCase& c)
{
    cModelBuilder b;
    std::vector<int> inputs, graphInputs;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        const cArg& a = c.inputs[i];
        const std::string name = "in" + std::to_string(i);
        int index = 0;
        if (a.constant) {
            const auto bytes = encoded(a.t);
            index = b.constant(name, a.t.type, a.t.shape, bytes.data(), bytes.size());
        } else if (a.added) {
            // Splits the wanted values into a stored part and a 1 that arrives at run time: {2, 3}
            // is stored as {1, 2}, and the ADD restores {2, 3}. Because one operand is a graph
            // input, the sum can't be known before the run.
            cTensorValues less = a.t;
            for (double& v : less.values)
                v -= 1;
            const auto bytes = encoded(less);
            const int from = b.constant(name + " less one", a.t.type, a.t.shape, bytes.data(), bytes.size());
            // Shape {} makes this a scalar, which the ADD broadcasts over whatever shape the
            // stored values have.
            const int one = b.tensor(name + " one", a.t.type, {});
            graphInputs.push_back(one);
            index = b.tensor(name, a.t.type, a.t.shape);
            // Added before the tested operator, as operators run in the order they stand in the
            // model and this one computes an input of the other.
            b.op(tfs::BuiltinOperator_ADD, {from, one}, {index});
        } else {
            index = b.tensor(name, a.t.type, a.t.shape);
            graphInputs.push_back(index);
        }
        // Applies to input 1 in whichever form it comes. The zero points need one entry per scale,
        // hence the vector of the same length.
        if (i == 1 && !c.tableScales.empty())
            b.quantise(index, c.tableScales, std::vector<int64_t>(c.tableScales.size(), 0));
        inputs.push_back(index);
    }
    const int out = b.tensor("out", c.want.type, c.want.shape);
    // Input and output get the same scale and zero point, so moved values keep their stored form
    // and just the padding shows the zero point.
    if (c.zeroPoint != 0) {
        b.quantise(inputs[0], {1.0f}, {c.zeroPoint});
        b.quantise(out, {1.0f}, {c.zeroPoint});
    }
    // Comes after the loop so that the tested operator is the last one in the graph and its code
    // the last one in the model.
    tfs::OperatorT& op = b.op(c.code, inputs, {out});
    if (c.options)
        c.options(op);
    // back() is meant to be the tested operator's code; an operator added after it would get the
    // version instead.
    b.model().operator_codes.back()->version = c.version;
    b.io(graphInputs, {out});
    return b.finish();
}

// Loads the case, allocates, fills the graph inputs, runs, and compares shape and values. Load and
// allocation must succeed even for a case that expects failure, so that the error is known to come
// from Invoke. An ASSERT leaves just this function, so a loop over cases goes on with the next
// one, and the trace names the case that failed.
void runMoveCase(const cMoveCase& c)
{
    SCOPED_TRACE(c.label);
    cCollectingReporter reporter;
    auto loaded = load(moveModel(c), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    // Counts graph inputs, not entries of c.inputs: constants are skipped without advancing it,
    // which keeps it in step with graphInputs in moveModel.
    size_t next = 0;
    for (const cArg& a : c.inputs) {
        if (a.constant)
            continue;
        TfLiteTensor* t = interpreter.input_tensor(next++);
        // An added input is fed through its ADD's scalar operand, so what is written is a single 1
        // in the input's type rather than a.t.values.
        const auto bytes = a.added ? encoded({a.t.type, {}, {1}}) : encoded(a.t);
        // Checked before the copy, so a case whose shape and number of values disagree stops here
        // instead of writing past the tensor or leaving part of it unset.
        ASSERT_EQ(t->bytes, bytes.size());
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty())
            std::memcpy(t->data.raw, bytes.data(), bytes.size());
    }
    // No expected values means that Invoke has to fail and leave a message with the reporter. The
    // return keeps such a case from being recorded and its output from being read.
    if (c.want.values.empty()) {
        EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
        EXPECT_NE(reporter.fLast, "");
        return;
    }
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    recordCase(*loaded, c.label);
    // Read after Invoke on purpose: where an earlier node computes a parameter, the output gets
    // its shape and memory during the run.
    TfLiteTensor* t = interpreter.output_tensor(0);
    EXPECT_EQ(std::vector<int>(t->dims->data, t->dims->data + t->dims->size), c.want.shape);
    // An ASSERT, where the shape check above it is an EXPECT, because the loop below reads as many
    // elements as want has values and must not run past the tensor.
    ASSERT_EQ(t->bytes, c.want.values.size() * tflite::elementSize(t->type));
    byType(c.want.type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t k = 0; k < c.want.values.size(); ++k) {
            const double got = static_cast<double>(typedData<T>(t)[k]);
            // Floating-point results may differ by 1e-5, scaled by the expected value once that
            // exceeds 1: 0.5 allows 0.00001 and 508 allows 0.00508. Integer and bool results must
            // match exactly.
            if (std::is_floating_point_v<T>)
                EXPECT_NEAR(got, c.want.values[k], 1e-5 * std::max(1.0, std::fabs(c.want.values[k])))
                    << "element " << k;
            else
                EXPECT_EQ(got, c.want.values[k]) << "element " << k;
        }
    });
}

// Passes if loading or allocation fails, whichever comes first, and never calls Invoke.
// want.values isn't read here, so the {0} in the refused cases is just a filler, while the shape
// and type of want still declare the output.
void expectMoveRefused(const cMoveCase& c)
{
    SCOPED_TRACE(c.label);
    cCollectingReporter reporter;
    auto loaded = load(moveModel(c), &reporter);
    // The order matters: when loading has failed, the || stops before the interpreter is used.
    const bool refused = loaded->status != kTfLiteOk || loaded->interpreter->AllocateTensors() != kTfLiteOk;
    EXPECT_TRUE(refused);
    // A refusal without a reported message counts as a failure too.
    EXPECT_NE(reporter.fLast, "");
}

// Adds the type's name, so that cases built in a loop over types have distinct labels in failure
// traces and in what recordCase gets.
std::string named(const std::string& label, tfs::TensorType type)
{
    return label + " " + tfs::EnumNameTensorType(type);
}

tOptions depthToSpace(int block)
{
    tfs::DepthToSpaceOptionsT o;
    o.block_size = block;
    return with(o);
}

tOptions spaceToDepth(int block)
{
    tfs::SpaceToDepthOptionsT o;
    o.block_size = block;
    return with(o);
}

tOptions mirror(tfs::MirrorPadMode mode)
{
    tfs::MirrorPadOptionsT o;
    o.mode = mode;
    return with(o);
}

// The dimension to reverse comes first, the one that picks a length second: sequence(1, 0)
// reverses within each row of a matrix, using one length per row.
tOptions sequence(int seqDim, int batchDim)
{
    tfs::ReverseSequenceOptionsT o;
    o.seq_dim = seqDim;
    o.batch_dim = batchDim;
    return with(o);
}

// Pairs each move with its inverse on the same numbers, so a mistake in element order shows in
// both directions.
TEST(TfliteDataMovement, BlocksMoveBetweenSpaceDepthAndBatch)
{
    for (const tfs::TensorType t : kMoveTypes) {
        // With block 2, the depth values 1 to 4 of the first pixel become the square 1 2 over 3 4,
        // and 5 to 8 the square beside it, giving rows 1 2 5 6 and 3 4 7 8. For space_to_batch_nd
        // padded after, the rows are 1 2 3 0 and 4 5 6 0; each output batch takes one position of
        // the 2 by 2 block: 1 3, then 2 0, then 4 6, then 5 0. Padding before puts a row of zeros
        // first, and the matching crop drops the two 9s.
        const cMoveCase cases[] = {
            {named("depth_to_space", t),
             tfs::BuiltinOperator_DEPTH_TO_SPACE,
             {in(t, {1, 1, 2, 4}, count(8))},
             {t, {1, 2, 4, 1}, {1, 2, 5, 6, 3, 4, 7, 8}},
             depthToSpace(2)},
            {named("depth_to_space, two channels out", t),
             tfs::BuiltinOperator_DEPTH_TO_SPACE,
             {in(t, {1, 1, 1, 8}, count(8))},
             {t, {1, 2, 2, 2}, count(8)},
             depthToSpace(2)},
            {named("space_to_depth", t),
             tfs::BuiltinOperator_SPACE_TO_DEPTH,
             {in(t, {1, 2, 4, 1}, count(8))},
             {t, {1, 1, 2, 4}, {1, 2, 5, 6, 3, 4, 7, 8}},
             spaceToDepth(2)},
            {named("space_to_batch_nd, padded after", t),
             tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
             {in(t, {1, 2, 3, 1}, count(6)), constant(I32, {2}, {2, 2}), constant(I32, {2, 2}, {0, 0, 0, 1})},
             {t, {4, 1, 2, 1}, {1, 3, 2, 0, 4, 6, 5, 0}}},
            {named("space_to_batch_nd, padded before", t),
             tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
             {in(t, {1, 1, 2, 1}, {1, 2}), constant(I32, {2}, {2, 1}), constant(I32, {2, 2}, {1, 0, 0, 0})},
             {t, {2, 1, 2, 1}, {0, 0, 1, 2}}},
            {named("space_to_batch_nd, rank 3", t),
             tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
             {in(t, {2, 4, 1}, count(8)), constant(I32, {1}, {2}), constant(I32, {1, 2}, {0, 0})},
             {t, {4, 2, 1}, {1, 3, 5, 7, 2, 4, 6, 8}}},
            {named("batch_to_space_nd, cropped after", t),
             tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
             {in(t, {4, 1, 2, 1}, {1, 3, 2, 0, 4, 6, 5, 0}), constant(I32, {2}, {2, 2}),
              constant(I32, {2, 2}, {0, 0, 0, 1})},
             {t, {1, 2, 3, 1}, count(6)}},
            {named("batch_to_space_nd, cropped before", t),
             tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
             {in(t, {2, 1, 2, 1}, {9, 9, 1, 2}), constant(I32, {2}, {2, 1}), constant(I32, {2, 2}, {1, 0, 0, 0})},
             {t, {1, 1, 2, 1}, {1, 2}}},
            {named("batch_to_space_nd, rank 3", t),
             tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
             {in(t, {4, 2, 1}, {1, 3, 5, 7, 2, 4, 6, 8}), constant(I32, {1}, {2}), constant(I32, {1, 2}, {0, 0})},
             {t, {2, 4, 1}, count(8)}},
        };
        for (const cMoveCase& c : cases)
            runMoveCase(c);
    }
    // Quantised tensors pad with the output's zero point.
    runMoveCase({"space_to_batch_nd pads int8 with the zero point",
                 tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
                 {in(I8, {1, 1, 1, 1}, {7}), constant(I32, {2}, {1, 2}), constant(I32, {2, 2}, {0, 0, 0, 1})},
                 {I8, {2, 1, 1, 1}, {7, -5}},
                 {},
                 1,
                 {},
                 -5});
    // The pad stands before the 7 this time: the row 128 7 is split by a block of width 2 into
    // batch 0 with 128 and batch 1 with 7.
    runMoveCase({"space_to_batch_nd pads uint8 with the zero point",
                 tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
                 {in(U8, {1, 1, 1, 1}, {7}), constant(I32, {2}, {1, 2}), constant(I32, {2, 2}, {0, 0, 1, 0})},
                 {U8, {2, 1, 1, 1}, {128, 7}},
                 {},
                 1,
                 {},
                 128});
    // int16 is taken by the batch pair only.
    runMoveCase({"space_to_batch_nd INT16",
                 tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
                 {in(I16, {1, 2, 2, 1}, {-32768, 2, 3, 32767}), constant(I32, {2}, {2, 2}),
                  constant(I32, {2, 2}, {0, 0, 0, 0})},
                 {I16, {4, 1, 1, 1}, {-32768, 2, 3, 32767}}});
}

TEST(TfliteDataMovement, MirrorPadReflectsOrRepeatsTheEdge)
{
    for (const tfs::TensorType t : {F, I32, I64, I16, I8, U8}) {
        // Reflect leaves the edge element out of the mirror: 1 2 3 padded by 2 on both sides gives
        // 3 2 1 2 3 2 1, and the rows come out in the order 1, 0, 1, 0. Symmetric repeats the
        // edge: padded by 2 and 3 it gives 2 1 1 2 3 3 2 1, with rows 0, 0, 1, 1. The second case
        // also gives its paddings as int64.
        const cMoveCase cases[] = {
            {named("mirror_pad reflect", t),
             tfs::BuiltinOperator_MIRROR_PAD,
             {in(t, {2, 3}, count(6)), constant(I32, {2, 2}, {1, 1, 2, 2})},
             {t, {4, 7}, {6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1}},
             mirror(tfs::MirrorPadMode_REFLECT)},
            {named("mirror_pad symmetric", t),
             tfs::BuiltinOperator_MIRROR_PAD,
             {in(t, {2, 3}, count(6)), constant(I64, {2, 2}, {1, 1, 2, 3})},
             {t, {4, 8}, {2, 1, 1, 2, 3, 3, 2, 1, 2, 1, 1, 2, 3, 3, 2, 1,
                          5, 4, 4, 5, 6, 6, 5, 4, 5, 4, 4, 5, 6, 6, 5, 4}},
             mirror(tfs::MirrorPadMode_SYMMETRIC)},
        };
        for (const cMoveCase& c : cases)
            runMoveCase(c);
    }
}

TEST(TfliteDataMovement, ReversalsAlongAxesAndPerSequence)
{
    for (const tfs::TensorType t : {F, I32, I64, I16, I8, U8}) {
        // Axis -2 of a rank 2 tensor is axis 0, so whole rows swap. The last case feeds the axis
        // as a graph input; that works without resizing, because reversing never changes the
        // shape.
        const cMoveCase cases[] = {
            {named("reverse_v2 inner axis", t),
             tfs::BuiltinOperator_REVERSE_V2,
             {in(t, {2, 3}, count(6)), constant(I32, {1}, {1})},
             {t, {2, 3}, {3, 2, 1, 6, 5, 4}}},
            {named("reverse_v2 outer axis counted from the end", t),
             tfs::BuiltinOperator_REVERSE_V2,
             {in(t, {2, 3}, count(6)), constant(I32, {1}, {-2})},
             {t, {2, 3}, {4, 5, 6, 1, 2, 3}}},
            {named("reverse_v2 axis given while running", t),
             tfs::BuiltinOperator_REVERSE_V2,
             {in(t, {3, 1}, count(3)), in(I32, {1}, {0})},
             {t, {3, 1}, {3, 2, 1}}},
        };
        for (const cMoveCase& c : cases)
            runMoveCase(c);
    }
    // REVERSE_SEQUENCE takes no int8.
    for (const tfs::TensorType t : {F, I32, I64, I16, U8}) {
        // Lengths 3 and 1 turn row 1 2 3 4 into 3 2 1 4 and leave the second row as it is. Along
        // columns, lengths 2 and 3 turn column 1 3 5 into 3 1 5 and column 2 4 6 into 6 4 2, which
        // read by rows is 3 6, 1 4, 5 2. Elements past a length stay in place.
        const cMoveCase cases[] = {
            {named("reverse_sequence along rows", t),
             tfs::BuiltinOperator_REVERSE_SEQUENCE,
             {in(t, {2, 4}, count(8)), in(I32, {2}, {3, 1})},
             {t, {2, 4}, {3, 2, 1, 4, 5, 6, 7, 8}},
             sequence(1, 0)},
            {named("reverse_sequence along columns", t),
             tfs::BuiltinOperator_REVERSE_SEQUENCE,
             {in(t, {3, 2}, count(6)), constant(I64, {2}, {2, 3})},
             {t, {3, 2}, {3, 6, 1, 4, 5, 2}},
             sequence(0, 1)},
        };
        for (const cMoveCase& c : cases)
            runMoveCase(c);
    }
    // Reversing both axes of a matrix reverses its elements in row order, so the result is simply
    // 6 down to 1.
    runMoveCase({"reverse_v2 two axes",
                 tfs::BuiltinOperator_REVERSE_V2,
                 {in(F, {2, 3}, count(6)), constant(I32, {2}, {0, 1})},
                 {F, {2, 3}, {6, 5, 4, 3, 2, 1}}});
    runMoveCase({"reverse_v2 BOOL",
                 tfs::BuiltinOperator_REVERSE_V2,
                 {in(B, {3}, {1, 0, 0}), constant(I32, {1}, {0})},
                 {B, {3}, {0, 0, 1}}});
}

TEST(TfliteDataMovement, IndexOperatorsPickAndPlaceSlices)
{
    for (const tfs::TensorType t : kMoveTypes) {
        // The last dimension of the indices is the length of a tuple. Tuples as long as the rank
        // pick elements: (1, 0) and (0, 1) in 1 2 over 3 4 give 3 and 2. Shorter ones pick slices:
        // (1, 1) in a 2 by 2 by 2 tensor gives 7 8. In scatter_nd index 1 occurs twice, so 10 and
        // 30 add up to 40. sparse_to_dense fills the rest with its last input, and a scalar value
        // is written at each index.
        const cMoveCase cases[] = {
            {named("gather_nd elements", t),
             tfs::BuiltinOperator_GATHER_ND,
             {in(t, {2, 2}, count(4)), in(I32, {2, 2}, {1, 0, 0, 1})},
             {t, {2}, {3, 2}}},
            {named("gather_nd rows by int64 indices", t),
             tfs::BuiltinOperator_GATHER_ND,
             {in(t, {2, 2}, count(4)), in(I64, {3, 1}, {1, 0, 1})},
             {t, {3, 2}, {3, 4, 1, 2, 3, 4}}},
            {named("gather_nd batches of tuples", t),
             tfs::BuiltinOperator_GATHER_ND,
             {in(t, {2, 2, 2}, count(8)), in(I32, {2, 1, 2}, {1, 1, 0, 1})},
             {t, {2, 1, 2}, {7, 8, 3, 4}}},
            {named("scatter_nd repeated indices add", t),
             tfs::BuiltinOperator_SCATTER_ND,
             {in(I32, {3, 1}, {1, 3, 1}), in(t, {3}, {10, 20, 30}), constant(I32, {1}, {5})},
             {t, {5}, {0, 40, 0, 20, 0}}},
            {named("scatter_nd rows", t),
             tfs::BuiltinOperator_SCATTER_ND,
             {in(I32, {1, 1}, {1}), in(t, {1, 2}, {7, 8}), constant(I32, {2}, {2, 2})},
             {t, {2, 2}, {0, 0, 7, 8}}},
            {named("sparse_to_dense tuples", t),
             tfs::BuiltinOperator_SPARSE_TO_DENSE,
             {in(I32, {2, 2}, {0, 1, 1, 2}), constant(I32, {2}, {2, 3}), in(t, {2}, {5, 6}), in(t, {}, {9})},
             {t, {2, 3}, {9, 5, 9, 9, 9, 6}}},
            {named("sparse_to_dense one value", t),
             tfs::BuiltinOperator_SPARSE_TO_DENSE,
             {in(I32, {2}, {0, 2}), constant(I32, {1}, {4}), in(t, {}, {7}), in(t, {}, {0})},
             {t, {4}, {7, 0, 7, 0}}},
        };
        for (const cMoveCase& c : cases)
            runMoveCase(c);
    }
    // DYNAMIC_UPDATE_SLICE takes no uint8.
    for (const tfs::TensorType t : {F, I32, I64, I16, I8}) {
        // A start is moved so that the update fits: for a 2 by 2 update in a 3 by 3 operand it can
        // be 0 or 1, so {2, -5} acts as {1, 0} and 10 11 lands at the start of row 1.
        const cMoveCase cases[] = {
            {named("dynamic_update_slice", t),
             tfs::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
             {in(t, {3, 3}, count(9)), in(t, {2, 2}, {10, 11, 12, 13}), in(I32, {2}, {1, 1})},
             {t, {3, 3}, {1, 2, 3, 4, 10, 11, 7, 12, 13}}},
            {named("dynamic_update_slice clamps its start", t),
             tfs::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
             {in(t, {3, 3}, count(9)), in(t, {2, 2}, {10, 11, 12, 13}), in(I32, {2}, {2, -5})},
             {t, {3, 3}, {1, 2, 3, 10, 11, 6, 12, 13, 9}}},
        };
        for (const cMoveCase& c : cases)
            runMoveCase(c);
    }
    // The start 9 is clamped to 1, the last place where two elements fit into three.
    runMoveCase({"dynamic_update_slice BOOL, int64 starts",
                 tfs::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
                 {in(B, {3}, {0, 0, 0}), in(B, {2}, {1, 1}), in(I64, {1}, {9})},
                 {B, {3}, {0, 1, 1}}});
    // The ids may repeat and come in any order: 2, 0, 2 copies row 5 6, then 1 2, then 5 6 again.
    for (const tfs::TensorType t : {F, I8, U8})
        runMoveCase({named("embedding_lookup", t),
                     tfs::BuiltinOperator_EMBEDDING_LOOKUP,
                     {in(I32, {3}, {2, 0, 2}), in(t, {3, 2}, count(6))},
                     {t, {3, 2}, {5, 6, 1, 2, 5, 6}}});
    runMoveCase({"gather_nd int16 indices",
                 tfs::BuiltinOperator_GATHER_ND,
                 {in(F, {3}, count(3)), in(I16, {2, 1}, {2, 0})},
                 {F, {2}, {3, 1}}});
    // A scalar index stands for one position in a one-dimensional output, here element 2.
    runMoveCase({"sparse_to_dense a scalar index",
                 tfs::BuiltinOperator_SPARSE_TO_DENSE,
                 {in(I32, {}, {2}), constant(I32, {1}, {3}), in(F, {}, {5}), in(F, {}, {0})},
                 {F, {3}, {0, 0, 5}}});
    // A uint8 table is read as signed bytes, its zero point ignored, as the reference reads it.
    runMoveCase({"embedding_lookup hybrid uint8",
                 tfs::BuiltinOperator_EMBEDDING_LOOKUP,
                 {in(I32, {2}, {1, 0}), constant(U8, {2, 2}, {1, 255, 128, 0})},
                 {F, {2, 2}, {-64, 0, 0.5, -0.5}},
                 {},
                 1,
                 {0.5f}});
    // The single scale serves each row: row 2 holds 2 and 3, which times 0.5 gives 1 and 1.5.
    runMoveCase({"embedding_lookup hybrid int8, one scale",
                 tfs::BuiltinOperator_EMBEDDING_LOOKUP,
                 {in(I32, {2}, {2, 0}), constant(I8, {3, 2}, {-2, -1, 0, 1, 2, 3})},
                 {F, {2, 2}, {1, 1.5, -1, -0.5}},
                 {},
                 1,
                 {0.5f}});
    // Each row uses its own scale, picked by the row's id and not by its place in the output: row
    // 2 comes out first, with -128 and 127 times 4, and row 0 second, with -2 and -1 times 0.25.
    runMoveCase({"embedding_lookup hybrid int8, a scale per row",
                 tfs::BuiltinOperator_EMBEDDING_LOOKUP,
                 {in(I32, {2}, {2, 0}), constant(I8, {3, 2}, {-2, -1, 0, 1, -128, 127})},
                 {F, {2, 2}, {-512, 508, -0.5, -0.25}},
                 {},
                 3,
                 {0.25f, 2.0f, 4.0f}});
}

// The bad values come in as graph inputs, so allocation can't see them and the kernel has to
// notice them while it runs. The empty want.values tell runMoveCase to expect that.
TEST(TfliteDataMovement, ComputedIndicesOutsideTheirTensorFailTheRun)
{
    // Several cases sit right on the limit, such as index 5 in a size of 5. Coordinates must be
    // checked one by one, not as a flat offset: (0, 2) in a 2 by 2 tensor has offset 2, which is
    // inside its four elements although the column is not. For broadcast_args, 2 and 3 clash
    // because they differ and neither is 1.
    const cMoveCase cases[] = {
        {"gather_nd past the end",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {2, 2}, count(4)), in(I32, {1, 2}, {0, 2})},
         {F, {1}, {}}},
        // Coordinates are checked four at a time, then one by one: a bad one among the first four and the last.
        {"gather_nd negative among four",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {4}, count(4)), in(I32, {5, 1}, {0, 1, -1, 2, 3})},
         {F, {5}, {}}},
        {"gather_nd past the end in the last tuple",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {4}, count(4)), in(I64, {5, 1}, {0, 1, 2, 3, 4})},
         {F, {5}, {}}},
        {"gather_nd pairs, past the end in the last",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {2, 2}, count(4)), in(I16, {3, 2}, {0, 0, 1, 1, 0, 2})},
         {F, {3}, {}}},
        {"gather_nd negative",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {2}, count(2)), in(I32, {1, 1}, {-1})},
         {F, {1}, {}}},
        {"scatter_nd past the end",
         tfs::BuiltinOperator_SCATTER_ND,
         {in(I32, {1, 1}, {5}), in(F, {1}, {1}), constant(I32, {1}, {5})},
         {F, {5}, {}}},
        {"sparse_to_dense int64 indices past the end",
         tfs::BuiltinOperator_SPARSE_TO_DENSE,
         {in(I64, {1}, {2}), constant(I64, {1}, {2}), in(F, {}, {1}), in(F, {}, {0})},
         {F, {2}, {}}},
        {"sparse_to_dense negative",
         tfs::BuiltinOperator_SPARSE_TO_DENSE,
         {in(I32, {1, 2}, {0, -1}), constant(I32, {2}, {2, 2}), in(F, {1}, {1}), in(F, {}, {0})},
         {F, {2, 2}, {}}},
        {"embedding_lookup past the table",
         tfs::BuiltinOperator_EMBEDDING_LOOKUP,
         {in(I32, {1}, {3}), in(F, {3, 1}, count(3))},
         {F, {1, 1}, {}}},
        {"reverse_sequence longer than the sequence",
         tfs::BuiltinOperator_REVERSE_SEQUENCE,
         {in(F, {1, 2}, count(2)), in(I32, {1}, {3})},
         {F, {1, 2}, {}},
         sequence(1, 0)},
        {"reverse_v2 axis outside the rank",
         tfs::BuiltinOperator_REVERSE_V2,
         {in(F, {2}, count(2)), in(I32, {1}, {1})},
         {F, {2}, {}}},
        {"broadcast_args of shapes that do not broadcast",
         tfs::BuiltinOperator_BROADCAST_ARGS,
         {in(I32, {1}, {2}), in(I32, {1}, {3})},
         {I32, {1}, {}}},
    };
    for (const cMoveCase& c : cases)
        runMoveCase(c);
}

TEST(TfliteDataMovement, ShapesGivenAsValues)
{
    for (const tfs::TensorType t : {F, I32, I64, I16, I8, U8, B}) {
        // Bool tensors hold 0 or 1, so 7 is replaced by 1 there.
        const double one = t == B ? 1 : 7;
        if (t != U8) // FILL takes no uint8
            runMoveCase({named("fill", t),
                         tfs::BuiltinOperator_FILL,
                         {constant(I32, {2}, {2, 3}), in(t, {}, {one})},
                         {t, {2, 3}, std::vector<double>(6, one)}});
        // Shape {2, 1} lines up with the last two dimensions of {2, 2, 2}: each value is doubled
        // along the last one, and the result is repeated for the new first one.
        runMoveCase({named("broadcast_to", t),
                     tfs::BuiltinOperator_BROADCAST_TO,
                     {in(t, {2, 1}, {one, 0}), constant(I64, {3}, {2, 2, 2})},
                     {t, {2, 2, 2}, {one, one, 0, 0, one, one, 0, 0}},
                     {},
                     2});
    }
    for (const tfs::TensorType t : {I32, I64}) {
        // Shapes align at their ends: 2 1 3 against 4 1 gives 3 with 1, then 1 with 4, and the 2
        // alone, so 2 4 3.
        runMoveCase({named("broadcast_args", t),
                     tfs::BuiltinOperator_BROADCAST_ARGS,
                     {in(t, {3}, {2, 1, 3}), in(t, {2}, {4, 1})},
                     {t, {3}, {2, 4, 3}}});
        // The limit itself is left out: 9 divided by 3 is three elements, and 10 isn't among them.
        runMoveCase({named("range up", t),
                     tfs::BuiltinOperator_RANGE,
                     {constant(t, {}, {1}), constant(t, {}, {10}), constant(t, {}, {3})},
                     {t, {3}, {1, 4, 7}}});
        // With a negative delta the sequence runs down, and the limit 1 is left out in the same
        // way.
        runMoveCase({named("range down", t),
                     tfs::BuiltinOperator_RANGE,
                     {constant(t, {}, {10}), constant(t, {}, {1}), constant(t, {}, {-3})},
                     {t, {3}, {10, 7, 4}}});
    }
    runMoveCase({"range float32",
                 tfs::BuiltinOperator_RANGE,
                 {constant(F, {}, {0}), constant(F, {}, {1}), constant(F, {}, {0.25})},
                 {F, {4}, {0, 0.25, 0.5, 0.75}}});
    // Limit minus start is 4294967295, which doesn't fit into int32, so the count has to be worked
    // out in a wider type. Divided by the delta it is a little over 2 and rounds up to 3 elements,
    // the last one short of the limit by 1.
    runMoveCase(
        {"range int32 to the type's ends",
         tfs::BuiltinOperator_RANGE,
         {constant(I32, {}, {-2147483648.0}), constant(I32, {}, {2147483647.0}), constant(I32, {}, {2147483647.0})},
         {I32, {3}, {-2147483648.0, -1, 2147483646.0}}});
    for (const tfs::TensorType t : {F, I32, I64})
        runMoveCase({named("zeros_like", t),
                     tfs::BuiltinOperator_ZEROS_LIKE,
                     {in(t, {2, 2}, count(4))},
                     {t, {2, 2}, {0, 0, 0, 0}}});
    runMoveCase({"rank", tfs::BuiltinOperator_RANK, {in(F, {2, 3, 1}, count(6))}, {I32, {}, {3}}});
    // A scalar has no dimensions, so its rank is 0; the output is itself a scalar.
    runMoveCase({"rank of a scalar", tfs::BuiltinOperator_RANK, {in(I8, {}, {1})}, {I32, {}, {0}}});
}

// Parameters an earlier node computes: the output is sized when the node runs, its elements those of the constant
// form. The labels end in ", computed", the oracle's mark for a dynamic output.
TEST(TfliteDataMovement, ParametersAnEarlierNodeComputesSizeTheOutputWhenItRuns)
{
    // The expected values repeat those of the constant forms in the other tests. Operators with
    // two parameters also appear with just one of them computed, since a single unknown is enough
    // to put off sizing the output until the run.
    const cMoveCase cases[] = {
        {"mirror_pad reflect, computed",
         tfs::BuiltinOperator_MIRROR_PAD,
         {in(F, {2, 3}, count(6)), added(I32, {2, 2}, {1, 1, 2, 2})},
         {F, {4, 7}, {6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1}},
         mirror(tfs::MirrorPadMode_REFLECT)},
        {"mirror_pad symmetric, computed",
         tfs::BuiltinOperator_MIRROR_PAD,
         {in(I8, {2, 3}, count(6)), added(I32, {2, 2}, {1, 1, 2, 3})},
         {I8, {4, 8}, {2, 1, 1, 2, 3, 3, 2, 1, 2, 1, 1, 2, 3, 3, 2, 1, 5, 4, 4, 5, 6, 6, 5, 4, 5, 4, 4, 5, 6, 6, 5, 4}},
         mirror(tfs::MirrorPadMode_SYMMETRIC)},
        {"space_to_batch_nd block and paddings, computed",
         tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
         {in(F, {1, 2, 3, 1}, count(6)), added(I32, {2}, {2, 2}), added(I32, {2, 2}, {0, 0, 0, 1})},
         {F, {4, 1, 2, 1}, {1, 3, 2, 0, 4, 6, 5, 0}}},
        {"space_to_batch_nd paddings only, computed",
         tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
         {in(I32, {1, 1, 2, 1}, {1, 2}), constant(I32, {2}, {2, 1}), added(I32, {2, 2}, {1, 0, 0, 0})},
         {I32, {2, 1, 2, 1}, {0, 0, 1, 2}}},
        {"batch_to_space_nd block and crops, computed",
         tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
         {in(F, {2, 1, 2, 1}, {9, 9, 1, 2}), added(I32, {2}, {2, 1}), added(I32, {2, 2}, {1, 0, 0, 0})},
         {F, {1, 1, 2, 1}, {1, 2}}},
        {"batch_to_space_nd block only, computed",
         tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
         {in(F, {4, 2, 1}, {1, 3, 5, 7, 2, 4, 6, 8}), added(I32, {1}, {2}), constant(I32, {1, 2}, {0, 0})},
         {F, {2, 4, 1}, count(8)}},
        {"broadcast_to, computed",
         tfs::BuiltinOperator_BROADCAST_TO,
         {in(F, {2, 1}, {7, 0}), added(I32, {3}, {2, 2, 2})},
         {F, {2, 2, 2}, {7, 7, 0, 0, 7, 7, 0, 0}},
         {},
         2},
        {"fill, computed",
         tfs::BuiltinOperator_FILL,
         {added(I32, {2}, {2, 3}), in(I32, {}, {7})},
         {I32, {2, 3}, {7, 7, 7, 7, 7, 7}}},
        {"range int32 limit, computed",
         tfs::BuiltinOperator_RANGE,
         {constant(I32, {}, {1}), added(I32, {}, {10}), constant(I32, {}, {3})},
         {I32, {3}, {1, 4, 7}}},
        {"range float32 start and delta, computed",
         tfs::BuiltinOperator_RANGE,
         {added(F, {}, {0}), constant(F, {}, {1}), added(F, {}, {0.25})},
         {F, {4}, {0, 0.25, 0.5, 0.75}}},
        {"scatter_nd, computed",
         tfs::BuiltinOperator_SCATTER_ND,
         {in(I32, {3, 1}, {1, 3, 1}), in(F, {3}, {10, 20, 30}), added(I32, {1}, {5})},
         {F, {5}, {0, 40, 0, 20, 0}}},
        {"sparse_to_dense, computed",
         tfs::BuiltinOperator_SPARSE_TO_DENSE,
         {in(I32, {2, 2}, {0, 1, 1, 2}), added(I32, {2}, {2, 3}), in(F, {2}, {5, 6}), in(F, {}, {9})},
         {F, {2, 3}, {9, 5, 9, 9, 9, 6}}},
    };
    for (const cMoveCase& c : cases)
        runMoveCase(c);
}

TEST(TfliteDataMovement, DiagonalsAndComplexParts)
{
    for (const tfs::TensorType t : kMoveTypes) {
        // The last dimension becomes a square: row 1 2 turns into 1 0 over 0 2.
        runMoveCase({named("matrix_diag", t),
                     tfs::BuiltinOperator_MATRIX_DIAG,
                     {in(t, {2, 2}, count(4))},
                     {t, {2, 2, 2}, {1, 0, 0, 2, 3, 0, 0, 4}}});
        // The diagonal is as long as the smaller of the two matrix dimensions, here 2, so the
        // third column keeps its values.
        runMoveCase({named("matrix_set_diag, wide", t),
                     tfs::BuiltinOperator_MATRIX_SET_DIAG,
                     {in(t, {2, 3}, count(6)), in(t, {2}, {10, 20})},
                     {t, {2, 3}, {10, 2, 3, 4, 20, 6}}});
        // One diagonal per batch; the third row of each matrix lies past the diagonal and stays 5
        // 6 and 11 12.
        runMoveCase({named("matrix_set_diag, tall, batched", t),
                     tfs::BuiltinOperator_MATRIX_SET_DIAG,
                     {in(t, {2, 3, 2}, count(12)), in(t, {2, 2}, {30, 40, 50, 60})},
                     {t, {2, 3, 2}, {30, 2, 3, 40, 5, 6, 50, 8, 9, 60, 11, 12}}});
    }
    // The four values are two numbers, 1 + 2i and 3 - 4i; this case takes the first of each pair
    // and the next one the second.
    runMoveCase({"real", tfs::BuiltinOperator_REAL, {in(C64, {2}, {1, 2, 3, -4})}, {F, {2}, {1, 3}}});
    runMoveCase({"imag", tfs::BuiltinOperator_IMAG, {in(C64, {2}, {1, 2, 3, -4})}, {F, {2}, {2, -4}}});
}

// What is wrong here can be told before the run: it lies in options, types, shapes, versions or
// constant parameters. The same bad value in a graph input would surface in Invoke instead and
// belongs with the failing runs above.
TEST(TfliteDataMovement, OptionsShapesTypesAndComputedSizesAreRefused)
{
    // Many cases miss a limit by the smallest step. A reflect pad can be at most one less than the
    // dimension, so 3 on a length of 3 is refused, while symmetric allows 3 and refuses 4. The
    // crops 2 and 1 exceed the image height of 1 times 2. Axes 1 and -1 name the same axis in rank
    // 2. A 2 by 3 matrix has a diagonal of 2, so 3 values are refused.
    const cMoveCase cases[] = {
        {"depth_to_space block 0",
         tfs::BuiltinOperator_DEPTH_TO_SPACE,
         {in(F, {1, 1, 1, 4}, count(4))},
         {F, {1, 1, 1, 4}, {0}},
         depthToSpace(0)},
        {"depth_to_space depth not a multiple of the block",
         tfs::BuiltinOperator_DEPTH_TO_SPACE,
         {in(F, {1, 1, 1, 6}, count(6))},
         {F, {1, 1, 1, 6}, {0}},
         depthToSpace(2)},
        {"depth_to_space of bool",
         tfs::BuiltinOperator_DEPTH_TO_SPACE,
         {in(B, {1, 1, 1, 4}, {0, 1, 0, 1})},
         {B, {1, 2, 2, 1}, {0}},
         depthToSpace(2)},
        {"space_to_depth width not a multiple of the block",
         tfs::BuiltinOperator_SPACE_TO_DEPTH,
         {in(F, {1, 2, 3, 1}, count(6))},
         {F, {1, 1, 1, 6}, {0}},
         spaceToDepth(2)},
        {"space_to_batch_nd padded size not a multiple of the block",
         tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
         {in(F, {1, 3, 2, 1}, count(6)), constant(I32, {2}, {2, 2}), constant(I32, {2, 2}, {0, 0, 0, 0})},
         {F, {4, 1, 1, 1}, {0}}},
        {"space_to_batch_nd block 0",
         tfs::BuiltinOperator_SPACE_TO_BATCH_ND,
         {in(F, {1, 2, 2, 1}, count(4)), constant(I32, {2}, {0, 2}), constant(I32, {2, 2}, {0, 0, 0, 0})},
         {F, {4, 1, 1, 1}, {0}}},
        {"batch_to_space_nd crops past the image",
         tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
         {in(F, {4, 1, 1, 1}, count(4)), constant(I32, {2}, {2, 2}), constant(I32, {2, 2}, {2, 1, 0, 0})},
         {F, {1, 1, 2, 1}, {0}}},
        {"batch_to_space_nd batch not a multiple of the blocks",
         tfs::BuiltinOperator_BATCH_TO_SPACE_ND,
         {in(F, {3, 1, 1, 1}, count(3)), constant(I32, {2}, {2, 1}), constant(I32, {2, 2}, {0, 0, 0, 0})},
         {F, {1, 2, 1, 1}, {0}}},
        {"mirror_pad reflect as long as the dimension",
         tfs::BuiltinOperator_MIRROR_PAD,
         {in(F, {3}, count(3)), constant(I32, {1, 2}, {3, 0})},
         {F, {6}, {0}},
         mirror(tfs::MirrorPadMode_REFLECT)},
        {"mirror_pad symmetric past the dimension",
         tfs::BuiltinOperator_MIRROR_PAD,
         {in(F, {3}, count(3)), constant(I32, {1, 2}, {0, 4})},
         {F, {7}, {0}},
         mirror(tfs::MirrorPadMode_SYMMETRIC)},
        {"reverse_v2 the same axis twice",
         tfs::BuiltinOperator_REVERSE_V2,
         {in(F, {2, 2}, count(4)), constant(I32, {2}, {1, -1})},
         {F, {2, 2}, {0}}},
        {"reverse_sequence on its batch dimension",
         tfs::BuiltinOperator_REVERSE_SEQUENCE,
         {in(F, {2, 2}, count(4)), in(I32, {2}, {1, 1})},
         {F, {2, 2}, {0}},
         sequence(1, 1)},
        {"reverse_sequence of int8",
         tfs::BuiltinOperator_REVERSE_SEQUENCE,
         {in(I8, {2, 2}, count(4)), in(I32, {2}, {1, 1})},
         {I8, {2, 2}, {0}},
         sequence(1, 0)},
        {"reverse_sequence lengths not one per batch",
         tfs::BuiltinOperator_REVERSE_SEQUENCE,
         {in(F, {2, 2}, count(4)), in(I32, {3}, {1, 1, 1})},
         {F, {2, 2}, {0}},
         sequence(1, 0)},
        {"gather_nd tuples longer than the rank",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {2}, count(2)), in(I32, {1, 2}, {0, 0})},
         {F, {1}, {0}}},
        {"gather_nd of uint32",
         tfs::BuiltinOperator_GATHER_ND,
         {in(tfs::TensorType_UINT32, {2}, {0, 1}), in(I32, {1, 1}, {0})},
         {tfs::TensorType_UINT32, {1}, {0}}},
        {"gather_nd float32 indices",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {2}, count(2)), in(F, {1, 1}, {0})},
         {F, {1}, {0}}},
        {"scatter_nd updates of the wrong shape",
         tfs::BuiltinOperator_SCATTER_ND,
         {in(I32, {2, 1}, {0, 1}), in(F, {3}, {1, 2, 3}), constant(I32, {1}, {4})},
         {F, {4}, {0}}},
        {"scatter_nd negative shape",
         tfs::BuiltinOperator_SCATTER_ND,
         {in(I32, {1, 1}, {0}), in(F, {1}, {1}), constant(I32, {1}, {-4})},
         {F, {4}, {0}}},
        {"sparse_to_dense tuples of the wrong depth",
         tfs::BuiltinOperator_SPARSE_TO_DENSE,
         {in(I32, {1, 1}, {0}), constant(I32, {2}, {2, 2}), in(F, {1}, {1}), in(F, {}, {0})},
         {F, {2, 2}, {0}}},
        {"sparse_to_dense values not one per index",
         tfs::BuiltinOperator_SPARSE_TO_DENSE,
         {in(I32, {2}, {0, 1}), constant(I32, {1}, {2}), in(F, {3}, {1, 2, 3}), in(F, {}, {0})},
         {F, {2}, {0}}},
        {"dynamic_update_slice update larger than the operand",
         tfs::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
         {in(F, {2}, count(2)), in(F, {3}, count(3)), in(I32, {1}, {0})},
         {F, {2}, {0}}},
        {"dynamic_update_slice one start too few",
         tfs::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
         {in(F, {2, 2}, count(4)), in(F, {1, 1}, {1}), in(I32, {1}, {0})},
         {F, {2, 2}, {0}}},
        {"broadcast_to a shape the input does not broadcast to",
         tfs::BuiltinOperator_BROADCAST_TO,
         {in(F, {2}, count(2)), constant(I32, {1}, {3})},
         {F, {3}, {0}},
         {},
         2},
        {"broadcast_to version 1",
         tfs::BuiltinOperator_BROADCAST_TO,
         {in(F, {1}, count(1)), constant(I32, {1}, {3})},
         {F, {3}, {0}}},
        {"fill of a value that is no scalar",
         tfs::BuiltinOperator_FILL,
         {constant(I32, {1}, {2}), in(F, {1}, {1})},
         {F, {2}, {0}}},
        {"range delta 0",
         tfs::BuiltinOperator_RANGE,
         {constant(I32, {}, {0}), constant(I32, {}, {4}), constant(I32, {}, {0})},
         {I32, {1}, {0}}},
        {"range away from the limit",
         tfs::BuiltinOperator_RANGE,
         {constant(F, {}, {0}), constant(F, {}, {4}), constant(F, {}, {-1})},
         {F, {1}, {0}}},
        {"range of more than 2^31 elements",
         tfs::BuiltinOperator_RANGE,
         {constant(I64, {}, {0}), constant(I64, {}, {4e18}), constant(I64, {}, {1})},
         {I64, {1}, {0}}},
        {"fill of uint8", tfs::BuiltinOperator_FILL, {constant(I32, {1}, {2}), in(U8, {}, {1})}, {U8, {2}, {0}}},
        {"dynamic_update_slice of uint8",
         tfs::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
         {in(U8, {2}, count(2)), in(U8, {1}, {1}), in(I32, {1}, {0})},
         {U8, {2}, {0}}},
        {"zeros_like of int8", tfs::BuiltinOperator_ZEROS_LIKE, {in(I8, {1}, {1})}, {I8, {1}, {0}}},
        {"matrix_set_diag diagonal of the wrong length",
         tfs::BuiltinOperator_MATRIX_SET_DIAG,
         {in(F, {2, 3}, count(6)), in(F, {3}, count(3))},
         {F, {2, 3}, {0}}},
        {"embedding_lookup int8 table into int32",
         tfs::BuiltinOperator_EMBEDDING_LOOKUP,
         {in(I32, {1}, {0}), in(I8, {1, 1}, {1})},
         {I32, {1, 1}, {0}}},
        {"real of float32", tfs::BuiltinOperator_REAL, {in(F, {1}, {1})}, {F, {1}, {0}}},
        {"gather_nd version 6",
         tfs::BuiltinOperator_GATHER_ND,
         {in(F, {2}, count(2)), in(I32, {1, 1}, {0})},
         {F, {1}, {0}},
         {},
         6},
    };
    for (const cMoveCase& c : cases)
        expectMoveRefused(c);
}
} // namespace
