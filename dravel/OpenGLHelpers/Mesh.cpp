/*
 * Keeps triangles in CPU lists and copies them into OpenGL buffers on demand. The constructor
 * records the attribute layout once in a vertex array; clear() marks the lists dirty, and draw()
 * then runs upload() before drawing. Code that edits the lists directly must set dirty itself, or
 * the old buffer contents are drawn.
 */
#include "dravel/OpenGLHelpers/Mesh.h"

#include "dravel/OpenGLHelpers/GL.h"
#include "platform/common/LogUtils.h"

using namespace juce::gl;

Mesh::Mesh()
{
    // Puts the caller's bindings back at the end; by then glVertexAttribPointer has stored each
    // buffer in the vertex array.
    PreserveGLState state;
    glBindVertexArray(fVertexArray.name());
    glBindBuffer(GL_ARRAY_BUFFER, fPositionBuffer.name());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, fTextureCoordinateBuffer.name());
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
}

void Mesh::clear()
{
    positions.clear();
    textureCoordinates.clear();
    indices.clear();
    dirty = true;
}

namespace {

// Buffers grow to the list's size and never shrink; within the capacity the data is replaced in place.
template <class T>
void uploadList(GLenum target, GLuint buffer, const std::vector<T>& list, uint64_t& capacity, bool dynamic)
{
    glBindBuffer(target, buffer);
    if (list.empty())
        return;
    const uint64_t bytes = list.size() * sizeof(T);
    if (bytes > capacity) {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "Increasing OpenGL buffer size to %d", static_cast<int>(bytes));
        glBufferData(target, static_cast<GLsizeiptr>(bytes), list.data(), dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        capacity = bytes;
    } else {
        glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), list.data());
    }
}

} // namespace

void Mesh::upload()
{
    uploadList(GL_ARRAY_BUFFER, fPositionBuffer.name(), positions, fPositionCapacity, dynamic);
    uploadList(GL_ARRAY_BUFFER, fTextureCoordinateBuffer.name(), textureCoordinates, fTextureCoordinateCapacity,
               dynamic);
    uploadList(GL_ELEMENT_ARRAY_BUFFER, fIndexBuffer.name(), indices, fIndexCapacity, dynamic);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Throws on a pending error, so dirty stays set and the next draw() uploads again.
    checkGlError();
    dirty = false;
}

void Mesh::draw()
{
    if (dirty)
        upload();
    glBindVertexArray(fVertexArray.name());
    // The index buffer binding belongs to the bound vertex array, so it has to follow
    // glBindVertexArray.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, fIndexBuffer.name());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}
