#pragma once
// Textured triangles in GPU buffers: positions (x, y, z), texture coordinates (u, v) and 16-bit indices, kept with
// their storage between frames and uploaded when they changed.

#include "dravel/OpenGLHelpers/OpenGLObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Mesh
{
public:
    // 16-bit indices reach 65536 vertices, four per quad.
    static constexpr size_t kMaxQuads = 16384;

    Mesh();

    // Empties the lists, keeping their storage.
    void clear();
    void upload();
    // Uploads when dirty, then draws the indexed triangles.
    void draw();

    size_t vertexCount() const { return positions.size() / 3; }

    bool dirty = true;
    // Usage hint of the buffers: per-frame data when true.
    bool dynamic = true;
    std::vector<float> positions;
    std::vector<float> textureCoordinates;
    std::vector<uint16_t> indices;

private:
    // Declared in creation order; deleted in reverse.
    OpenGLObject<VertexArrayObjectTraits> fVertexArray;
    OpenGLObject<BufferObjectTraits> fPositionBuffer;
    OpenGLObject<BufferObjectTraits> fTextureCoordinateBuffer;
    OpenGLObject<BufferObjectTraits> fIndexBuffer;
    uint64_t fPositionCapacity = 0;
    uint64_t fTextureCoordinateCapacity = 0;
    uint64_t fIndexCapacity = 0;
};
