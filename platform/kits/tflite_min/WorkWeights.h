#pragma once
// What a unit of each operator's charge to the work budget weighs: a budget spent on any one operator should take
// about the same time, well under the few seconds a model file may hold a run for. Unlisted operators weigh 1 on
// both: their declared multiply-adds or window visits and their element visits run at about a nanosecond or less
// each. bench/tflite_min.cpp times every listed family at its slowest element type and shape and prints the seconds
// a whole budget takes, so a change to a kernel can be checked against these.

#include "schema_generated.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tflite {
struct cWorkWeight
{
    int code;
    // Multiplies what the kernel declared (withinWorkBudget), and the elements it reads and writes.
    uint32_t declared = 1, visits = 1;
};

inline constexpr cWorkWeight kWorkWeights[] = {
    // Elementwise: a libm call or an integer loop per element.
    {schema::BuiltinOperator_POW, 1, 16},
    {schema::BuiltinOperator_ATAN2, 1, 12},
    {schema::BuiltinOperator_TANH, 1, 10},
    {schema::BuiltinOperator_GELU, 1, 10},
    {schema::BuiltinOperator_SIN, 1, 8},
    {schema::BuiltinOperator_COS, 1, 8},
    {schema::BuiltinOperator_ELU, 1, 8},
    {schema::BuiltinOperator_RANDOM_STANDARD_NORMAL, 1, 16},
    {schema::BuiltinOperator_RANDOM_UNIFORM, 1, 4},
    {schema::BuiltinOperator_LOG_SOFTMAX, 1, 3},
    {schema::BuiltinOperator_SOFTMAX, 1, 3},
    {schema::BuiltinOperator_RSQRT, 1, 2},
    {schema::BuiltinOperator_EXP, 1, 2},
    {schema::BuiltinOperator_LOG, 1, 2},
    {schema::BuiltinOperator_LOGISTIC, 1, 2},
    // Only its float remainders are declared.
    {schema::BuiltinOperator_FLOOR_MOD, 1024, 2},
    // Gathers and scatters of single elements: an index check and a copy per element. Over a table past the caches
    // they declare a miss per pick; GATHER's reads its indices twice, SCATTER_ND's is a read-modify-write.
    {schema::BuiltinOperator_GATHER, 2, 4},
    {schema::BuiltinOperator_SCATTER_ND, 2, 3},
    // A permutation reads across the whole tensor: a reversed one of rank 11 misses the cache at every element.
    {schema::BuiltinOperator_TRANSPOSE, 1, 24},
    // BATCH_MATMUL's visits: a matrix of 1 x 1 costs as much as a product of 24 multiply-adds.
    {schema::BuiltinOperator_BATCH_MATMUL, 1, 24},
    // Sorts and comparisons: what the kernel declares is a count of comparisons, each with its moves.
    {schema::BuiltinOperator_NON_MAX_SUPPRESSION_V4, 8, 1},
    {schema::BuiltinOperator_NON_MAX_SUPPRESSION_V5, 8, 1},
    {schema::BuiltinOperator_TOPK_V2, 10, 1},
    {schema::BuiltinOperator_UNIQUE, 10, 1},
    // More than a visit per element: quantised sums, products and comparisons rescale each operand (int8 ADD and SUB
    // three times an element), integer divisions, folds across a strided axis or requantised, copies in runs of one
    // element.
    {schema::BuiltinOperator_ADD, 1, 8},
    {schema::BuiltinOperator_SUB, 1, 8},
    {schema::BuiltinOperator_MUL, 1, 4},
    {schema::BuiltinOperator_EQUAL, 1, 5},
    {schema::BuiltinOperator_NOT_EQUAL, 1, 5},
    {schema::BuiltinOperator_LESS, 1, 5},
    {schema::BuiltinOperator_LESS_EQUAL, 1, 5},
    {schema::BuiltinOperator_GREATER, 1, 5},
    {schema::BuiltinOperator_GREATER_EQUAL, 1, 5},
    {schema::BuiltinOperator_FLOOR_DIV, 1, 4},
    {schema::BuiltinOperator_DIV, 1, 2},
    {schema::BuiltinOperator_REDUCE_PROD, 1, 3},
    {schema::BuiltinOperator_REDUCE_ANY, 1, 3},
    {schema::BuiltinOperator_REDUCE_ALL, 1, 3},
    {schema::BuiltinOperator_MEAN, 1, 3},
    {schema::BuiltinOperator_SUM, 1, 3},
    {schema::BuiltinOperator_CUMSUM, 1, 2},
    {schema::BuiltinOperator_ARG_MAX, 1, 2},
    {schema::BuiltinOperator_ARG_MIN, 1, 2},
    {schema::BuiltinOperator_EMBEDDING_LOOKUP, 1, 4},
    {schema::BuiltinOperator_TILE, 1, 3},
    {schema::BuiltinOperator_BROADCAST_TO, 1, 2},
    {schema::BuiltinOperator_CONCATENATION, 1, 2},
    {schema::BuiltinOperator_SPLIT, 1, 2},
    {schema::BuiltinOperator_MIRROR_PAD, 1, 2},
    {schema::BuiltinOperator_SPACE_TO_BATCH_ND, 1, 2},
    {schema::BuiltinOperator_BATCH_TO_SPACE_ND, 1, 2},
    {schema::BuiltinOperator_SPACE_TO_DEPTH, 1, 2},
    {schema::BuiltinOperator_DEPTH_TO_SPACE, 1, 2},
    {schema::BuiltinOperator_REDUCE_MAX, 1, 2},
    {schema::BuiltinOperator_REDUCE_MIN, 1, 2},
    {schema::BuiltinOperator_REVERSE_V2, 1, 2},
    // Windows and transforms.
    {schema::BuiltinOperator_REDUCE_WINDOW, 3, 1},
    {schema::BuiltinOperator_STABLEHLO_REDUCE_WINDOW, 3, 1},
    {schema::BuiltinOperator_RFFT2D, 2, 1},
    // Time the counts alone do not show: a binary search step or an element placed at random in a table past the
    // cache (ten to 32 units), a libm call, a division or a copy call per element, a window position of one channel
    // on the reference path (two to twelve).
    {schema::BuiltinOperator_MULTINOMIAL, 10, 1},
    {schema::BuiltinOperator_BUCKETIZE, 10, 1},
    {schema::BuiltinOperator_STABLEHLO_GATHER, 32, 1},
    {schema::BuiltinOperator_STABLEHLO_SCATTER, 32, 1},
    {schema::BuiltinOperator_STABLEHLO_PAD, 2, 3},
    {schema::BuiltinOperator_DILATE, 2, 3},
    {schema::BuiltinOperator_STABLEHLO_RNG_BIT_GENERATOR, 4, 1},
    {schema::BuiltinOperator_UNSORTED_SEGMENT_SUM, 1, 4},
    {schema::BuiltinOperator_UNSORTED_SEGMENT_PROD, 1, 4},
    {schema::BuiltinOperator_UNSORTED_SEGMENT_MAX, 1, 4},
    {schema::BuiltinOperator_UNSORTED_SEGMENT_MIN, 1, 4},
    {schema::BuiltinOperator_WHERE, 1, 12},
    {schema::BuiltinOperator_ONE_HOT, 1, 4},
    {schema::BuiltinOperator_RESIZE_BILINEAR, 1, 3},
    {schema::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, 1, 2},
    {schema::BuiltinOperator_AVERAGE_POOL_2D, 2, 1},
    {schema::BuiltinOperator_MAX_POOL_2D, 2, 1},
    {schema::BuiltinOperator_L2_POOL_2D, 2, 1},
    {schema::BuiltinOperator_LOCAL_RESPONSE_NORMALIZATION, 1, 4},
    {schema::BuiltinOperator_FAKE_QUANT, 1, 3},
    {schema::BuiltinOperator_QUANTIZE, 1, 2},
    {schema::BuiltinOperator_DEQUANTIZE, 1, 2},
};

// A code listed twice would keep its first weight only.
constexpr bool eachCodeWeighedOnce()
{
    for (size_t i = 0; i < std::size(kWorkWeights); ++i)
        for (size_t j = i + 1; j < std::size(kWorkWeights); ++j)
            if (kWorkWeights[i].code == kWorkWeights[j].code)
                return false;
    return true;
}
static_assert(eachCodeWeighedOnce());

constexpr cWorkWeight workWeight(int code)
{
    for (const cWorkWeight& w : kWorkWeights)
        if (w.code == code)
            return w;
    return {code};
}
} // namespace tflite
