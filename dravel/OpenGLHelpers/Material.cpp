/*
 * Builds an OpenGL program from two shader resources, or from built-in sources, and feeds it a
 * texture and the standard uniforms. The constructor compiles at once, so a context must be
 * current by then. Loading leads to compiling, linking and finally replacing fProgram, which the
 * drawing methods share. enable must come before the setters, because glUniform calls act on the
 * program in use while the locations are looked up in fProgram.
 */
#include "dravel/OpenGLHelpers/Material.h"

#include "dravel/OpenGLHelpers/GL.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"

#include <vector>

using namespace juce::gl;

// Vertex data must supply positions at attribute 0 and texture coordinates at attribute 1. _MVP is
// filled in by setStandardUniforms.
const char* const Material::DEFAULT_VERTEX_SHADER = R"(#version 330
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec2 inUv;
uniform mat4x4 _MVP;
out vec2 uv;
void main()
{
    gl_Position = _MVP * vec4(inPos, 1);
    uv = inUv;
}
)";

// The input uv must match the vertex stage's output by name and type, also when that stage comes
// from a resource.
const char* const Material::DEFAULT_FRAGMENT_SHADER = R"(#version 330
in vec2 uv;
uniform sampler2D mainTexture;
out vec4 fragColor;
vec3 sampleMainTexture(vec2 texCoords)
{
    return texture(mainTexture, texCoords).gba;
}
void main()
{
    fragColor = vec4(sampleMainTexture(uv), 1.0);
}
)";

Material::Material(const char* vertexShaderName, const char* fragmentShaderName)
    : fVertexShaderName(vertexShaderName), fFragmentShaderName(fragmentShaderName)
{
    reloadShaders();
}

namespace {

// The resource's text, or the built-in source (and an empty text) when "app" has no such file.
const char* loadSource(iDravelGlobals& globals, const std::string& name, std::string& text, const char* fallback,
                       const char* missingTrace)
{
    if (globals.resourceExists("app", name.c_str(), true)) {
        globals.getTextResource("app", name.c_str(), true, text, true);
        // Points into text, so it stays valid only while the caller's string is unchanged;
        // reloadShaders passes members for this.
        return text.c_str();
    }
    text.clear();
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, missingTrace, name.c_str());
    return fallback;
}

// Compiles one stage from zero-terminated source and throws ShaderCompileError with the driver's
// log when that fails.
template <class Traits> OpenGLObject<Traits> compiled(const char* source)
{
    OpenGLObject<Traits> shader;
    glShaderSource(shader.name(), 1, &source, nullptr);
    glCompileShader(shader.name());
    GLint status = 0;
    glGetShaderiv(shader.name(), GL_COMPILE_STATUS, &status);
    if (status != 1) {
        GLint length = 0;
        glGetShaderiv(shader.name(), GL_INFO_LOG_LENGTH, &length);
        // One byte more than reported, so that a length of 0 still gives a valid empty string.
        std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
        glGetShaderInfoLog(shader.name(), length, nullptr, log.data());
        QIM_THROW(ShaderCompileError(log.data()));
    }
    return shader;
}

} // namespace

void Material::reloadShaders()
{
    auto globals = getDravelGlobals();
    // Each stage falls back on its own, so a resource vertex shader can end up paired with the
    // built-in fragment shader, and the other way round.
    const char* vertex = loadSource(*globals, fVertexShaderName, fVertexShaderText, DEFAULT_VERTEX_SHADER,
                                    "Vertex shader %s not found in resources, falling back on default");
    const char* fragment = loadSource(*globals, fFragmentShaderName, fFragmentShaderText, DEFAULT_FRAGMENT_SHADER,
                                      "Fragment shader %s not found in resources, falling back on default");
    reloadShaders(vertex, fragment);
}

void Material::reloadShaders(const char* vertexSource, const char* fragmentSource)
{
    const bool verbose = gLogUtilsTraceVerbose;
    if (verbose)
        QIM::trace(QIM::DEBUG, "Compiling vertex shader:\n%s", vertexSource);
    auto vertex = compiled<VertexShaderTraits>(vertexSource);
    if (verbose)
        QIM::trace(QIM::DEBUG, "Compiling fragment shader:\n%s", fragmentSource);
    auto fragment = compiled<FragmentShaderTraits>(fragmentSource);
    if (verbose)
        QIM::trace(QIM::DEBUG, "Shader stage compilation successful");

    // Built in a local: when compiling or linking throws, fProgram still holds the previous
    // program and drawing can go on with it.
    OpenGLObject<ShaderProgramTraits> program;
    glAttachShader(program.name(), vertex.name());
    glAttachShader(program.name(), fragment.name());
    if (verbose)
        QIM::trace(QIM::DEBUG, "Linking shaders into program");
    glLinkProgram(program.name());
    GLint status = 0;
    glGetProgramiv(program.name(), GL_LINK_STATUS, &status);
    if (status != 1) {
        GLint length = 0;
        glGetProgramiv(program.name(), GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
        glGetProgramInfoLog(program.name(), length, nullptr, log.data());
        QIM_THROW(ShaderLinkError(log.data()));
    }
    if (verbose)
        QIM::trace(QIM::DEBUG, "Shader linking successful");
    // A shader that is deleted while attached lives on until it is detached. The linked program no
    // longer needs either one.
    glDetachShader(program.name(), vertex.name());
    glDetachShader(program.name(), fragment.name());
    fProgram = std::move(program);
    checkGlError();
}

void Material::enable()
{
    glUseProgram(fProgram.name());
}

void Material::setTexture(const char* samplerName, const OpenGLObject<TextureTraits>& texture)
{
    // Texture unit 0 is used on every call, so a second texture replaces the first instead of
    // joining it.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.name());
    // A sampler takes the unit's index, 0, not the constant GL_TEXTURE0. An unknown name gives
    // location -1, which glUniform1i ignores.
    glUniform1i(glGetUniformLocation(fProgram.name(), samplerName), 0);
}

void Material::setStandardUniforms(const float resolution[2], const float modelViewProjection[16])
{
    const GLint resolutionAt = glGetUniformLocation(fProgram.name(), "_Resolution");
    // A shader need not use both uniforms: the built-in pair has no _Resolution, so its location
    // is -1 and the call is skipped.
    if (resolutionAt != -1)
        glUniform2fv(resolutionAt, 1, resolution);
    const GLint mvpAt = glGetUniformLocation(fProgram.name(), "_MVP");
    // GL_FALSE means the 16 floats are taken column by column, so a translation stands at indices
    // 12 to 14.
    if (mvpAt != -1)
        glUniformMatrix4fv(mvpAt, 1, GL_FALSE, modelViewProjection);
    checkGlError();
}
