#pragma once
// Comparing and printing the window's rectangles in expectations.

#include "raster/Bitmap.h"

#include <ostream>

// Found by argument-dependent lookup, so beside sdRect in the global namespace.
inline bool operator==(const sdRect& a, const sdRect& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

inline void PrintTo(const sdRect& r, std::ostream* out)
{
    *out << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
