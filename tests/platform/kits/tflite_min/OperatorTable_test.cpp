// The operator table against the versions LiteRT 2.5.3's built-in resolver registers (read from the runtime of
// @litertjs/core 2.5.3 by loading one model per code and version): each operator's lowest and highest versions
// build, the next one, the one below the lowest and -1 are refused with the builder's message, and the table holds
// exactly the operators listed here (a new operator adds its row to both). Every other code of the schema is
// refused by its name. The README's table of operator codes agrees with the kernel table and the type rules.

#include "platform/kits/tflite_min/Kernels.h"
#include "platform/kits/tflite_min/TypeRules.h"
#include "tests/support/TinyTfliteModel.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {
using namespace TinyTflite;
namespace s = tflite::schema;

struct cRegistered
{
    s::BuiltinOperator code;
    int highest;
    int lowest = 1;
};

// Written out from the resolver's registrations, not from our table; where the runtime registers later versions
// than the kernel takes, kLaterVersions gives them.
const cRegistered kRegistered[] = {
    {s::BuiltinOperator_FULLY_CONNECTED, 13},
    {s::BuiltinOperator_CONV_2D, 8},
    {s::BuiltinOperator_DEPTHWISE_CONV_2D, 7},
    {s::BuiltinOperator_TRANSPOSE_CONV, 5},
    {s::BuiltinOperator_AVERAGE_POOL_2D, 3},
    {s::BuiltinOperator_MAX_POOL_2D, 3},
    {s::BuiltinOperator_L2_POOL_2D, 1},
    {s::BuiltinOperator_LOCAL_RESPONSE_NORMALIZATION, 1},
    {s::BuiltinOperator_CONV_3D, 1},
    {s::BuiltinOperator_CONV_3D_TRANSPOSE, 1},
    {s::BuiltinOperator_RESIZE_BILINEAR, 4},
    {s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, 4},
    {s::BuiltinOperator_NON_MAX_SUPPRESSION_V4, 1},
    {s::BuiltinOperator_NON_MAX_SUPPRESSION_V5, 1},
    {s::BuiltinOperator_MEAN, 3},
    {s::BuiltinOperator_SUM, 2},
    {s::BuiltinOperator_REDUCE_MAX, 3},
    {s::BuiltinOperator_RFFT2D, 1},
    {s::BuiltinOperator_COMPLEX_ABS, 1},
    {s::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, 4},
    {s::BuiltinOperator_LSTM, 4},
    {s::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_LSTM, 3},
    {s::BuiltinOperator_RNN, 3},
    {s::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_RNN, 3},
    {s::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_RNN, 3},
    {s::BuiltinOperator_SVDF, 4},
    {s::BuiltinOperator_ADD, 5},
    {s::BuiltinOperator_SUB, 5},
    {s::BuiltinOperator_MUL, 7},
    {s::BuiltinOperator_DIV, 2},
    {s::BuiltinOperator_MAXIMUM, 4},
    {s::BuiltinOperator_MINIMUM, 4},
    {s::BuiltinOperator_POW, 1},
    {s::BuiltinOperator_RELU, 3},
    {s::BuiltinOperator_RELU6, 3},
    {s::BuiltinOperator_LOGISTIC, 3},
    {s::BuiltinOperator_TANH, 3},
    {s::BuiltinOperator_EXP, 2},
    {s::BuiltinOperator_LOG, 2},
    {s::BuiltinOperator_SQRT, 2},
    {s::BuiltinOperator_RSQRT, 3},
    {s::BuiltinOperator_ABS, 5},
    {s::BuiltinOperator_SQUARE, 1},
    {s::BuiltinOperator_NEG, 1},
    {s::BuiltinOperator_HARD_SWISH, 1},
    {s::BuiltinOperator_LEAKY_RELU, 2},
    {s::BuiltinOperator_SOFTMAX, 3},
    {s::BuiltinOperator_LOG_SOFTMAX, 2},
    {s::BuiltinOperator_L2_NORMALIZATION, 2},
    {s::BuiltinOperator_RESHAPE, 1},
    {s::BuiltinOperator_DENSIFY, 1},
    {s::BuiltinOperator_CONCATENATION, 4},
    {s::BuiltinOperator_SPLIT, 4},
    {s::BuiltinOperator_ARG_MAX, 3},
    {s::BuiltinOperator_SQUEEZE, 2},
    {s::BuiltinOperator_EXPAND_DIMS, 1},
    {s::BuiltinOperator_TRANSPOSE, 7},
    {s::BuiltinOperator_PAD, 5},
    {s::BuiltinOperator_PADV2, 5},
    {s::BuiltinOperator_SLICE, 6},
    {s::BuiltinOperator_STRIDED_SLICE, 8},
    {s::BuiltinOperator_GATHER, 7},
    {s::BuiltinOperator_PACK, 4},
    {s::BuiltinOperator_UNPACK, 4},
    {s::BuiltinOperator_SPLIT_V, 2},
    {s::BuiltinOperator_TILE, 3},
    {s::BuiltinOperator_SHAPE, 1},
    {s::BuiltinOperator_BATCH_MATMUL, 4},
    {s::BuiltinOperator_QUANTIZE, 4},
    {s::BuiltinOperator_DEQUANTIZE, 6},
    {s::BuiltinOperator_FAKE_QUANT, 2},
    {s::BuiltinOperator_RANDOM_UNIFORM, 1},
    {s::BuiltinOperator_RANDOM_STANDARD_NORMAL, 1},
    {s::BuiltinOperator_MULTINOMIAL, 1},
    {s::BuiltinOperator_FLOOR, 1},
    {s::BuiltinOperator_CEIL, 1},
    {s::BuiltinOperator_ROUND, 1},
    {s::BuiltinOperator_SIN, 1},
    {s::BuiltinOperator_COS, 1},
    {s::BuiltinOperator_ELU, 1},
    {s::BuiltinOperator_RELU_N1_TO_1, 1},
    {s::BuiltinOperator_RELU_0_TO_1, 1},
    {s::BuiltinOperator_SIGN, 2},
    {s::BuiltinOperator_SQUARED_DIFFERENCE, 2},
    {s::BuiltinOperator_FLOOR_DIV, 3},
    {s::BuiltinOperator_FLOOR_MOD, 2},
    {s::BuiltinOperator_ATAN2, 1},
    {s::BuiltinOperator_GELU, 3},
    {s::BuiltinOperator_PRELU, 1},
    {s::BuiltinOperator_ADD_N, 1},
    {s::BuiltinOperator_BITWISE_XOR, 1},
    {s::BuiltinOperator_RIGHT_SHIFT, 1},
    {s::BuiltinOperator_CAST, 8},
    {s::BuiltinOperator_BITCAST, 1},
    {s::BuiltinOperator_EQUAL, 5},
    {s::BuiltinOperator_NOT_EQUAL, 4},
    {s::BuiltinOperator_LESS, 3},
    {s::BuiltinOperator_LESS_EQUAL, 2},
    {s::BuiltinOperator_GREATER, 2},
    {s::BuiltinOperator_GREATER_EQUAL, 3},
    {s::BuiltinOperator_LOGICAL_AND, 1},
    {s::BuiltinOperator_LOGICAL_OR, 1},
    {s::BuiltinOperator_LOGICAL_NOT, 1},
    {s::BuiltinOperator_SELECT, 4},
    {s::BuiltinOperator_SELECT_V2, 2},
    {s::BuiltinOperator_DEPTH_TO_SPACE, 2},
    {s::BuiltinOperator_SPACE_TO_DEPTH, 2},
    {s::BuiltinOperator_SPACE_TO_BATCH_ND, 4},
    {s::BuiltinOperator_BATCH_TO_SPACE_ND, 4},
    {s::BuiltinOperator_MIRROR_PAD, 3},
    {s::BuiltinOperator_REVERSE_V2, 3},
    {s::BuiltinOperator_REVERSE_SEQUENCE, 1},
    {s::BuiltinOperator_GATHER_ND, 5},
    {s::BuiltinOperator_SCATTER_ND, 1},
    {s::BuiltinOperator_SPARSE_TO_DENSE, 3},
    {s::BuiltinOperator_DYNAMIC_UPDATE_SLICE, 6},
    {s::BuiltinOperator_BROADCAST_TO, 3, 2},
    {s::BuiltinOperator_BROADCAST_ARGS, 1},
    {s::BuiltinOperator_FILL, 4},
    {s::BuiltinOperator_RANGE, 2},
    {s::BuiltinOperator_ZEROS_LIKE, 1},
    {s::BuiltinOperator_RANK, 1},
    {s::BuiltinOperator_MATRIX_DIAG, 1},
    {s::BuiltinOperator_MATRIX_SET_DIAG, 1},
    {s::BuiltinOperator_EMBEDDING_LOOKUP, 5},
    {s::BuiltinOperator_EMBEDDING_LOOKUP_SPARSE, 1},
    {s::BuiltinOperator_REAL, 1},
    {s::BuiltinOperator_IMAG, 1},
    {s::BuiltinOperator_REDUCE_MIN, 3},
    {s::BuiltinOperator_REDUCE_PROD, 2},
    {s::BuiltinOperator_REDUCE_ANY, 1},
    {s::BuiltinOperator_REDUCE_ALL, 1},
    {s::BuiltinOperator_CUMSUM, 1},
    {s::BuiltinOperator_ARG_MIN, 3},
    {s::BuiltinOperator_TOPK_V2, 3},
    {s::BuiltinOperator_SEGMENT_SUM, 1},
    {s::BuiltinOperator_UNSORTED_SEGMENT_SUM, 1},
    {s::BuiltinOperator_UNSORTED_SEGMENT_PROD, 1},
    {s::BuiltinOperator_UNSORTED_SEGMENT_MAX, 1},
    {s::BuiltinOperator_UNSORTED_SEGMENT_MIN, 1},
    {s::BuiltinOperator_BUCKETIZE, 1},
    {s::BuiltinOperator_ONE_HOT, 1},
    {s::BuiltinOperator_UNIQUE, 1},
    {s::BuiltinOperator_WHERE, 2},
    {s::BuiltinOperator_WHILE, 1},
    {s::BuiltinOperator_IF, 1},
    {s::BuiltinOperator_CALL_ONCE, 1},
    {s::BuiltinOperator_VAR_HANDLE, 1},
    {s::BuiltinOperator_READ_VARIABLE, 1},
    {s::BuiltinOperator_ASSIGN_VARIABLE, 1},
    {s::BuiltinOperator_STABLEHLO_ADD, 1},
    {s::BuiltinOperator_STABLEHLO_MULTIPLY, 1},
    {s::BuiltinOperator_STABLEHLO_MAXIMUM, 1},
    {s::BuiltinOperator_STABLEHLO_MINIMUM, 1},
    {s::BuiltinOperator_STABLEHLO_AND, 1},
    {s::BuiltinOperator_STABLEHLO_SHIFT_LEFT, 1},
    {s::BuiltinOperator_STABLEHLO_PAD, 1},
    {s::BuiltinOperator_DILATE, 1},
    {s::BuiltinOperator_STABLEHLO_GATHER, 1},
    {s::BuiltinOperator_STABLEHLO_SCATTER, 1},
    {s::BuiltinOperator_STABLEHLO_REDUCE_WINDOW, 1},
    {s::BuiltinOperator_REDUCE_WINDOW, 1},
    {s::BuiltinOperator_STABLEHLO_RNG_BIT_GENERATOR, 1},
    {s::BuiltinOperator_STABLEHLO_CASE, 1},
    {s::BuiltinOperator_STABLEHLO_COMPOSITE, 1},
};

