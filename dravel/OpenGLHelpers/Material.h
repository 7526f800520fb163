#pragma once
// One linked shader program with its sources: shader files of the "app" domain, or the built-in GLSL 330 pair
// that draws a texture of 0xAARRGGBB words (uploaded as packed RGBA, so its green, blue and alpha components carry
// red, green and blue) opaque.

#include "dravel/OpenGLHelpers/OpenGLObject.h"

#include <exception>
#include <string>

// The info log of a shader that did not compile.
class ShaderCompileError : public std::exception
{
public:
    explicit ShaderCompileError(std::string log) : fLog(std::move(log)) {}
    const char* what() const noexcept override { return fLog.c_str(); }

private:
    std::string fLog;
};

// The info log of a program that did not link.
class ShaderLinkError : public std::exception
{
public:
    explicit ShaderLinkError(std::string log) : fLog(std::move(log)) {}
    const char* what() const noexcept override { return fLog.c_str(); }

private:
    std::string fLog;
};

class Material
{
public:
    static const char* const DEFAULT_VERTEX_SHADER;
    static const char* const DEFAULT_FRAGMENT_SHADER;

    // Shader paths, looked up flat in the "app" domain; throws the shader errors when the first build fails.
    Material(const char* vertexShaderName, const char* fragmentShaderName);

    // Loads both sources (built-in ones for missing files) and builds the program.
    void reloadShaders();
    // Compiles and links; on failure the previous program stays.
    void reloadShaders(const char* vertexSource, const char* fragmentSource);
    // Shaders are not watched: never reloaded.
    bool reloadShadersIfModified() { return false; }

    void enable();
    // Binds the texture to unit 0 and points the sampler there.
    void setTexture(const char* samplerName, const OpenGLObject<TextureTraits>& texture);
    // _Resolution and _MVP (4 x 4, column-major), each only where the program uses it.
    void setStandardUniforms(const float resolution[2], const float modelViewProjection[16]);

    uint32_t programName() const { return fProgram.name(); }

private:
    OpenGLObject<ShaderProgramTraits> fProgram{nullptr};
    std::string fVertexShaderName;
    std::string fFragmentShaderName;
    std::string fVertexShaderText;
    std::string fFragmentShaderText;
};
