/*
 * Makes and deletes OpenGL names for the OpenGLObject owners, turns OpenGL errors into exceptions,
 * and saves and restores context state around drawing code. An owner runs create(), count() and
 * checkGlError() when built, and count() and destroy() when it lets go. The object counter is the
 * only state kept here; the rest lives in the OpenGL context, so one has to be current.
 */
#include "dravel/OpenGLHelpers/OpenGLObject.h"

#include "dravel/OpenGLHelpers/GL.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>

std::atomic<int> gOpenGLObjectCtr{0};

using namespace juce::gl;

// Takes a single flag from glGetError(), so a second pending error surfaces at the next call, and
// an error left behind by earlier code is reported here as well.
int checkGlError()
{
    const GLenum error = glGetError();
    const char* text = nullptr;
    switch (error) {
    case GL_NO_ERROR:
        return 0;
    case GL_INVALID_ENUM:
        text = "OpenGL error: GL_INVALID_ENUM";
        break;
    case GL_INVALID_VALUE:
        text = "OpenGL error: GL_INVALID_VALUE";
        break;
    case GL_INVALID_OPERATION:
        text = "OpenGL error: GL_INVALID_OPERATION";
        break;
    case GL_STACK_OVERFLOW:
        text = "OpenGL error: GL_STACK_OVERFLOW";
        break;
    case GL_STACK_UNDERFLOW:
        text = "OpenGL error: GL_STACK_UNDERFLOW";
        break;
    case GL_OUT_OF_MEMORY:
        text = "OpenGL error: GL_OUT_OF_MEMORY";
        break;
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        text = "OpenGL error: GL_INVALID_FRAMEBUFFER_OPERATION";
        break;
    default:
        // The exception text carries no number for an unlisted code, so the number goes to the
        // trace.
        QIM::trace(QIM::ERROR, "OpenGL error: %d", static_cast<int>(error));
        text = "OpenGL error";
        break;
    }
    QIM_THROW(std::runtime_error(text));
}

namespace {

uint32_t generated(void (*gen)(GLsizei, GLuint*))
{
    // Stays 0 if gen makes nothing, and OpenGLObject does not delete name 0.
    GLuint name = 0;
    gen(1, &name);
    return name;
}

} // namespace

uint32_t TextureTraits::create()
{
    return generated(glGenTextures);
}
void TextureTraits::destroy(uint32_t name)
{
    glDeleteTextures(1, &name);
}
uint32_t ShaderProgramTraits::create()
{
    return glCreateProgram();
}
void ShaderProgramTraits::destroy(uint32_t name)
{
    // A program still in use is only flagged; OpenGL frees it once it is no longer current.
    glDeleteProgram(name);
}
uint32_t VertexShaderTraits::create()
{
    return glCreateShader(GL_VERTEX_SHADER);
}
void VertexShaderTraits::destroy(uint32_t name)
{
    // A shader still attached to a program is only flagged; OpenGL frees it once it is detached.
    glDeleteShader(name);
}
uint32_t FragmentShaderTraits::create()
{
    return glCreateShader(GL_FRAGMENT_SHADER);
}
void FragmentShaderTraits::destroy(uint32_t name)
{
    glDeleteShader(name);
}
uint32_t VertexArrayObjectTraits::create()
{
    return generated(glGenVertexArrays);
}
void VertexArrayObjectTraits::destroy(uint32_t name)
{
    glDeleteVertexArrays(1, &name);
}
uint32_t BufferObjectTraits::create()
{
    return generated(glGenBuffers);
}
void BufferObjectTraits::destroy(uint32_t name)
{
    glDeleteBuffers(1, &name);
}

void OpenGLObjectDetail::count(const char* kind, int delta)
{
    // fetch_add() returns the count before the change: from 3 with delta 1 it gives 3, so now is
    // 4. Reading the counter again instead could pick up a change made by another thread.
    const int now = gOpenGLObjectCtr.fetch_add(delta) + delta;
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG,
                   delta > 0 ? "OpenGL object %s created, count is %d" : "OpenGL object %s destroyed, count is %d",
                   kind, now);
}

