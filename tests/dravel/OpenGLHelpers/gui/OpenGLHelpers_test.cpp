// The OpenGL helpers on a real context (Mesa's software renderer under the virtual display): error checks, the
// object count, the state a helper leaves behind, shaders from "app" (built-in, broken, junk) and the mesh a quad
// collection makes.

#include "dravel/OpenGLHelpers/GL.h"
#include "dravel/OpenGLHelpers/Material.h"
#include "dravel/OpenGLHelpers/Mesh.h"
#include "dravel/OpenGLHelpers/OpenGLObject.h"
#include "dravel/OpenGLHelpers/Quad.h"
#include "tests/support/GLFixture.h"

#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace juce::gl;

using OpenGLHelpers = DravelTest::cGLFixture;

// Each case provokes one error, and checkGlError must throw a runtime_error that names it. With
// nothing pending it returns 0, which is checked before the first case and after each one, so an
// error cannot be carried over into the next case.
TEST_F(OpenGLHelpers, CheckGlErrorNamesThePendingError)
{
    struct cCase
    {
        std::function<void()> provoke;
        const char* text;
    };
    // The last two cases use the same unknown name, 0x7FFF, but OpenGL reports it as a bad value
    // for a program and as a bad operation for a vertex array.
    const cCase cases[] = {
        {[] { glEnable(0xFFFF); }, "OpenGL error: GL_INVALID_ENUM"},
        {[] { glActiveTexture(GL_TEXTURE0 - 1); }, "OpenGL error: GL_INVALID_ENUM"},
        {[] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 0x1234); }, "OpenGL error: GL_INVALID_ENUM"},
        {[] { glLineWidth(-1.0f); }, "OpenGL error: GL_INVALID_VALUE"},
        {[] { glUseProgram(0x7FFF); }, "OpenGL error: GL_INVALID_VALUE"},
        {[] { glBindVertexArray(0x7FFF); }, "OpenGL error: GL_INVALID_OPERATION"},
    };
    run([&] {
        EXPECT_EQ(checkGlError(), 0);
        for (const auto& c : cases) {
            c.provoke();
            try {
                checkGlError();
                ADD_FAILURE() << "no error for " << c.text;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.text);
            }
            // One error per call: nothing is left behind here.
            EXPECT_EQ(checkGlError(), 0);
        }
    });
}

TEST_F(OpenGLHelpers, ObjectsAreCountedAndMovedOnce)
{
    run([&] {
        // Counts are compared relative to this value, so objects that already exist do not matter.
        const int start = gOpenGLObjectCtr;
        {
            OpenGLObject<TextureTraits> a;
            OpenGLObject<BufferObjectTraits> buffer;
            EXPECT_EQ(gOpenGLObjectCtr, start + 2);
            OpenGLObject<TextureTraits> b(std::move(a));
            EXPECT_EQ(a.name(), 0u);
            EXPECT_FALSE(a.valid());
            EXPECT_TRUE(b.valid());
            OpenGLObject<TextureTraits> c;
            const uint32_t replaced = c.name();
            // A generated texture name becomes a texture only at its first bind. Without this bind
            // glIsTexture would be false from the start, and the check after the assignment would
            // prove nothing.
            glBindTexture(GL_TEXTURE_2D, replaced);
            glBindTexture(GL_TEXTURE_2D, 0);
            c = std::move(b);
            // The move into b added nothing and c made it three; the assignment deletes c's first
            // texture and hands over b's, so two remain.
            EXPECT_EQ(gOpenGLObjectCtr, start + 2);
            EXPECT_TRUE(glIsTexture(replaced) == GL_FALSE);
            Mesh mesh;
            Material material("none.glsl", "none.glsl");
            // The mesh and the material add five objects to the two, so the count is start + 7.
            EXPECT_EQ(gOpenGLObjectCtr, start + 2 + 4 + 1);
        }
        // The emptied a and b are destroyed here too and must not lower the count a second time.
        EXPECT_EQ(gOpenGLObjectCtr, start);
    });
}

