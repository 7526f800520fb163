#pragma once
// Parameter reads for the rendering thread: scripts may write NaN or infinities into any value, and such a value
// reads as the parameter's default.

#include "platform/audio/BlockSystem/BlockParams.h"
#include "platform/common/model/cFloatParam.h"
#include "platform/common/model/cFloatWrap.h"

#include <cmath>

namespace Block {

inline float finiteRawParam(Model::cFloatParam& param)
{
    const float value = param.get();
    return std::isfinite(value) ? value : param.metaData().fDefault;
}

inline float finiteScaledParam(Model::cFloatParam& param)
{
    const float value = param.getScaled(false);
    if (std::isfinite(value))
        return value;
    const Model::cScaleTypeData& scale = param.metaData().fScale;
    return scale.fFunction != nullptr ? scale.fFunction(param.metaData().fDefault, &scale) : 0.0f;
}

// A value bound with its state (BlockParams.h) that remembers its default for the reads.
class cFiniteWrap
{
public:
    void init(const cCreateArguments& arguments, const char* name, float defaultValue)
    {
        initWrapParamAndState(fWrap, arguments, name, defaultValue);
        fDefault = defaultValue;
    }
    float get() const
    {
        const float value = fWrap;
        return std::isfinite(value) ? value : fDefault;
    }
    cFiniteWrap& operator=(float value)
    {
        fWrap = value;
        return *this;
    }

private:
    Model::cFloatWrap fWrap;
    float fDefault = 0.0f;
};

} // namespace Block
