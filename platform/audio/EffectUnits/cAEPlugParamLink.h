#pragma once
// One binding of a model parameter to a unit input of an effect chain: the unit parameter (or the unit's on/off
// switch) and the scale that maps the model value, normally 0 to 1, onto the parameter. Owned by its chain.

#include <cstdint>

enum eAEPlugParamScale : int32_t
{
    kScaleLin = 0,
    kScaleLog = 1,
    kScalePLog = 2,
    kScaleSqr = 3,
    kScaleCube = 4,
    kScaleSym = 5,
    kScaleLogCut = 6,
};

struct cAEPlugParamLink
{
    int fUnitIndex = 0;
    // -1: the unit's switch.
    int fParamIndex = 0;
    float fRangeMinimum = 0.0f;
    float fRangeMaximum = 1.0f;
    float fMinimum = 0.0f;
    float fMaximum = 1.0f;
    int32_t fScale = kScaleLin;
    // The bend of "sym": 0.5 is linear.
    float fCurve = 0.5f;
    // For a switch: whether this link currently adds 1 to its unit's disable count.
    bool fHeldOff = false;

    // The scale function of the link's code in single precision. lin, log, sqr, cube and sym are limited to the
    // link's minimum and maximum within the parameter's range; plog to 0 and the far end; logcut not at all.
    float ScaleToPlugParam(float value) const;
};
