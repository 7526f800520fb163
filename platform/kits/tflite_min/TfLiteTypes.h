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
} TfLiteType;

// A shape: size dimensions at data. The interpreter owns the storage and renews it when shapes change.
typedef struct TfLiteIntArray
{
    int size;
    int* data;
} TfLiteIntArray;

typedef union TfLitePtrUnion
{
    int32_t* i32;
    int64_t* i64;
    float* f;
    uint16_t* f16;
    int8_t* int8;
    bool* b;
    void* raw;
} TfLitePtrUnion;

typedef struct TfLiteTensor
{
    TfLiteType type;
    TfLitePtrUnion data;
    TfLiteIntArray* dims;
    size_t bytes;
    const char* name;
    bool is_constant;
} TfLiteTensor;
