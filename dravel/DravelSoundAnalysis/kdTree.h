#pragma once
// The similarity index of the sample map: a kd-tree over one to four float coordinates, built once from a whole
// point list and only read afterwards, answering bounded nearest-neighbour queries with a filter and at most one
// point per duplicate key. No lock of its own: queries may run together, a build must run alone.
//
// Build and queries walk explicit stacks: equal points all go left, so the height can reach the point count.

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

// The sample map's point: dimension 0 to 3 are x, y, z, w; samples with equal hash numbers are duplicates.
struct SamplePoint
{
    uint32_t index;
    uint32_t hashNumber;
    glm::vec4 position;
};

// A point without a duplicate key.
template <int dimensions> struct PlainPoint
{
    uint32_t id;
    float coords[dimensions];
};

// How the tree reads a point type: coordinate(p, dim), identifier(p) (what the filter receives) and, with
// hasDuplicateKey, duplicateKey(p).
template <typename Point> struct kdPointTraits;

template <> struct kdPointTraits<SamplePoint>
{
    static float coordinate(const SamplePoint& p, int dim) { return p.position[dim]; }
    static uint32_t identifier(const SamplePoint& p) { return p.index; }
    static constexpr bool hasDuplicateKey = true;
    static uint32_t duplicateKey(const SamplePoint& p) { return p.hashNumber; }
};

template <int dimensions> struct kdPointTraits<PlainPoint<dimensions>>
{
    static float coordinate(const PlainPoint<dimensions>& p, int dim) { return p.coords[dim]; }
    static uint32_t identifier(const PlainPoint<dimensions>& p) { return p.id; }
    static constexpr bool hasDuplicateKey = false;
};

