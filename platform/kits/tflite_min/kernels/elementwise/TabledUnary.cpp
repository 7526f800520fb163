// EXP and LOG over int8 and int16 (zero points 0) by tables of the function the reference makes at prepare: for
// int8 each code's value rounded into the output's codes; for int16 the interpolated table over the input's range.
// Codes at and below LOG's zero give the lowest code.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <cmath>

namespace tflite {
using namespace schema;

namespace tabledUnary {
using tFloatFunction = float (*)(float);

tFloatFunction functionOf(int code)
{
    if (code == BuiltinOperator_EXP)
        return [](float v) { return std::exp(v); };
    return [](float v) { return std::log(v); };
}

bool functionCodes(const cNode& node, const TfLiteTensor& input, const TfLiteTensor& output, tCodeFunction& fn)
{
    const tFloatFunction f = functionOf(node.kernel->code);
    if (input.type == kTfLiteInt8) {
        floatCodeFunction(input, output, f, fn, true);
        return true;
    }
    // The int16 LOG takes the output's lowest value at and below zero, so the samples next to zero stay finite.
    const float lowest = -32768.0f * output.params.scale;
    const tTable16 table = node.kernel->code == BuiltinOperator_EXP
                               ? functionTable16(f, input.params.scale, output.params.scale)
                               : functionTable16([lowest](float v) { return v <= 0.0f ? lowest : std::log(v); },
                                                 input.params.scale, output.params.scale);
    fn = [table](int32_t v) { return int32_t{interpolate16(table, static_cast<int16_t>(v))}; };
    return true;
}

bool prepareFunction(cKernelContext& context, cNode& node)
{
    if (!int8Or16At0(context, node))
        return plain(context, node, prepareInputShape);
    return prepareCodeMap(context, node, EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code)),
                          functionCodes);
}

void evalFunction(cKernelContext& context, const cNode& node)
{
    evalCodeMap(context, node, functionCodes);
}
} // namespace tabledUnary

DRAVEL_TFLITE_QUANTISED(prepareFunctionAny, tabledUnary::prepareFunction, tabledUnary::evalFunction)
} // namespace tflite