// Operators the runtime registers beyond the versions our kernels take, and its highest version of each.
const cRegistered kLaterVersions[] = {
    {s::BuiltinOperator_ADD, 6},           {s::BuiltinOperator_MUL, 8},
    {s::BuiltinOperator_CONCATENATION, 6}, {s::BuiltinOperator_SOFTMAX, 4},
    {s::BuiltinOperator_TRANSPOSE, 9},     {s::BuiltinOperator_SLICE, 8},
    {s::BuiltinOperator_UNPACK, 5},        {s::BuiltinOperator_QUANTIZE, 6},
    {s::BuiltinOperator_DEQUANTIZE, 8},    {s::BuiltinOperator_FULLY_CONNECTED, 14},
    {s::BuiltinOperator_SIN, 2},           {s::BuiltinOperator_COS, 2},
};

// The subgraphs a control-flow operator calls: 1 a condition (one bool output), 2 an empty one.
void addCallees(cModelBuilder& b, s::BuiltinOperator code, s::OperatorT& op)
{
    auto condition = std::make_unique<s::SubGraphT>();
    auto verdict = std::make_unique<s::TensorT>();
    verdict->type = s::TensorType_BOOL;
    condition->tensors.push_back(std::move(verdict));
    condition->outputs = {0};
    b.model().subgraphs.push_back(std::move(condition));
    b.model().subgraphs.push_back(std::make_unique<s::SubGraphT>());
    if (code == s::BuiltinOperator_WHILE) {
        s::WhileOptionsT o;
        o.cond_subgraph_index = 1;
        o.body_subgraph_index = 2;
        op.builtin_options.Set(o);
    } else if (code == s::BuiltinOperator_IF) {
        s::IfOptionsT o;
        o.then_subgraph_index = 2;
        o.else_subgraph_index = 2;
        op.builtin_options.Set(o);
    } else if (code == s::BuiltinOperator_CALL_ONCE) {
        s::CallOnceOptionsT o;
        o.init_subgraph_index = 2;
        op.builtin_options.Set(o);
    } else if (code == s::BuiltinOperator_STABLEHLO_CASE) {
        s::StablehloCaseOptionsT o;
        o.branch_subgraph_indices = {2, 2};
        op.builtin_options_2.Set(o);
    } else if (code == s::BuiltinOperator_STABLEHLO_SCATTER) {
        s::StablehloScatterOptionsT o;
        o.update_computation_subgraph_index = 2;
        op.builtin_options_2.Set(o);
    } else if (code == s::BuiltinOperator_STABLEHLO_REDUCE_WINDOW) {
        s::StablehloReduceWindowOptionsT o;
        o.body_subgraph_index = 2;
        op.builtin_options_2.Set(o);
    } else if (code == s::BuiltinOperator_STABLEHLO_COMPOSITE) {
        s::StableHLOCompositeOptionsT o;
        o.decomposition_subgraph_index = 2;
        op.builtin_options_2.Set(o);
    }
}