TEST_F(OpenGLHelpers, PreserveGLStatePutsTheStateBack)
{
    run([&] {
        OpenGLObject<TextureTraits> texture;
        OpenGLObject<BufferObjectTraits> buffer;
        // Texture unit 2, row length 17 and enabled blending differ from OpenGL's defaults, so
        // merely resetting the state would not pass.
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, texture.name());
        glBindBuffer(GL_ARRAY_BUFFER, buffer.name());
        glEnable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 17);
        GLint vertexArray = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        {
            // Declared first and so destroyed last: the mesh and the material are deleted before
            // the block's end puts the state back, and their deletion cannot disturb it
            // afterwards.
            PreserveGLState state;
            Mesh mesh;
            Material material("none.glsl", "none.glsl");
            material.enable();
            material.setTexture("mainTexture", OpenGLObject<TextureTraits>());
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glDisable(GL_BLEND);
            glEnable(GL_SCISSOR_TEST);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        }
        auto integer = [](GLenum what) {
            // A failed query leaves the variable untouched, so -1 makes the comparison fail
            // instead of reading an uninitialised value.
            GLint v = -1;
            glGetIntegerv(what, &v);
            return v;
        };
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
        // This query reads the active unit, so it finds the texture only if unit 2 has been made
        // active again.
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture.name()));
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer.name()));
        EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), vertexArray);
        EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 17);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        // The texture is unbound while unit 2 is still active; after the switch to unit 0 the call
        // would reach the wrong unit.
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glDisable(GL_BLEND);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    });
}

TEST_F(OpenGLHelpers, BuiltInShadersUseOnlyTheProjection)
{
    run([&] {
        Material material("vert-scaling.glsl", "frag-scaling.glsl");
        ASSERT_NE(material.programName(), 0u);
        // Location -1 means the linked program has no such active uniform. setStandardUniforms
        // below is still given a resolution and must cope with its absence.
        EXPECT_EQ(glGetUniformLocation(material.programName(), "_Resolution"), -1);
        EXPECT_NE(glGetUniformLocation(material.programName(), "_MVP"), -1);
        material.enable();
        const float resolution[2] = {4, 4};
        // Four different values on the diagonal make a misplaced or dropped entry show up when the
        // matrix is read back.
        const float mvp[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4};
        material.setStandardUniforms(resolution, mvp);
        float read[16] = {};
        glGetUniformfv(material.programName(), glGetUniformLocation(material.programName(), "_MVP"), read);
        EXPECT_EQ(std::vector<float>(read, read + 16), std::vector<float>(mvp, mvp + 16));
        glUseProgram(0);
    });
}