template <typename Point, int dimensions> class kdTree
{
    static_assert(dimensions >= 1 && dimensions <= 4, "a kdTree has 1 to 4 dimensions");
    using Traits = kdPointTraits<Point>;

public:
    struct Node
    {
        Point point;
        int32_t leftChild;
        int32_t rightChild;
    };

    using Filter = std::function<bool(uint32_t)>;

    // Pre-order: every node is followed by its left subtree, then its right subtree; node 0 is the root.
    std::vector<Node> nodes;

    void build(std::vector<Point> points)
    {
        nodes.clear();
        if (points.empty()) {
            return;
        }
        // A coordinate that is not a number cannot be ordered and can keep the partition's scans from ending.
        for (const Point& p : points) {
            for (int dim = 0; dim < dimensions; ++dim) {
                if (std::isnan(coordinate(p, dim))) {
                    QIM_THROW("kdTree: coordinate is not a number");
                }
            }
        }
        try {
            nodes.resize(points.size());
            int32_t counter = 0;
            build(0, points, 0, static_cast<int32_t>(points.size()) - 1, counter);
        } catch (...) {
            // Zero-filled nodes lead back to the root through child 0: such a tree must never be searched.
            nodes.clear();
            throw;
        }
    }

    // The subtree over positions left to right of points, numbered from counter on; its root's number, or -1 for
    // an empty range. nodes must already hold room for every number handed out.
    int32_t build(int dim, std::vector<Point>& points, int32_t left, int32_t right, int32_t& counter)
    {
        if (right < left) {
            return -1;
        }
        struct Range
        {
            int dim;
            int32_t left;
            int32_t right;
        };
        const int32_t root = counter;
        std::vector<Range> pending{{dim, left, right}};
        // Ranges are taken left subtree first, so counter hands out the numbers in pre-order, as recursion would.
        while (!pending.empty()) {
            const Range r = pending.back();
            pending.pop_back();
            const int32_t p = partition(r.dim, points, r.left, r.right);
            const int32_t n = counter++;
            const int next = (r.dim + 1) % dimensions;
            const int32_t leftChild = p == r.left ? -1 : n + 1;
            const int32_t rightChild = p == r.right ? -1 : n + 1 + (p - r.left);
            nodes[static_cast<std::size_t>(n)] = {points[static_cast<std::size_t>(p)], leftChild, rightChild};
            if (rightChild != -1) {
                pending.push_back({next, p + 1, r.right});
            }
            if (leftChild != -1) {
                pending.push_back({next, r.left, p - 1});
            }
        }
        return root;
    }

    // Reorders positions left to right around a median-of-three pivot: afterwards coordinates at most the pivot's
    // lie before its returned position, greater ones after it.
    static int32_t partition(int dim, std::vector<Point>& points, int32_t left, int32_t right)
    {
        // One dimension for the whole scan: dispatched once, every comparison reads a known field.
        switch (dim) {
        case 0:
            return partitionOn(std::integral_constant<int, 0>(), points, left, right);
        case 1:
            if constexpr (dimensions > 1) {
                return partitionOn(std::integral_constant<int, 1>(), points, left, right);
            }
            break;
        case 2:
            if constexpr (dimensions > 2) {
                return partitionOn(std::integral_constant<int, 2>(), points, left, right);
            }
            break;
        case 3:
            if constexpr (dimensions > 3) {
                return partitionOn(std::integral_constant<int, 3>(), points, left, right);
            }
            break;
        default:
            break;
        }
        return partitionOn(dim, points, left, right);
    }

private:
    template <typename Dim> static int32_t partitionOn(Dim dim, std::vector<Point>& points, int32_t left, int32_t right)
    {
        if (left > right) {
            QIM_THROW("left is to the right of right!");
        }
        auto at = [&](int32_t i) -> Point& { return points[static_cast<std::size_t>(i)]; };
        auto key = [&](int32_t i) { return coordinate(at(i), dim); };
        const int32_t mid = (left + right) / 2;
        {
            const float a = key(left);
            const float b = key(mid);
            const float c = key(right);
            if ((a <= b && b <= c) || (a >= b && b >= c)) {
                std::swap(at(left), at(mid));
            } else if ((a <= c && c <= b) || (b <= c && c <= a)) {
                std::swap(at(left), at(right));
            }
        }
        {
            const float a = key(left);
            const float b = key(mid);
            const float c = key(right);
            if (!((b <= a && a <= c) || (c <= a && a <= b))) {
                QIM_THROW("points[left][dim] is not the median of the three points");
            }
        }
        const float pivot = key(left);
        int32_t i = left + 1;
        int32_t j = right;
        for (;;) {
            while (i <= right && key(i) <= pivot) {
                ++i;
            }
            while (j > left && key(j) > pivot) {
                --j;
            }
            if (j < i) {
                break;
            }
            std::swap(at(i), at(j));
        }
        std::swap(at(left), at(j));
        return j;
    }

public:
    // At most maxCount points strictly nearer than maxDist, each accepted by filter, at most one per duplicate
    // key, nearest first. An empty filter fails at the first candidate that reaches it.
    std::vector<Point> findNeighbors(const Point& query, int32_t maxCount, float maxDist, const Filter& filter) const
    {
        return findWith(query, maxCount, maxDist, filter);
    }

    std::vector<Point> findNeighbors(const Point& query, int32_t maxCount, float maxDist) const
    {
        return findWith(query, maxCount, maxDist, [](uint32_t) { return true; });
    }

    // One query step from nodeIndex (-1: none) on dim, adding to results.
    void search(int dim, const Point& query, int32_t maxCount, int32_t nodeIndex, std::vector<Point>& results,
                float maxDistSqr, const Filter& filter) const
    {
        // The walk keeps one plane distance per dimension on the stack, indexed by dim.
        if (dim < 0 || dim >= dimensions || nodeIndex < -1 || nodeIndex >= static_cast<int64_t>(nodes.size())) {
            QIM_THROW("kdTree: search step outside the tree");
        }
        searchWith(dim, query, maxCount, nodeIndex, results, maxDistSqr, filter);
    }

    bool isValidTree() const
    {
        if (nodes.empty()) {
            return true;
        }
        const auto count = static_cast<int64_t>(nodes.size());
        std::vector<std::pair<int32_t, int>> pending{{0, 0}};
        // A tree visits each node once; more visits mean a child link leads back up.
        int64_t visits = 0;
        while (!pending.empty()) {
            const auto [i, dim] = pending.back();
            pending.pop_back();
            if (i == -1) {
                continue;
            }
            if (i < -1 || i >= count || ++visits > count) {
                return false;
            }
            const Node& node = nodes[static_cast<std::size_t>(i)];
            const float own = coordinate(node.point, dim);
            if (node.leftChild >= 0 && node.leftChild < count &&
                coordinate(nodes[static_cast<std::size_t>(node.leftChild)].point, dim) > own) {
                return false;
            }
            if (node.rightChild >= 0 && node.rightChild < count &&
                own > coordinate(nodes[static_cast<std::size_t>(node.rightChild)].point, dim)) {
                return false;
            }
            const int next = (dim + 1) % dimensions;
            pending.push_back({node.rightChild, next});
            pending.push_back({node.leftChild, next});
        }
        return true;
    }

    // Nodes on the longest path from the root; 0 for an empty tree.
    int height() const { return nodes.empty() ? 0 : depthFrom(0, false); }

    // Nodes on the shortest path from nodeIndex to a missing child link (not to a leaf); 0 for -1.
    int minDepth(int32_t nodeIndex) const { return depthFrom(nodeIndex, true); }

    int balanceMeasure() const { return nodes.empty() ? 0 : std::abs(minDepth(0) - height()); }

private:
    static float coordinate(const Point& p, int dim) { return Traits::coordinate(p, dim); }

    // Summed from 0 in dimension order, in float, as every caller compares against sums made the same way.
    static float distanceSqr(const Point& a, const Point& b)
    {
        float sum = 0.0f;
        for (int dim = 0; dim < dimensions; ++dim) {
            const float d = coordinate(a, dim) - coordinate(b, dim);
            sum += d * d;
        }
        return sum;
    }

    static bool isDuplicate(const std::vector<Point>& results, const Point& p)
    {
        if constexpr (Traits::hasDuplicateKey) {
            const auto key = Traits::duplicateKey(p);
            return std::any_of(results.begin(), results.end(),
                               [&](const Point& r) { return Traits::duplicateKey(r) == key; });
        } else {
            return false;
        }
    }

    int depthFrom(int32_t nodeIndex, bool shortest) const
    {
        if (nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= nodes.size()) {
            return 0;
        }
        int best = shortest ? INT32_MAX : 0;
        std::vector<std::pair<int32_t, int>> pending{{nodeIndex, 1}};
        while (!pending.empty()) {
            const auto [i, depth] = pending.back();
            pending.pop_back();
            const Node& node = nodes[static_cast<std::size_t>(i)];
            bool missingLink = false;
            for (const int32_t child : {node.leftChild, node.rightChild}) {
                if (child < 0 || static_cast<std::size_t>(child) >= nodes.size()) {
                    missingLink = true;
                } else if (!shortest || depth + 1 < best) {
                    pending.push_back({child, depth + 1});
                }
            }
            if (shortest && missingLink) {
                best = std::min(best, depth);
            } else if (!shortest) {
                best = std::max(best, depth);
            }
        }
        return best;
    }

    template <typename Accept>
    std::vector<Point> findWith(const Point& query, int32_t maxCount, float maxDist, const Accept& accept) const
    {
        std::vector<Point> results;
        if (maxCount == 0 || nodes.empty()) {
            return results;
        }
        // A negative count keeps the standard library's length error; a large one costs no more than the tree.
        results.reserve(maxCount < 0 ? static_cast<std::size_t>(maxCount)
                                     : std::min(static_cast<std::size_t>(maxCount), nodes.size()));
        searchWith(0, query, maxCount, 0, results, maxDist * maxDist, accept);
        return results;
    }

    template <typename Accept>
    void searchWith(int dim, const Point& query, int32_t maxCount, int32_t nodeIndex, std::vector<Point>& results,
                    float maxDistSqr, const Accept& accept) const
    {
        if (nodeIndex == -1) {
            return;
        }
        const auto count = static_cast<std::size_t>(std::max(maxCount, 0));
        // The kept entries' distances beside them: every visit compares against the last, every insertion shifts
        // along them.
        float inlineDistances[kInlineCount];
        std::vector<float> spilledDistances;
        float* distances = inlineDistances;
        std::size_t room = kInlineCount;
        const auto makeRoom = [&](std::size_t needed) {
            spilledDistances.resize(needed);
            if (distances == inlineDistances) {
                std::copy(inlineDistances, inlineDistances + results.size(), spilledDistances.begin());
            }
            distances = spilledDistances.data();
            room = needed;
        };
        if (results.size() > room) {
            makeRoom(results.size());
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            distances[i] = distanceSqr(query, results[i]);
        }
        WalkStack pending;
        pending.next() = {nodeIndex, dim, 0.0f, {}};
        pending.keepNext(true);
        // What a candidate must be nearer than: the radius, then the last entry once the list is full; with no room
        // (a count of 0 or less) nothing is kept and no kept entry is read.
        std::size_t kept = results.size();
        const auto boundNow = [&] {
            if (count == 0) {
                return -std::numeric_limits<float>::infinity();
            }
            return kept >= count ? distances[count - 1] : maxDistSqr;
        };
        float bound = boundNow();
        bool atRoot = true;
        while (!pending.empty()) {
            WalkStep step = pending.pop();
            // Once the list is full, a subtree no nearer than its last entry could only be passed over. The first
            // node is always visited, as a too-full list fails there.
            if (!atRoot && kept >= count && !(step.lowerBound < bound)) {
                continue;
            }
            atRoot = false;
            // Down the near side at once, as popping it straight after its parent would; far sides wait.
            for (int32_t i = step.nodeIndex; i != -1;) {
                const Node& node = nodes[static_cast<std::size_t>(i)];
                // The right child lies a whole subtree away in pre-order: its load starts while this node is tested.
                __builtin_prefetch(nodes.data() + std::max(node.rightChild, 0));
                // The distance test here, so that most visits end without a call.
                const float d = distanceSqr(query, node.point);
                if (d < bound) {
                    if (kept == room && kept < count) {
                        makeRoom(std::min(count, std::max(2 * room, kept + nodes.size())));
                    }
                    consider(d, node.point, count, results, distances, maxDistSqr, accept);
                    kept = results.size();
                    bound = boundNow();
                }
                if (kept > count) {
                    QIM_THROW("Too many items in results array");
                }
                const int32_t next = step.dim + 1 == dimensions ? 0 : step.dim + 1;
                const float diff = coordinate(node.point, step.dim) - coordinate(query, step.dim);
                // The walk's direction is a coin toss on most nodes: chosen by mask, not by a branch.
                const int32_t swap = (node.leftChild ^ node.rightChild) & -static_cast<int32_t>(diff < 0);
                const int32_t nearChild = node.leftChild ^ swap;
                const int32_t farChild = node.rightChild ^ swap;
                // Written whether kept or not. The radius never changes during a search, so a far side beyond it is
                // dropped at once.
                WalkStep& far = pending.next();
                far.nodeIndex = farChild;
                far.dim = next;
                std::copy(step.planeSqr, step.planeSqr + dimensions, far.planeSqr);
                far.planeSqr[step.dim] = diff * diff;
                float lowerBound = 0.0f;
                for (int k = 0; k < dimensions; ++k) {
                    lowerBound += far.planeSqr[k];
                }
                far.lowerBound = lowerBound;
                pending.keepNext(farChild != -1 && lowerBound < maxDistSqr);
                step.dim = next;
                i = nearChild;
            }
        }
    }

    // A subtree to visit, with how far the query lies from it: for each dimension the square of the nearest
    // splitting plane it lies beyond (0 if none), and their sum in dimension order. No point inside is nearer than
    // that sum, as distances are float sums in the same order of terms at least as large.
    struct WalkStep
    {
        int32_t nodeIndex;
        int32_t dim;
        float lowerBound;
        float planeSqr[dimensions];
    };

    // Room for the kept distances and the walk of a balanced tree of any size held in memory, on the caller's stack,
    // so that a query allocates only its results (a member buffer would be shared by queries running together, or
    // by a query made from inside a filter); deeper walks and longer lists move to the heap.
    static constexpr std::size_t kInlineCount = 64;

    class WalkStack
    {
    public:
        bool empty() const { return fSize == 0; }
        // The slot above the top, to be filled and then kept or not.
        WalkStep& next()
        {
            if (fSize == fCapacity) {
                grow();
            }
            return fSteps[fSize];
        }
        void keepNext(bool keep) { fSize += keep ? 1 : 0; }
        WalkStep pop() { return fSteps[--fSize]; }

    private:
        void grow()
        {
            fCapacity *= 2;
            std::vector<WalkStep> larger(fCapacity);
            std::copy(fSteps, fSteps + fSize, larger.begin());
            fSpilled = std::move(larger);
            fSteps = fSpilled.data();
        }

        WalkStep fInline[kInlineCount];
        std::vector<WalkStep> fSpilled;
        WalkStep* fSteps = fInline;
        std::size_t fSize = 0;
        std::size_t fCapacity = kInlineCount;
    };

    // The candidate step after the distance test (strictly nearer than the last kept entry once the list is full,
    // else than maxDist): the filter, then the duplicate check, then the sorted insertion (a candidate as far as the
    // farthest kept entry does not displace it).
    template <typename Accept>
    static void consider(float d, const Point& candidate, std::size_t count, std::vector<Point>& results,
                         float* distances, float maxDistSqr, const Accept& accept)
    {
        if (!accept(Traits::identifier(candidate)) || isDuplicate(results, candidate)) {
            return;
        }
        std::size_t k = results.size();
        if (k >= count) {
            if (!(d < maxDistSqr)) {
                QIM_THROW("pDistSqr < maxDistSqr invariant violated");
            }
            k = count - 1;
            results[k] = candidate;
            distances[k] = d;
        } else {
            distances[k] = d;
            results.push_back(candidate);
        }
        for (; k > 0 && distances[k - 1] > d; --k) {
            std::swap(results[k - 1], results[k]);
            std::swap(distances[k - 1], distances[k]);
        }
    }
};