// One operator of that code and version, without tensors: the builder looks the kernel up before any prepare.
TfLiteStatus buildAt(s::BuiltinOperator code, int version, std::string& message)
{
    cModelBuilder b;
    addCallees(b, code, b.op(code, {}, {}));
    b.model().operator_codes[0]->version = version;
    b.io({}, {});
    cCollectingReporter reporter;
    const auto loaded = load(b.finish(), &reporter);
    message = reporter.fLast;
    return loaded->status;
}

TEST(TfliteOperatorTable, EachOperatorBuildsUpToItsRegisteredVersionAndNoFurther)
{
    for (const cRegistered& r : kRegistered) {
        const std::string name = s::EnumNameBuiltinOperator(r.code);
        SCOPED_TRACE(name);
        std::string message;
        EXPECT_EQ(buildAt(r.code, r.lowest, message), kTfLiteOk) << message;
        EXPECT_EQ(buildAt(r.code, r.highest, message), kTfLiteOk) << message;
        for (const int refused : {r.highest + 1, r.lowest - 1, -1}) {
            EXPECT_EQ(buildAt(r.code, refused, message), kTfLiteError) << "version " << refused;
            EXPECT_EQ(message, "no kernel for operator " + name + " version " + std::to_string(refused));
        }
    }
}

