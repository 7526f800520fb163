#pragma once
// What the background drawer needs of the window that owns it: the interpreter of one list of drawing records.
// The window implements it; the drawer, a layer below the window, calls it on its drawing thread.

#include "raster/Bitmap.h"

#include <string>
#include <vector>

class iDrawSpecInterpreter
{
public:
    // Zeros that follow the last float of every list handed to drawFromFloatSpec: a record may read past the
    // count by up to this many values.
    static constexpr int kFloatPadding = 20;

    virtual ~iDrawSpecInterpreter() = default;
    // Interprets count floats (followed by kFloatPadding zeros) into target within its clip; strings are indexed
    // from 0. Throws std::runtime_error on a record it cannot draw.
    virtual void drawFromFloatSpec(sdBitmap& target, int count, float* floats,
                                   const std::vector<std::string>& strings) = 0;
};