// Shader files of "app" that do not compile or link, among them a megabyte of junk: the errors carry the info log
// and a material that had a program keeps it.
TEST_F(OpenGLHelpers, BrokenShaderFilesAreRefused)
{
    std::string junk(1 << 20, '\0');
    std::mt19937 random(7);
    // The bytes run from 1 to 255 and never include zero, so the c_str() passed to reloadShaders
    // below does not end early and the whole megabyte counts as source.
    for (auto& c : junk)
        c = static_cast<char>(random() % 255 + 1);
    // Compiles alone; a program without a main does not link.
    const std::string unlinked = "#version 330\nout vec4 fragColor;\nvoid helper() { fragColor = vec4(1.0); }\n";
    // An empty text means that nothing is stored for that shader, so the error comes from the
    // other one. The link flag tells which of the two exception types the case must raise.
    struct cCase
    {
        const char* what;
        std::string vertex, fragment;
        bool link;
    };
    const cCase cases[] = {
        {"vertex does not compile", "#version 330\nvoid main() { nonsense; }\n", "", false},
        {"fragment is junk", "", junk, false},
        {"fragment does not link", "", unlinked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.vertex.empty())
            fGlobals->saveTextResource("app", "shaders/v.glsl", false, c.vertex, false);
        if (!c.fragment.empty())
            fGlobals->saveTextResource("app", "shaders/f.glsl", false, c.fragment, false);
        run([&] {
            const int start = gOpenGLObjectCtr;
            try {
                Material material("v.glsl", "f.glsl");
                ADD_FAILURE() << "built";
            } catch (const ShaderCompileError& e) {
                // Each handler also checks the flag, so a compile error in the link case, or the
                // reverse, fails the test.
                EXPECT_FALSE(c.link);
                EXPECT_NE(std::string(e.what()), "");
            } catch (const ShaderLinkError& e) {
                EXPECT_TRUE(c.link);
                EXPECT_NE(std::string(e.what()), "");
            }
            // A constructor that throws gets no destructor call for its object, so whatever it had
            // created must already be released and counted off.
            EXPECT_EQ(gOpenGLObjectCtr, start);

            Material kept("none.glsl", "none.glsl");
            const uint32_t program = kept.programName();
            // Here the sources are passed directly instead of through file names, with the default
            // shader for the side the case leaves empty.
            EXPECT_ANY_THROW(
                kept.reloadShaders(c.vertex.empty() ? Material::DEFAULT_VERTEX_SHADER : c.vertex.c_str(),
                                   c.fragment.empty() ? Material::DEFAULT_FRAGMENT_SHADER : c.fragment.c_str()));
            // The old program may be given up only once the new one has linked. The name must be
            // unchanged and glIsProgram must still know it, as a kept name could belong to a
            // deleted program.
            EXPECT_EQ(kept.programName(), program);
            EXPECT_TRUE(glIsProgram(program));
            EXPECT_EQ(checkGlError(), 0);
        });
        // Without the removal, the broken vertex shader of the first case would still be found in
        // the second, which would then fail on the vertex shader and never test the fragment.
        fGlobals->removeResource("app", "shaders/v.glsl", false);
        fGlobals->removeResource("app", "shaders/f.glsl", false);
    }
}

TEST_F(OpenGLHelpers, QuadsBecomeIndexedTexturedRectangles)
{
    run([&] {
        Mesh mesh;
        QuadCollection quads;
        quads += Quad(0, 0, 10, 20);
        quads += Quad(20, 0, 40, 20);
        quads.addToMesh(mesh, 40, 20);
        // Each quad gives four vertices, in the order (x1,y1), (x2,y1), (x1,y2), (x2,y2), and two
        // triangles, 0 1 3 and 0 3 2. The second quad uses the same pattern moved up by 4.
        EXPECT_EQ(mesh.indices, (std::vector<uint16_t>{0, 1, 3, 0, 3, 2, 4, 5, 7, 4, 7, 6}));
        EXPECT_EQ(mesh.positions, (std::vector<float>{0,  0, 0, 10, 0, 0, 0,  20, 0, 10, 20, 0,
                                                      20, 0, 0, 40, 0, 0, 20, 20, 0, 40, 20, 0}));
        // Texture coordinates are positions divided by the size passed in, 40 by 20: x = 10
        // becomes 0.25 and y = 20 becomes 1.
        EXPECT_EQ(mesh.textureCoordinates,
                  (std::vector<float>{0, 0, 0.25f, 0, 0, 1, 0.25f, 1, 0.5f, 0, 1, 0, 0.5f, 1, 1, 1}));
        // Appended after what the mesh holds.
        quads.addToMesh(mesh, 40, 20);
        EXPECT_EQ(mesh.indices.size(), 24u);
        // The first call left 8 vertices and 12 indices, so index entry 12 must point to vertex 8;
        // starting from 0 again would draw the old vertices twice.
        EXPECT_EQ(mesh.indices[12], 8);
        Material material("none.glsl", "none.glsl");
        material.enable();
        mesh.draw();
        glUseProgram(0);
        // Drawing clears the flag and clear() sets it again, since the contents have changed.
        EXPECT_FALSE(mesh.dirty);
        mesh.clear();
        EXPECT_TRUE(mesh.dirty);
        EXPECT_TRUE(mesh.positions.empty());
        // The storage outlives clear(), so a mesh can be refilled up to its earlier size without a
        // new allocation.
        EXPECT_GE(mesh.positions.capacity(), 24u);
        EXPECT_EQ(checkGlError(), 0);
    });
}

} // namespace