TEST(TfliteOperatorTable, LaterVersionsOfTheRuntimeAreAboveOurs)
{
    for (const cRegistered& later : kLaterVersions) {
        SCOPED_TRACE(s::EnumNameBuiltinOperator(later.code));
        const auto* ours = std::find_if(std::begin(kRegistered), std::end(kRegistered),
                                        [&later](const cRegistered& r) { return r.code == later.code; });
        ASSERT_NE(ours, std::end(kRegistered));
        EXPECT_GT(later.highest, ours->highest);
    }
}

TEST(TfliteOperatorTable, EveryCodeWithoutAKernelIsRefusedByItsName)
{
    const auto kernels = tflite::builtinKernels();
    for (int code = 0; code <= s::BuiltinOperator_MAX; ++code) {
        const bool built =
            std::any_of(kernels.begin(), kernels.end(), [code](const tflite::cKernel& k) { return k.code == code; });
        if (built || code == s::BuiltinOperator_CUSTOM)
            continue;
        const auto op = static_cast<s::BuiltinOperator>(code);
        const std::string name = s::EnumNameBuiltinOperator(op);
        SCOPED_TRACE(std::to_string(code) + " " + name);
        ASSERT_FALSE(name.empty());
        std::string message;
        EXPECT_EQ(buildAt(op, 1, message), kTfLiteError);
        EXPECT_EQ(message, "no kernel for operator " + name + " version 1");
    }
}

