#pragma once
// The plain types the interpreter hands to its callers: status, element types, the tensor record and its shape.
// Tensors are owned by their interpreter; their data either lies in its arena or, for constants, in the model's
// bytes.

#include <cstddef>
#include <cstdint>

typedef enum TfLiteStatus
{
    kTfLiteOk = 0,
    kTfLiteError = 1,
} TfLiteStatus;

// The numbering callers of the interpreter know; the model file numbers its element types differently.
typedef enum TfLiteType
{
    kTfLiteNoType = 0,
    kTfLiteFloat32 = 1,
    kTfLiteInt32 = 2,
    kTfLiteUInt8 = 3,
    kTfLiteInt64 = 4,
    kTfLiteString = 5,
    kTfLiteBool = 6,
    kTfLiteInt16 = 7,
    kTfLiteComplex64 = 8,
    kTfLiteInt8 = 9,
    kTfLiteFloat16 = 10,
    kTfLiteFloat64 = 11,
    kTfLiteUInt64 = 13,
    kTfLiteUInt32 = 16,
    kTfLiteResource = 20, // a handle to a resource variable: an int32 the interpreter gave out
} TfLiteType;

// A shape: size dimensions at data. The interpreter owns the storage and renews it when shapes change.
typedef struct TfLiteIntArray
{
    int size;
    int* data;
} TfLiteIntArray;

typedef struct TfLiteFloatArray
{
    int size;
    float* data;
} TfLiteFloatArray;

typedef struct TfLiteComplex64
{
    float re, im;
} TfLiteComplex64;

typedef union TfLitePtrUnion
{
    int32_t* i32;
    int64_t* i64;
    float* f;
    uint16_t* f16;
    int8_t* int8;
    uint8_t* uint8;
    int16_t* i16;
    TfLiteComplex64* c64;
    bool* b;
    void* raw;
} TfLitePtrUnion;

// The first scale and zero point of a quantised tensor (scale 0 when it has none): real = scale * (q - zero_point).
typedef struct TfLiteQuantizationParams
{
    float scale;
    int32_t zero_point;
} TfLiteQuantizationParams;

typedef enum TfLiteQuantizationType
{
    kTfLiteNoQuantization = 0,
    kTfLiteAffineQuantization = 1,
} TfLiteQuantizationType;

// One scale and zero point per tensor (size 1) or per index of quantized_dimension (size = that dimension).
typedef struct TfLiteAffineQuantization
{
    TfLiteFloatArray* scale;
    TfLiteIntArray* zero_point;
    int32_t quantized_dimension;
} TfLiteAffineQuantization;

typedef struct TfLiteQuantization
{
    TfLiteQuantizationType type;
    void* params; // a TfLiteAffineQuantization for kTfLiteAffineQuantization, else null
} TfLiteQuantization;

// A sparse constant's record (Sparsity.h); null for every other tensor.
struct TfLiteSparsity;

typedef struct TfLiteTensor
{
    TfLiteType type;
    TfLitePtrUnion data;
    TfLiteIntArray* dims;
    size_t bytes;
    const char* name;
    bool is_constant;
    // Kept from one Invoke to the next and reset by AllocateTensors and ResetVariableTensors (to zero, to the zero
    // point for int8).
    bool is_variable;
    TfLiteQuantizationParams params;
    TfLiteQuantization quantization;
    // Set for a sparse constant, whose data holds only its stored values; only DENSIFY and FULLY_CONNECTED's weights
    // read one.
    const struct TfLiteSparsity* sparsity;
} TfLiteTensor;
