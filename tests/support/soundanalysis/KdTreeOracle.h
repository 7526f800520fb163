#pragma once
// What the kd-tree's answers are checked and measured against: the squared distance of two plain points computed
// apart from the tree (the same float sum in the same order, so distance lists compare exactly), and nanoflann's
// point cloud and a result set that keeps the tree's bound, order and filter.

#include "dravel/DravelSoundAnalysis/kdTree.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace DravelTest {

template <int D> float plainDistSqr(const PlainPoint<D>& a, const PlainPoint<D>& b)
{
    float sum = 0.0f;
    for (int d = 0; d < D; ++d) {
        const float diff = a.coords[d] - b.coords[d];
        sum += diff * diff;
    }
    return sum;
}

// A result set for nanoflann that keeps the same bound, order and filter as the tree.
class kdOracleResultSet
{
public:
    kdOracleResultSet(std::size_t capacity, float maxDist, const std::function<bool(uint32_t)>& accept)
        : fCapacity(capacity), fMaxDistSqr(maxDist * maxDist), fAccept(accept)
    {}
    float worstDist() const
    {
        return fKept.size() < fCapacity ? fMaxDistSqr : std::min(fMaxDistSqr, fKept.back().first);
    }
    bool full() const { return fKept.size() == fCapacity; }
    bool addPoint(float dist, uint32_t id)
    {
        if (dist < worstDist() && fAccept(id)) {
            auto at = std::upper_bound(fKept.begin(), fKept.end(), dist,
                                       [](float d, const std::pair<float, uint32_t>& e) { return d < e.first; });
            fKept.insert(at, {dist, id});
            if (fKept.size() > fCapacity) {
                fKept.pop_back();
            }
        }
        return true;
    }
    std::vector<float> distances() const
    {
        std::vector<float> out;
        for (const auto& e : fKept) {
            out.push_back(e.first);
        }
        return out;
    }

private:
    std::size_t fCapacity;
    float fMaxDistSqr;
    std::function<bool(uint32_t)> fAccept;
    std::vector<std::pair<float, uint32_t>> fKept;
};

template <int D> struct kdOracleCloud
{
    std::vector<PlainPoint<D>> points;
    std::size_t kdtree_get_point_count() const { return points.size(); }
    float kdtree_get_pt(std::size_t i, std::size_t d) const { return points[i].coords[d]; }
    template <class BBox> bool kdtree_get_bbox(BBox&) const { return false; }
};

} // namespace DravelTest
