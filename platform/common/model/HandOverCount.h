#pragma once
// The "...Count" acknowledgement of a pointer hand-over: the audio side adds one after taking a published object,
// and the window takes any change as the acknowledgement. A float stops changing at 2^24, which would stall the
// hand-over for good, so the count starts again at 0 well before that.

namespace Model {

inline constexpr float kHandOverCountWrap = 1048576.0f; // 2^20

inline float nextHandOverCount(float count)
{
    const float next = count + 1.0f;
    // A NaN count starts again too.
    return next < kHandOverCountWrap ? next : 0.0f;
}

} // namespace Model