TEST(TfliteOperatorTable, HoldsExactlyTheListedOperators)
{
    std::set<int> listed, table;
    for (const cRegistered& r : kRegistered)
        listed.insert(r.code);
    for (const tflite::cKernel& k : tflite::builtinKernels()) {
        EXPECT_TRUE(table.insert(k.code).second)
            << "two rows for " << s::EnumNameBuiltinOperator(static_cast<s::BuiltinOperator>(k.code));
        const auto* r = std::find_if(std::begin(kRegistered), std::end(kRegistered),
                                     [&k](const cRegistered& x) { return x.code == k.code; });
        EXPECT_EQ(k.minVersion, r != std::end(kRegistered) ? r->lowest : 1)
            << s::EnumNameBuiltinOperator(static_cast<s::BuiltinOperator>(k.code));
    }
    EXPECT_EQ(listed, table);
}
// The README's table of operator codes, from its model interpreter section: per code the name, the versions, types
// and int8 columns and the last one (the engine, or why the operator is not built). Codes named twice are
// collected too.
struct cReadmeRow
{
    std::string name, versions, types, int8, last;
};

std::map<int, cReadmeRow> readmeOperatorRows(std::vector<int>& twice)
{
    std::ifstream in(DRAVEL_README);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const size_t from = readme.find("### The model interpreter");
    const size_t to = readme.find("\n### ", from + 1);
    if (from == std::string::npos)
        return {};
    std::istringstream section(readme.substr(from, to - from));
    const std::regex row(R"(^\| (\d+) \| ([A-Z0-9_]+) \| ([^|]*) \| ([^|]*) \| ([^|]*) \| ([^|]*) \|$)");
    std::map<int, cReadmeRow> rows;
    for (std::string line; std::getline(section, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        if (!rows.emplace(std::stoi(m[1]), cReadmeRow{m[2], m[3], m[4], m[5], m[6]}).second)
            twice.push_back(std::stoi(m[1]));
    }
    return rows;
}

// ---- The types column against the type rules. Its words, as the README's legend above the table gives them.
using tflite::tTypes;

const std::map<std::string, tTypes> kTypeWords = {
    {"f32", tflite::typeSet({kTfLiteFloat32})},
    {"f16", tflite::typeSet({kTfLiteFloat16})},
    {"i8", tflite::typeSet({kTfLiteInt8})},
    {"u8", tflite::typeSet({kTfLiteUInt8})},
    {"i16", tflite::typeSet({kTfLiteInt16})},
    {"i32", tflite::typeSet({kTfLiteInt32})},
    {"i64", tflite::typeSet({kTfLiteInt64})},
    {"u32", tflite::typeSet({kTfLiteUInt32})},
    {"u64", tflite::typeSet({kTfLiteUInt64})},
    {"c64", tflite::typeSet({kTfLiteComplex64})},
    {"bool", tflite::typeSet({kTfLiteBool})},
    {"resource", tflite::typeSet({kTfLiteResource})},
    {"plain", tflite::typeSet(
                  {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8, kTfLiteInt16, kTfLiteBool})},
    {"any", tflite::kAnyType},
};

// One side of a types cell: the type words that lead it, up to a comma or parenthesis (what follows is a remark);
// false when a side gives no type word.
bool typesOfSide(const std::string& side, tTypes& types)
{
    std::istringstream words(side.substr(0, side.find_first_of(",(")));
    types = 0;
    bool any = false;
    for (std::string word; words >> word;) {
        const auto known = kTypeWords.find(word);
        if (known == kTypeWords.end())
            break;
        types |= known->second;
        any = true;
    }
    return any;
}

// The README's words for a set, to show a difference.
std::string typeWords(tTypes types)
{
    if (types == tflite::kAnyType)
        return "any";
    std::string words;
    for (const auto& [word, set] : kTypeWords)
        if (word != "plain" && word != "any" && (types & set) != 0)
            words += (words.empty() ? "" : " ") + word;
    return words.empty() ? "none" : words;
}

// The types the int8 column's forms add beyond the plain ones: int8, uint8 and int16 tensors a quantised form takes
// before the rule is asked.
tTypes quantisedTypes(const std::string& column)
{
    tTypes types = 0;
    std::istringstream items(column);
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string form;
        words >> form;
        if (form == "int8")
            types |= tflite::typeSet({kTfLiteInt8});
        else if (form == "uint8")
            types |= tflite::typeSet({kTfLiteUInt8});
        else if (form == "16x8" || form == "int16")
            types |= tflite::typeSet({kTfLiteInt16});
    }
    return types;
}

