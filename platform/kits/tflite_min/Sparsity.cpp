/*
 * Turns a model's sparsity record into a checked TfLiteSparsity and writes the dense tensor it
 * stands for. readSparsity copies the record and tests each order, map, segment and index against
 * the dense shape, so that expandSparse can walk the levels without bounds tests of its own.
 * expandSparse zeroes the destination, derives one stride per level and recurses through the
 * levels, copying a stored value at each leaf. densifyOnce keeps that result in the node's state
 * and denseData hands it out, so densifyOnce has to succeed for an input before denseData is asked
 * for it.
 */
#include "platform/kits/tflite_min/Sparsity.h"

#include "platform/kits/tflite_min/KernelUtil.h"
#include "schema_generated.h"

#include <algorithm>
#include <cstring>

namespace tflite {
using namespace schema;

namespace sparsity {
// The values of one of a record's index vectors, whatever their width; false when the union holds none.
bool indexValues(SparseIndexVector type, const void* vector, std::vector<int32_t>& out)
{
    out.clear();
    const auto take = [&out](const auto* values) {
        // An index table without a values field counts as an empty vector rather than a failure.
        // For segments readSparsity still refuses it, as it wants at least one entry there.
        if (values != nullptr)
            out.assign(values->begin(), values->end());
        return true;
    };
    if (vector == nullptr)
        return false;
    switch (type) {
    case SparseIndexVector_Int32Vector:
        return take(static_cast<const Int32Vector*>(vector)->values());
    case SparseIndexVector_Uint16Vector:
        return take(static_cast<const Uint16Vector*>(vector)->values());
    case SparseIndexVector_Uint8Vector:
        return take(static_cast<const Uint8Vector*>(vector)->values());
    default:
        return false;
    }
}

// Where an index of each level moves in the dense tensor: a block-grid index of dimension d strides over a whole
// block of it, a block index over one element.
std::vector<int64_t> levelStrides(const TfLiteSparsity& s, std::span<const int> shape)
{
    // Shape {4, 6} with dimension 1 cut into blocks of 2 and traversal order {0, 1, 2}: the dense
    // strides are {6, 1} and the blocks {1, 2}, so the levels move by 6, 2 and 1 elements.
    const size_t rank = shape.size();
    const std::vector<int64_t> strides = stridesOf(shape);
    std::vector<int64_t> block(rank, 1);
    for (size_t j = 0; j < s.blockMap.size(); ++j)
        for (size_t l = 0; l < s.levels.size(); ++l)
            if (static_cast<size_t>(s.traversalOrder[l]) == rank + j)
                block[static_cast<size_t>(s.blockMap[j])] = s.levels[l].size;
    std::vector<int64_t> out(s.levels.size());
    for (size_t l = 0; l < s.levels.size(); ++l) {
        const auto d = static_cast<size_t>(s.traversalOrder[l]);
        out[l] = d < rank ? block[d] * strides[d] : strides[static_cast<size_t>(s.blockMap[d - rank])];
    }
    return out;
}

// Position counts the entries visited at the levels before, offset is the element reached in the
// dense tensor. Shape {2, 3}, a dense level and then a compressed one with segments {0, 1, 3} and
// indices {2, 0, 1}: row 0 writes value 0 at offset 2, row 1 writes values 1 and 2 at offsets 3
// and 4. The recursion is as deep as there are levels.
void expandLevel(const TfLiteSparsity& s, const std::vector<int64_t>& strides, size_t level, size_t position,
                 int64_t offset, const uint8_t* values, size_t elementSize, uint8_t* dense)
{
    if (level == s.levels.size()) {
        std::memcpy(dense + static_cast<size_t>(offset) * elementSize, values + position * elementSize, elementSize);
        return;
    }
    const cSparseLevel& l = s.levels[level];
    // A dense level stores each of its indices, so entry i under parent position p is number p *
    // size + i; a compressed one numbers its entries by their place in indices.
    if (!l.compressed) {
        for (int i = 0; i < l.size; ++i)
            expandLevel(s, strides, level + 1, position * static_cast<size_t>(l.size) + static_cast<size_t>(i),
                        offset + i * strides[level], values, elementSize, dense);
        return;
    }
    for (auto p = static_cast<size_t>(l.segments[position]); p < static_cast<size_t>(l.segments[position + 1]); ++p)
        expandLevel(s, strides, level + 1, p, offset + l.indices[p] * strides[level], values, elementSize, dense);
}
} // namespace sparsity

// Fills out as it goes, so after a refusal it holds a partly read record and must not be expanded.
// The tests build on each other: later ones index with values that earlier ones have bounded.
const char* readSparsity(const SparsityParameters& record, std::span<const int> shape, TfLiteSparsity& out)
{
    const size_t rank = shape.size();
    out = TfLiteSparsity{};
    if (record.traversal_order() != nullptr)
        out.traversalOrder.assign(record.traversal_order()->begin(), record.traversal_order()->end());
    if (record.block_map() != nullptr)
        out.blockMap.assign(record.block_map()->begin(), record.block_map()->end());
    const size_t levels = rank + out.blockMap.size();
    if (rank == 0 || out.blockMap.size() > rank)
        return "a sparse tensor has no dimensions or more block dimensions than dimensions";
    if (out.traversalOrder.size() != levels)
        return "a sparse tensor's traversal order does not list its dimensions and block dimensions";
    // The tensor's dimensions come first in any order, then the block dimensions in any order.
    std::vector<char> seen(levels, 0);
    // With rank 2 and one block dimension {1, 0, 2} passes and {0, 2, 1} does not, as a block
    // dimension may not come before a tensor dimension. The range is tested before seen is
    // indexed.
    for (size_t l = 0; l < levels; ++l) {
        const int d = out.traversalOrder[l];
        const bool inPart = l < rank ? d >= 0 && static_cast<size_t>(d) < rank
                                     : d >= 0 && static_cast<size_t>(d) >= rank && static_cast<size_t>(d) < levels;
        if (!inPart || seen[static_cast<size_t>(d)])
            return "a sparse tensor's traversal order is no permutation of its dimensions and block dimensions";
        seen[static_cast<size_t>(d)] = 1;
    }
    std::vector<char> blocked(rank, 0);
    for (const int d : out.blockMap) {
        if (d < 0 || static_cast<size_t>(d) >= rank || blocked[static_cast<size_t>(d)])
            return "a sparse tensor's block map names a dimension outside its rank or one twice";
        blocked[static_cast<size_t>(d)] = 1;
    }
    const auto* metadata = record.dim_metadata();
    if (metadata == nullptr || metadata->size() != levels)
        return "a sparse tensor's dimension records do not match its traversal order";
    // Sizes: a block dimension its dense_size, which divides the dimension it blocks; a dimension the count of its
    // blocks.
    std::vector<int> blockSize(rank, 1);
    // Runs before the levels are sized, because a dimension's level comes earlier in the order
    // than the block level that divides it. A dimension of 6 with blocks of 2 gets a level of 3.
    for (size_t l = 0; l < levels; ++l) {
        const auto d = static_cast<size_t>(out.traversalOrder[l]);
        if (d < rank)
            continue;
        const DimensionMetadata* m = metadata->Get(static_cast<flatbuffers::uoffset_t>(l));
        const auto target = static_cast<size_t>(out.blockMap[d - rank]);
        if (m->format() != DimensionType_DENSE || m->dense_size() <= 0 || shape[target] % m->dense_size() != 0)
            return "a sparse tensor's block dimension is not dense or does not divide its dimension";
        blockSize[target] = m->dense_size();
    }
    out.levels.resize(levels);
    // How many entries the levels so far hold: a dense level multiplies it, a compressed one
    // replaces it by its index count. After the last level it is the number of stored values.
    size_t parents = 1;
    for (size_t l = 0; l < levels; ++l) {
        const DimensionMetadata* m = metadata->Get(static_cast<flatbuffers::uoffset_t>(l));
        const auto d = static_cast<size_t>(out.traversalOrder[l]);
        cSparseLevel& level = out.levels[l];
        level.size = d < rank ? shape[d] / blockSize[d] : m->dense_size();
        if (m->format() == DimensionType_DENSE) {
            if (m->dense_size() != level.size)
                return "a sparse tensor's dense dimension differs from its shape";
            // Below the dense element count, which elementCount keeps under 2^31.
            parents *= static_cast<size_t>(level.size);
            continue;
        }
        if (m->format() != DimensionType_SPARSE_CSR)
            return "a sparse tensor's dimension has an unknown format";
        level.compressed = true;
        if (!sparsity::indexValues(m->array_segments_type(), m->array_segments(), level.segments) ||
            !sparsity::indexValues(m->array_indices_type(), m->array_indices(), level.indices))
            return "a sparse tensor's compressed dimension lacks its segments or indices";
        // With 2 parents, segments {0, 1, 3} need exactly 3 indices. The size test comes first, so
        // front and back never meet an empty vector.
        if (level.segments.size() != parents + 1 || level.segments.front() != 0 ||
            !std::is_sorted(level.segments.begin(), level.segments.end()) ||
            static_cast<size_t>(level.segments.back()) != level.indices.size())
            return "a sparse tensor's segments do not rise from 0 to its index count, one per element before";
        for (const int32_t index : level.indices)
            if (index < 0 || index >= level.size)
                return "a sparse tensor's index lies outside its dimension";
        parents = level.indices.size();
        if (parents > static_cast<size_t>(elementCount(shape)))
            return "a sparse tensor stores more values than its dense shape holds";
    }
    out.storedCount = parents;
    return nullptr;
}

void expandSparse(const TfLiteSparsity& s, std::span<const int> shape, const void* values, size_t elementSize,
                  void* dense)
{
    const int64_t count = elementCount(shape);
    std::memset(dense, 0, static_cast<size_t>(count) * elementSize);
    if (count > 0)
        sparsity::expandLevel(s, sparsity::levelStrides(s, shape), 0, 0, 0, static_cast<const uint8_t*>(values),
                              elementSize, static_cast<uint8_t*>(dense));
}

// True at once for an absent or dense input, which needs no copy. The memory is reserved before
// the state grows, so a refusal leaves the state as it was.
bool densifyOnce(cKernelContext& context, cNode& node, size_t i, const char* name)
{
    const TfLiteTensor* t = node.input(context, i);
    if (t == nullptr || t->sparsity == nullptr)
        return true;
    const size_t bytes = countOf(*t) * elementSize(t->type);
    // Rounds the bytes up to whole words and adds one: 10 bytes take 3 + 1 = 4 words. The extra
    // word keeps the state from being empty even for a tensor of no elements, and an empty state
    // is what marks the expansion as still to do.
    const size_t words = (bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t) + 1;
    if (!reserveMemory(context, name, {static_cast<int64_t>(words), sizeof(uint32_t)}))
        return false;
    if (!node.state.empty())
        return true;
    node.state.resize(words);
    expandSparse(*t->sparsity, dimsOf(*t), t->data.raw, elementSize(t->type), node.state.data());
    return true;
}

// The input must be present, since its tensor is read without a null test.
const void* denseData(cKernelContext& context, const cNode& node, size_t i)
{
    const TfLiteTensor* t = node.input(context, i);
    return t->sparsity != nullptr ? node.state.data() : t->data.raw;
}
} // namespace tflite
