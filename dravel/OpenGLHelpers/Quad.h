#pragma once
// Axis-aligned rectangles of changed pixels and a collection of them that never overlap (shared edges apart), so
// that each changed pixel is drawn once.

#include <cstddef>
#include <vector>

class Mesh;

// Two corners in any order; every operation takes the smaller and the larger value per axis.
struct Quad
{
    Quad(float x1, float y1, float x2, float y2) : x1(x1), y1(y1), x2(x2), y2(y2) {}

    // Appends this quad minus the other: up to eight pieces tiling the difference, never merged.
    void subtract(const Quad& other, std::vector<Quad>& out) const;

    float x1, y1, x2, y2;
};

class QuadCollection
{
public:
    // Adds the part of the quad not covered yet.
    QuadCollection& operator+=(const Quad& quad);
    // Removes the quad's area.
    QuadCollection& operator-=(const Quad& quad);
    void clear() { fQuads.clear(); }

    // One textured rectangle per quad after the mesh's content; texture coordinates are positions over the size.
    void addToMesh(Mesh& mesh, float textureWidth, float textureHeight) const;

    size_t size() const { return fQuads.size(); }
    const std::vector<Quad>& quads() const { return fQuads; }

private:
    std::vector<Quad> fQuads;
};