// What a rule lets each input and output slot hold: the checks' sets together, one set where a check wants one type
// (a check that applies only for some input types says nothing of the others).
struct cRuleTypes
{
    std::array<tTypes, 2 * tflite::kSlotInputs> slots;
    std::array<bool, 2 * tflite::kSlotInputs> checked{};
    int firstInput = -1; // the lowest input the rule checks: the operator's data
};

cRuleTypes ruleTypes(const tflite::cTypeRule& rule)
{
    cRuleTypes r;
    r.slots.fill(tflite::kAnyType);
    const auto covered = [](const tflite::cTypeCheck& check, size_t slot) {
        const bool input = slot < tflite::kSlotInputs;
        return (check.slots & (tflite::tSlots{1} << slot)) != 0 ||
               (check.slots & (input ? tflite::kEveryInput : tflite::kEveryOutput)) != 0;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const tflite::cTypeCheck& check : rule.checks) {
            if (check.slots == 0 || check.when != tflite::kAnyType)
                continue;
            tTypes common = check.types;
            for (size_t slot = 0; slot < r.slots.size(); ++slot)
                if (covered(check, slot)) {
                    r.slots[slot] &= check.types;
                    r.checked[slot] = true;
                    common &= r.slots[slot];
                }
            if (check.same)
                for (size_t slot = 0; slot < r.slots.size(); ++slot)
                    if (covered(check, slot))
                        r.slots[slot] = common;
        }
    for (int i = tflite::kSlotInputs - 1; i >= 0; --i)
        if (r.checked[static_cast<size_t>(i)])
            r.firstInput = i;
    return r;
}

