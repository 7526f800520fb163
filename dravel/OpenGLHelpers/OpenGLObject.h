#pragma once
// Owners of OpenGL object names and the small checks around them, for the presentation of the software-drawn
// window through OpenGL. Everything here runs on the thread whose OpenGL context is current; none of it locks.

#include <atomic>
#include <cstdint>
#include <utility>

// Live OpenGL objects of the process; feeds the traces and lets the owner see that everything was released.
extern std::atomic<int> gOpenGLObjectCtr;

// Reads one pending OpenGL error: 0 when there is none, else throws std::runtime_error naming it.
int checkGlError();

// How each kind of object is made and deleted; kName is its name in the traces.
struct TextureTraits
{
    static constexpr const char* kName = "Texture";
    static uint32_t create();
    static void destroy(uint32_t name);
};
struct ShaderProgramTraits
{
    static constexpr const char* kName = "ShaderProgram";
    static uint32_t create();
    static void destroy(uint32_t name);
};
struct VertexShaderTraits
{
    static constexpr const char* kName = "VertexShader";
    static uint32_t create();
    static void destroy(uint32_t name);
};
struct FragmentShaderTraits
{
    static constexpr const char* kName = "FragmentShader";
    static uint32_t create();
    static void destroy(uint32_t name);
};
struct VertexArrayObjectTraits
{
    static constexpr const char* kName = "VertexArrayObject";
    static uint32_t create();
    static void destroy(uint32_t name);
};
struct BufferObjectTraits
{
    static constexpr const char* kName = "BufferObject";
    static uint32_t create();
    static void destroy(uint32_t name);
};

namespace OpenGLObjectDetail {
// Counts one object in (+1) or out (-1) and traces the new count when verbose tracing is on.
void count(const char* kind, int delta);
} // namespace OpenGLObjectDetail

// Move-only owner of one OpenGL object name.
template <class Traits> class OpenGLObject
{
public:
    // Creates the object.
    OpenGLObject() : fValid(true), fName(Traits::create())
    {
        OpenGLObjectDetail::count(Traits::kName, 1);
        try {
            checkGlError();
        } catch (...) {
            release();
            throw;
        }
    }
    // Owns nothing yet.
    explicit OpenGLObject(std::nullptr_t) {}
    ~OpenGLObject() { release(); }

    OpenGLObject(OpenGLObject&& other) noexcept
        : fValid(std::exchange(other.fValid, false)), fName(std::exchange(other.fName, 0u))
    {}
    OpenGLObject& operator=(OpenGLObject&& other) noexcept
    {
        if (this != &other) {
            release();
            fValid = std::exchange(other.fValid, false);
            fName = std::exchange(other.fName, 0u);
        }
        return *this;
    }
    OpenGLObject(const OpenGLObject&) = delete;
    OpenGLObject& operator=(const OpenGLObject&) = delete;

    bool valid() const { return fValid; }
    uint32_t name() const { return fName; }

private:
    void release() noexcept
    {
        if (fValid && fName != 0) {
            OpenGLObjectDetail::count(Traits::kName, -1);
            Traits::destroy(fName);
        }
        fValid = false;
        fName = 0;
    }

    bool fValid = false;
    uint32_t fName = 0;
};

// Saves the context state a drawing helper touches and puts it back when it goes, also when an exception leaves.
class PreserveGLState
{
public:
    PreserveGLState();
    ~PreserveGLState();
    PreserveGLState(const PreserveGLState&) = delete;
    PreserveGLState& operator=(const PreserveGLState&) = delete;

private:
    int32_t fProgram = 0;
    int32_t fActiveTexture = 0;
    int32_t fTexture2D = 0;
    int32_t fVertexArray = 0;
    int32_t fArrayBuffer = 0;
    int32_t fElementArrayBuffer = 0;
    bool fBlend = false;
    bool fScissorTest = false;
    int32_t fUnpackRowLength = 0;
};

// How many of the OpenGL entry points above 1.1 that these helpers call the current context does not offer.
int missingGlEntryPoints();
