// Quads and quad collections: the difference of two quads as the ordered pieces the presenter draws, collections
// built by adding and removing quads (splits, shared edges, degenerate and unordered input), and a brute-force
// oracle over random quads: the collection covers exactly the union and its quads never overlap.

#include "dravel/OpenGLHelpers/Quad.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

// Found by argument lookup, as Quad lives in the global namespace.
bool operator==(const Quad& a, const Quad& b)
{
    // Compares exactly and in stored corner order: {10,10,0,0} and {0,0,10,10} cover the same area
    // but are not equal. The expected lists therefore also fix which corner comes first.
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// GoogleTest picks this up for failure messages; without it a quad would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const Quad& q)
{
    return out << "{" << q.x1 << "," << q.y1 << "," << q.x2 << "," << q.y2 << "}";
}

namespace {

using tQuads = std::vector<Quad>;

// Starts from an empty vector, so the result holds the pieces of this one subtraction and can be
// compared as a whole.
tQuads minus(const Quad& a, const Quad& b)
{
    tQuads out;
    a.subtract(b, out);
    return out;
}

// The absolute value is taken per quad because corners may be reversed: {10,0,0,10} gives -10 * 10
// = -100 and counts as 100. The sum equals the area of the union only when the quads do not
// overlap.
float area(const tQuads& quads)
{
    float sum = 0;
    for (const auto& q : quads)
        sum += std::abs((q.x2 - q.x1) * (q.y2 - q.y1));
    return sum;
}

TEST(Quad, SubtractGivesOrderedPieces)
{
    // NaN fails every ordered comparison, so the case using it fixes the result for corners that
    // cannot be sorted: no pieces at all.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct cCase
    {
        const char* what;
        Quad a, b;
        tQuads expected;
    };
    // Pieces come column by column from low x, and by rising y within a column. In the corner
    // overlap, cuts at x = 5 and y = 5 make four cells; {5,5,10,10} lies in b and drops out,
    // leaving three. The outside case shows that b's y edges 3 and 6 still cut a, although b does
    // not touch it.
    const cCase cases[] = {
        {"corner overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, {{0, 0, 5, 5}, {0, 5, 5, 10}, {5, 0, 10, 5}}},
        {"wholly outside on x, y edges crossing",
         {0, 0, 10, 10},
         {20, 3, 30, 6},
         {{0, 0, 10, 3}, {0, 3, 10, 6}, {0, 6, 10, 10}}},
        {"zero-width other leaves the whole area", {0, 0, 10, 10}, {5, 0, 5, 10}, {{0, 0, 10, 10}}},
        {"zero-height quad gives nothing", {0, 5, 10, 5}, {20, 20, 30, 30}, {}},
        {"covered wholly", {2, 2, 4, 4}, {0, 0, 10, 10}, {}},
        {"hole in the middle",
         {0, 0, 9, 9},
         {3, 3, 6, 6},
         {{0, 0, 3, 3},
          {0, 3, 3, 6},
          {0, 6, 3, 9},
          {3, 0, 6, 3},
          {3, 6, 6, 9},
          {6, 0, 9, 3},
          {6, 3, 9, 6},
          {6, 6, 9, 9}}},
        {"corners in any order", {10, 10, 0, 0}, {15, 15, 5, 5}, {{0, 0, 5, 5}, {0, 5, 5, 10}, {5, 0, 10, 5}}},
        {"shared edge only", {0, 0, 10, 10}, {10, 0, 20, 10}, {{0, 0, 10, 10}}},
        {"unordered values", {0, 0, 10, 10}, {nan, 0, 5, 5}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(minus(c.a, c.b), c.expected) << c.what;
}

TEST(QuadCollection, AddAndRemove)
{
    // A step adds its quad when add is true and subtracts it otherwise; the order matters, since a
    // later step works on what the earlier ones left.
    struct cStep
    {
        bool add;
        Quad q;
    };
    struct cCase
    {
        const char* what;
        std::vector<cStep> steps;
        tQuads expected;
    };
    // Adding leaves the stored quads whole and cuts the new one: {5,5,15,15} loses {5,5,10,10} to
    // the first quad and is stored as three pieces. Removing cuts each stored quad in its place:
    // {5,5,15,15} leaves three pieces of the left quad, then three of the right one.
    const cCase cases[] = {
        {"first quad unchanged", {{true, {0, 0, 10, 10}}}, {{0, 0, 10, 10}}},
        {"same quad twice", {{true, {0, 0, 10, 10}}, {true, {0, 0, 10, 10}}}, {{0, 0, 10, 10}}},
        {"zero-width quad stored when empty", {{true, {3, 0, 3, 10}}}, {{3, 0, 3, 10}}},
        {"zero-width quad dropped when not empty", {{true, {0, 0, 1, 1}}, {true, {3, 0, 3, 10}}}, {{0, 0, 1, 1}}},
        {"overlap adds only the new part",
         {{true, {0, 0, 10, 10}}, {true, {5, 5, 15, 15}}},
         {{0, 0, 10, 10}, {5, 10, 10, 15}, {10, 5, 15, 10}, {10, 10, 15, 15}}},
        {"shared edge keeps both",
         {{true, {0, 0, 10, 10}}, {true, {10, 0, 20, 10}}},
         {{0, 0, 10, 10}, {10, 0, 20, 10}}},
        {"removing splits every member",
         {{true, {0, 0, 10, 10}}, {true, {10, 0, 20, 10}}, {false, {5, 5, 15, 15}}},
         {{0, 0, 5, 5}, {0, 5, 5, 10}, {5, 0, 10, 5}, {10, 0, 15, 5}, {15, 0, 20, 5}, {15, 5, 20, 10}}},
        {"removing everything", {{true, {0, 0, 10, 10}}, {false, {-1, -1, 11, 11}}}, {}},
    };
    for (const auto& c : cases) {
        QuadCollection collection;
        for (const auto& s : c.steps) {
            if (s.add)
                collection += s.q;
            else
                collection -= s.q;
        }
        EXPECT_EQ(collection.quads(), c.expected) << c.what;
    }
    QuadCollection cleared;
    cleared += Quad(0, 0, 1, 1);
    cleared.clear();
    EXPECT_EQ(cleared.size(), 0u);
}

// Integer quads on a small grid: cell counting is the exact union area, and pairwise intersections must be empty.
TEST(QuadCollection, CoversTheUnionWithoutOverlapForRandomQuads)
{
    constexpr int kGrid = 24;
    // The fixed seed makes the engine give the same numbers on each run, so a failing round can be
    // repeated by its number.
    std::mt19937 random(20261214);
    // Both ends are included, as these are edges and not cells: 24 is the far edge of the last
    // cell, 23.
    std::uniform_int_distribution<int> coordinate(0, kGrid);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<bool>> covered(kGrid, std::vector<bool>(kGrid, false));
        QuadCollection collection;
        const int count = 1 + round % 12;
        for (int i = 0; i < count; ++i) {
            const int x1 = coordinate(random), y1 = coordinate(random);
            const int x2 = coordinate(random), y2 = coordinate(random);
            // Rounds divisible by 3 subtract at every third step, the others only add. Round 9,
            // for example, has 10 steps and subtracts at i = 2, 5 and 8.
            const bool add = round % 3 != 0 || i % 3 != 2;
            if (add)
                collection += Quad(x1, y1, x2, y2);
            else
                collection -= Quad(x1, y1, x2, y2);
            // The grid repeats the step cell by cell, so the last quad to touch a cell decides
            // whether it is covered. The corners are sorted here only; the collection gets them as
            // drawn. A zero-size quad changes no cell.
            for (int x = std::min(x1, x2); x < std::max(x1, x2); ++x)
                for (int y = std::min(y1, y2); y < std::max(y1, y2); ++y)
                    covered[x][y] = add;
        }
        // Equal areas alone could hide an overlap that makes up for a gap, so the checks for
        // overlapping pairs and for each covered cell follow.
        int cells = 0;
        for (const auto& column : covered)
            for (bool c : column)
                cells += c ? 1 : 0;
        const tQuads& quads = collection.quads();
        // A zero-size first quad is kept with no area, so the area, not the count, is compared.
        ASSERT_FLOAT_EQ(area(quads), static_cast<float>(cells)) << "round " << round;
        for (size_t i = 0; i < quads.size(); ++i) {
            for (size_t j = i + 1; j < quads.size(); ++j) {
                const Quad& a = quads[i];
                const Quad& b = quads[j];
                // The smaller right edge minus the larger left edge: 0..10 and 5..15 give 10 - 5 =
                // 5, while 0..10 and 10..20 give 0. Touching quads thus pass, and an overlap needs
                // both w and h above zero.
                const float w = std::min(std::max(a.x1, a.x2), std::max(b.x1, b.x2)) -
                                std::max(std::min(a.x1, a.x2), std::min(b.x1, b.x2));
                const float h = std::min(std::max(a.y1, a.y2), std::max(b.y1, b.y2)) -
                                std::max(std::min(a.y1, a.y2), std::min(b.y1, b.y2));
                ASSERT_FALSE(w > 0 && h > 0) << "round " << round << ": " << a << " overlaps " << b;
            }
        }
        // Every covered cell lies in one quad.
        for (int x = 0; x < kGrid; ++x)
            for (int y = 0; y < kGrid; ++y) {
                // Uncovered cells need no test of their own: with equal area and no overlap, quads
                // that fill all covered cells have no area left for others.
                if (!covered[x][y])
                    continue;
                bool inside = false;
                // The centre of the cell is tested, half a unit away from the whole-number edges,
                // so the strict comparisons never have to decide a point on an edge.
                for (const auto& q : quads)
                    inside = inside || (x + 0.5f > std::min(q.x1, q.x2) && x + 0.5f < std::max(q.x1, q.x2) &&
                                        y + 0.5f > std::min(q.y1, q.y2) && y + 0.5f < std::max(q.y1, q.y2));
                ASSERT_TRUE(inside) << "round " << round << " cell " << x << "," << y;
            }
    }
}

} // namespace