// The types cell: "A to B" gives the data input's types (the lowest input the rule checks) and output 0's, a cell
// without "to" output 0's, or the data input's where the rule leaves the outputs to the operator (calls, variables).
// The types a quantised form takes before the rule is asked may stand in either.
void expectTypesColumn(int code, const cReadmeRow& row)
{
    const tflite::cTypeRule* rule = tflite::typeRuleOf(code);
    ASSERT_NE(rule, nullptr) << "an operator without a type rule";
    const cRuleTypes r = ruleTypes(*rule);
    const tTypes quantised = quantisedTypes(row.int8);
    const tTypes dataInput = r.firstInput >= 0 ? r.slots[static_cast<size_t>(r.firstInput)] : tflite::kAnyType;
    const tTypes output = r.slots[tflite::kSlotInputs];
    const auto same = [quantised](tTypes readme, tTypes rules) {
        return (readme & ~quantised) == (rules & ~quantised);
    };
    // "to B" alone: an operator that makes its output from no data (a random draw).
    const bool fromNothing = row.types.starts_with("to ");
    const size_t to = fromNothing ? 0 : row.types.find(" to ");
    tTypes readmeIn = 0, readmeOut = 0;
    if (to == std::string::npos) {
        ASSERT_TRUE(typesOfSide(row.types, readmeOut)) << "no types in \"" << row.types << "\"";
        const tTypes rules = r.checked[tflite::kSlotInputs] ? output : dataInput;
        EXPECT_TRUE(same(readmeOut, rules)) << "README " << typeWords(readmeOut) << ", rule " << typeWords(rules);
        return;
    }
    ASSERT_TRUE(typesOfSide(row.types.substr(to + (fromNothing ? 3 : 4)), readmeOut))
        << "no output types in \"" << row.types << "\"";
    EXPECT_TRUE(same(readmeOut, output)) << "README output " << typeWords(readmeOut) << ", rule " << typeWords(output);
    if (fromNothing)
        return;
    ASSERT_TRUE(typesOfSide(row.types.substr(0, to), readmeIn)) << "no input types in \"" << row.types << "\"";
    EXPECT_TRUE(same(readmeIn, dataInput))
        << "README input " << typeWords(readmeIn) << ", rule " << typeWords(dataInput);
}

TEST(TfliteOperatorTable, ReadmeTableGivesEveryCodeAsTheKernelTableBuildsIt)
{
    std::vector<int> twice;
    const std::map<int, cReadmeRow> rows = readmeOperatorRows(twice);
    EXPECT_TRUE(twice.empty()) << "code " << twice.front() << " has two rows";
    for (int code = 0; code <= s::BuiltinOperator_MAX; ++code) {
        // A model naming a code must be refused by its name, so the schema names every code up to the last.
        const std::string name = s::EnumNameBuiltinOperator(static_cast<s::BuiltinOperator>(code));
        EXPECT_FALSE(name.empty()) << "the schema names no operator " << code;
        SCOPED_TRACE(std::to_string(code) + " " + name);
        const auto row = rows.find(code);
        if (row == rows.end()) {
            ADD_FAILURE() << "no row in the README's operator table";
            continue;
        }
        EXPECT_EQ(row->second.name, name);
        const auto kernels = tflite::builtinKernels();
        const auto kernel =
            std::find_if(kernels.begin(), kernels.end(), [code](const tflite::cKernel& k) { return k.code == code; });
        if (kernel == kernels.end()) {
            EXPECT_EQ(row->second.versions, "-") << "listed as built";
            EXPECT_EQ(row->second.types, "-") << "types of an operator not built";
            EXPECT_NE(row->second.last, "-") << "no reason given";
            EXPECT_EQ(tflite::typeRuleOf(code), nullptr) << "a type rule for an operator not built";
            continue;
        }
        expectTypesColumn(code, row->second);
        const std::string versions =
            kernel->minVersion == kernel->maxVersion
                ? std::to_string(kernel->minVersion)
                : std::to_string(kernel->minVersion) + "-" + std::to_string(kernel->maxVersion);
        EXPECT_EQ(row->second.versions, versions);
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(s::BuiltinOperator_MAX) + 1) << "rows for codes the schema lacks";
}
} // namespace
