#pragma once
// Sparse constants as the model format stores them: the values of a conceptual dense tensor (and of blocks within
// it, if any) visited dimension by dimension in a traversal order, each dimension either dense or compressed
// (CSR-like segments per element of the dimension before, indices within this one). The builder reads and checks
// a tensor's record whole; DENSIFY and FULLY_CONNECTED expand it once, at prepare.

#include "platform/kits/tflite_min/Kernels.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tflite {
namespace schema {
struct SparsityParameters;
}

// One dimension in traversal order: dense ones visit every index, compressed ones the listed indices of each
// segment.
struct cSparseLevel
{
    bool compressed = false;
    int size = 0; // the indices this dimension has (a block's size for a block dimension)
    std::vector<int32_t> segments, indices;
};
} // namespace tflite

// The record of a sparse tensor, as the builder checked it; the tensor's data holds only the stored values.
struct TfLiteSparsity
{
    std::vector<int> traversalOrder; // the tensor's n dimensions, then its k block dimensions
    std::vector<int> blockMap;       // per block dimension, the tensor dimension it divides
    std::vector<tflite::cSparseLevel> levels;
    size_t storedCount = 0; // values the buffer holds
};

namespace tflite {
// Reads a record against the dense shape; null when it is whole (every order, map, segment and index inside what
// the shape allows), else what is wrong, a sentence about "a sparse tensor".
const char* readSparsity(const schema::SparsityParameters& record, std::span<const int> shape, TfLiteSparsity& out);

// Writes the dense tensor (row-major, zero where nothing is stored) of a checked record's stored values, each of
// elementSize bytes.
void expandSparse(const TfLiteSparsity& s, std::span<const int> shape, const void* values, size_t elementSize,
                  void* dense);

// The dense values of input i: a sparse constant expanded once into the node's state (at its first prepare after
// allocation; every prepare reserves the state against the memory cap, false and refused past it), any other
// tensor's own data.
bool densifyOnce(cKernelContext& context, cNode& node, size_t i, const char* name);
const void* denseData(cKernelContext& context, const cNode& node, size_t i);
} // namespace tflite