namespace {

int32_t integer(GLenum what)
{
    GLint value = 0;
    glGetIntegerv(what, &value);
    return value;
}

void setEnabled(GLenum capability, bool enabled)
{
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}

} // namespace

// Reads everything back from the context. GL_TEXTURE_BINDING_2D covers only the texture unit
// active at this moment, so bindings of other units are not saved.
PreserveGLState::PreserveGLState()
    : fProgram(integer(GL_CURRENT_PROGRAM)), fActiveTexture(integer(GL_ACTIVE_TEXTURE)),
      fTexture2D(integer(GL_TEXTURE_BINDING_2D)), fVertexArray(integer(GL_VERTEX_ARRAY_BINDING)),
      fArrayBuffer(integer(GL_ARRAY_BUFFER_BINDING)), fElementArrayBuffer(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)),
      fBlend(glIsEnabled(GL_BLEND) == GL_TRUE), fScissorTest(glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE),
      fUnpackRowLength(integer(GL_UNPACK_ROW_LENGTH))
{}

PreserveGLState::~PreserveGLState()
{
    // Goes before the index buffer because that binding is part of the vertex array: the other way
    // round, the saved index buffer would be attached to the vertex array the helper left bound.
    glBindVertexArray(static_cast<GLuint>(fVertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(fArrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(fElementArrayBuffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(fTexture2D));
    glActiveTexture(static_cast<GLenum>(fActiveTexture));
    glUseProgram(static_cast<GLuint>(fProgram));
    // The row length applies to later texture uploads too, so a leftover value would make the
    // caller's rows start at wrong places.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, fUnpackRowLength);
    setEnabled(GL_BLEND, fBlend);
    setEnabled(GL_SCISSOR_TEST, fScissorTest);
}

// The juce::gl names are function pointers that stay null when the context does not offer them. A
// helper that starts calling another function newer than OpenGL 1.1 needs an entry in this list; 0
// means that all listed functions are there.
int missingGlEntryPoints()
{
    const void* const entryPoints[] = {
        reinterpret_cast<const void*>(glCreateProgram),       reinterpret_cast<const void*>(glDeleteProgram),
        reinterpret_cast<const void*>(glCreateShader),        reinterpret_cast<const void*>(glDeleteShader),
        reinterpret_cast<const void*>(glShaderSource),        reinterpret_cast<const void*>(glCompileShader),
        reinterpret_cast<const void*>(glGetShaderiv),         reinterpret_cast<const void*>(glGetShaderInfoLog),
        reinterpret_cast<const void*>(glAttachShader),        reinterpret_cast<const void*>(glDetachShader),
        reinterpret_cast<const void*>(glLinkProgram),         reinterpret_cast<const void*>(glGetProgramiv),
        reinterpret_cast<const void*>(glGetProgramInfoLog),   reinterpret_cast<const void*>(glUseProgram),
        reinterpret_cast<const void*>(glGetUniformLocation),  reinterpret_cast<const void*>(glUniform1i),
        reinterpret_cast<const void*>(glUniform2fv),          reinterpret_cast<const void*>(glUniformMatrix4fv),
        reinterpret_cast<const void*>(glActiveTexture),       reinterpret_cast<const void*>(glGenVertexArrays),
        reinterpret_cast<const void*>(glDeleteVertexArrays),  reinterpret_cast<const void*>(glBindVertexArray),
        reinterpret_cast<const void*>(glGenBuffers),          reinterpret_cast<const void*>(glDeleteBuffers),
        reinterpret_cast<const void*>(glBindBuffer),          reinterpret_cast<const void*>(glBufferData),
        reinterpret_cast<const void*>(glBufferSubData),       reinterpret_cast<const void*>(glEnableVertexAttribArray),
        reinterpret_cast<const void*>(glVertexAttribPointer),
    };
    int missing = 0;
    for (const void* p : entryPoints)
        if (p == nullptr)
            ++missing;
    return missing;
}
