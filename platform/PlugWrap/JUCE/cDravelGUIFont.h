#pragma once
// A GUI font held by the user-resource cache: a glyph-sheet font and the blend mode its file name asks for.

#include "dravel/globals/api/iSharedUserResource.h"
#include "raster/Font.h"

class cDravelGUIFont : public iUserResourceBase
{
public:
    explicit cDravelGUIFont(int blend) : fBlend(blend) {}

    sdFont fFont; // frees itself
    int fBlend;
};
