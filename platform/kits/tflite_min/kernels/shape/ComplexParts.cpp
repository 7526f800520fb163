// REAL and IMAG: the real or imaginary parts of a complex64 tensor, as float32 of the same shape.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

namespace tflite {
using namespace schema;

namespace {
template <float TfLiteComplex64::*Part> void copyPart(cKernelContext& context, const cNode& node)
{
    const TfLiteComplex64* in = node.input(context, 0)->data.c64;
    TfLiteTensor* output = node.output(context, 0);
    for (size_t i = 0, n = countOf(*output); i < n; ++i)
        output->data.f[i] = in[i].*Part;
}
} // namespace

bool prepareComplexPart(cKernelContext& context, cNode& node)
{
    return prepareInputShape(context, node); // the types are its rule's (TypeRules.cpp)
}

void evalReal(cKernelContext& context, const cNode& node)
{
    copyPart<&TfLiteComplex64::re>(context, node);
}

void evalImag(cKernelContext& context, const cNode& node)
{
    copyPart<&TfLiteComplex64::im>(context, node);
}
} // namespace tflite
