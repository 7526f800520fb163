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
    {schema::BuiltinOperator_POW, 1, 12},
    {schema::BuiltinOperator_BATCH_MATMUL, 1, 24},
    {schema::BuiltinOperator_NON_MAX_SUPPRESSION_V4, 6, 1},
    {schema::BuiltinOperator_NON_MAX_SUPPRESSION_V5, 6, 1},
};

constexpr cWorkWeight workWeight(int code)
{
    for (const cWorkWeight& w : kWorkWeights)
        if (w.code == code)
            return w;
    return {code};
}
} // namespace tflite
