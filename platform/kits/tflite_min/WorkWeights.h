#pragma once
// What a unit of each operator's charge to the work budget weighs: a budget spent on any one operator should take
// about the same time, well under the few seconds a model file may hold a run for. Unlisted operators weigh 1 on
// both: their declared multiply-adds or window visits and their element visits run at about a nanosecond or less
// each. bench/tflite_min.cpp times every listed family at its slowest element type and shape and prints the seconds
// a whole budget takes, so a change to a kernel can be checked against these.

#include "schema_generated.h"

#include <cstdint>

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
    {schema::BuiltinOperator_FLOOR_MOD, 1024, 1},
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
    // Windows and transforms.
    {schema::BuiltinOperator_REDUCE_WINDOW, 3, 1},
    {schema::BuiltinOperator_STABLEHLO_REDUCE_WINDOW, 3, 1},
    {schema::BuiltinOperator_RFFT2D, 2, 1},
};

constexpr cWorkWeight workWeight(int code)
{
    for (const cWorkWeight& w : kWorkWeights)
        if (w.code == code)
            return w;
    return {code};
}
} // namespace tflite
