// EMBEDDING_LOOKUP: rows of a table [rows, ...] picked by int32 ids. A table of the output's type is copied; an
// int8 or uint8 table with a float32 output is the hybrid form: each value times the table's scale (per row when
// the table has one scale per row), the values read as signed bytes as the reference reads both types.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <cstring>

namespace tflite {
using namespace schema;

namespace {
bool hybrid(const TfLiteTensor* table, const TfLiteTensor* output)
{
    return (table->type == kTfLiteInt8 || table->type == kTfLiteUInt8) && output->type == kTfLiteFloat32;
}

// The scale of table row r: one per row, else the tensor's.
float rowScale(const TfLiteTensor* table, size_t r)
{
    const auto* affine = table->quantization.type == kTfLiteAffineQuantization
                             ? static_cast<const TfLiteAffineQuantization*>(table->quantization.params)
                             : nullptr;
    if (affine != nullptr && affine->scale != nullptr && affine->scale->size > 1)
        return affine->scale->data[r];
    return table->params.scale;
}
} // namespace

bool prepareEmbeddingLookup(cKernelContext& context, cNode& node)
{
    const char* name = "EMBEDDING_LOOKUP";
    const TfLiteTensor* ids = node.input(context, 0);
    const TfLiteTensor* table = node.input(context, 1);
    const TfLiteTensor* output = node.output(context, 0);
    if (!isType(ids, kTfLiteInt32) || ids->dims->size != 1 || table == nullptr || output == nullptr ||
        table->dims->size < 2)
        return refuse(context, name, "1-D int32 ids and a table of rank 2 or more expected");
    // A table and an output of one type, else the hybrid form's (their types are its rule's, TypeRules.cpp).
    if (hybrid(table, output)) {
        const auto* affine = table->quantization.type == kTfLiteAffineQuantization
                                 ? static_cast<const TfLiteAffineQuantization*>(table->quantization.params)
                                 : nullptr;
        if (affine != nullptr && affine->scale != nullptr && affine->scale->size > 1 &&
            (affine->quantized_dimension != 0 || affine->scale->size != table->dims->data[0]))
            return refuse(context, name, "one scale per table row expected");
    }
    std::vector<int> dims = dimsVector(*table);
    dims[0] = ids->dims->data[0];
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalEmbeddingLookup(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* ids = node.input(context, 0);
    const TfLiteTensor* table = node.input(context, 1);
    TfLiteTensor* output = node.output(context, 0);
    const auto rows = static_cast<size_t>(table->dims->data[0]);
    const size_t row = rows == 0 ? 0 : countOf(*table) / rows;
    const bool dequantise = hybrid(table, output);
    const size_t e = elementSize(table->type);
    for (size_t i = 0; i < countOf(*ids); ++i) {
        const int32_t id = ids->data.i32[i];
        if (id < 0 || static_cast<size_t>(id) >= rows)
            return failRun(context, "EMBEDDING_LOOKUP", "embedding lookup index out of bounds");
        const auto r = static_cast<size_t>(id);
        if (!dequantise) {
            std::memcpy(bytesOf(output) + i * row * e, bytesOf(table) + r * row * e, row * e);
            continue;
        }
        const float scale = rowScale(table, r);
        const auto* values = reinterpret_cast<const int8_t*>(bytesOf(table)) + r * row;
        for (size_t k = 0; k < row; ++k)
            output->data.f[i * row + k] = static_cast<float>(values[k]) * scale;
    }
}
} // namespace tflite
