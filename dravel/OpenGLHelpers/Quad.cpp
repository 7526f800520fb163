/*
 * Keeps a set of rectangles disjoint by cutting them along each other's edges, and turns them into
 * textured triangles. splitInterval() cuts one axis and subtract() combines both axes into pieces.
 * Adding to a collection cuts the new quad by the stored ones, removing cuts the stored ones, and
 * addToMesh() appends the result to a mesh.
 */
#include "dravel/OpenGLHelpers/Quad.h"

#include "dravel/OpenGLHelpers/Mesh.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Lengths up to this count as empty, so rounding leaves no slivers.
constexpr float kEpsilon = 1e-7f;

struct cPart
{
    bool inside;
    float low, high;
};

// [a, b] split by [d, e]: the parts inside and outside the other interval, in order, none shorter than epsilon.
// Unordered (NaN) values give no parts, as every comparison below fails for them.
size_t splitInterval(float a, float b, float d, float e, std::array<cPart, 3>& parts)
{
    size_t n = 0;
    if (b - a <= kEpsilon)
        return 0;
    // The other interval is empty or lies apart: all of [a, b] is outside.
    if (e - d <= kEpsilon || a >= e || d > b) {
        parts[n++] = {false, a, b};
    } else if (d <= a && b <= e) {
        parts[n++] = {true, a, b};
    } else if (d <= a && a < e && e < b) {
        parts[n++] = {true, a, e};
        parts[n++] = {false, e, b};
    } else if (a < d && d <= b && b < e) {
        parts[n++] = {false, a, d};
        parts[n++] = {true, d, b};
    } else if (a < d && e <= b) {
        // [0, 10] by [3, 5] gives 0 to 3 outside, 3 to 5 inside and 5 to 10 outside.
        parts[n++] = {false, a, d};
        parts[n++] = {true, d, e};
        parts[n++] = {false, e, b};
    }
    // Drops the empty parts that shared ends produce: [0, 5] by [5, 9] has an inside part from 5
    // to 5.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (parts[i].high - parts[i].low > kEpsilon)
            parts[kept++] = parts[i];
    return kept;
}

} // namespace

void Quad::subtract(const Quad& other, std::vector<Quad>& out) const
{
    std::array<cPart, 3> xs{};
    std::array<cPart, 3> ys{};
    const size_t nx = splitInterval(std::min(x1, x2), std::max(x1, x2), std::min(other.x1, other.x2),
                                    std::max(other.x1, other.x2), xs);
    const size_t ny = splitInterval(std::min(y1, y2), std::max(y1, y2), std::min(other.y1, other.y2),
                                    std::max(other.y1, other.y2), ys);
    // At most 3 x 3 cells, less the one inside on both axes. Quads apart in x may still be cut
    // along y, with no area lost.
    for (size_t i = 0; i < nx; ++i)
        for (size_t j = 0; j < ny; ++j)
            if (!(xs[i].inside && ys[j].inside))
                out.emplace_back(xs[i].low, ys[j].low, xs[i].high, ys[j].high);
}

QuadCollection& QuadCollection::operator+=(const Quad& quad)
{
    // Only the new quad is cut; what one stored quad leaves of it goes on to the next.
    std::vector<Quad> rest{quad};
    std::vector<Quad> next;
    for (const Quad& existing : fQuads) {
        if (rest.empty())
            break;
        next.clear();
        for (const Quad& piece : rest)
            piece.subtract(existing, next);
        rest.swap(next);
    }
    fQuads.insert(fQuads.end(), rest.begin(), rest.end());
    return *this;
}

QuadCollection& QuadCollection::operator-=(const Quad& quad)
{
    std::vector<Quad> rest;
    rest.reserve(fQuads.size());
    for (const Quad& existing : fQuads)
        existing.subtract(quad, rest);
    fQuads.swap(rest);
    return *this;
}

void QuadCollection::addToMesh(Mesh& mesh, float textureWidth, float textureHeight) const
{
    mesh.dirty = true;
    mesh.positions.reserve(mesh.positions.size() + 12 * fQuads.size());
    mesh.textureCoordinates.reserve(mesh.textureCoordinates.size() + 8 * fQuads.size());
    mesh.indices.reserve(mesh.indices.size() + 6 * fQuads.size());
    // Numbering continues after the mesh's own vertices; with 16-bit indices the caller has to
    // stay within Mesh::kMaxQuads.
    auto n = static_cast<uint16_t>(mesh.vertexCount());
    for (const Quad& q : fQuads) {
        mesh.positions.insert(mesh.positions.end(), {q.x1, q.y1, 0, q.x2, q.y1, 0, q.x1, q.y2, 0, q.x2, q.y2, 0});
        const float u1 = q.x1 / textureWidth;
        const float u2 = q.x2 / textureWidth;
        const float v1 = q.y1 / textureHeight;
        const float v2 = q.y2 / textureHeight;
        mesh.textureCoordinates.insert(mesh.textureCoordinates.end(), {u1, v1, u2, v1, u1, v2, u2, v2});
        // Two triangles sharing the diagonal from (x1, y1) to (x2, y2): n = 4 gives 4, 5, 7 and 4,
        // 7, 6.
        mesh.indices.insert(mesh.indices.end(), {n, static_cast<uint16_t>(n + 1), static_cast<uint16_t>(n + 3), n,
                                                 static_cast<uint16_t>(n + 3), static_cast<uint16_t>(n + 2)});
        n = static_cast<uint16_t>(n + 4);
    }
}
