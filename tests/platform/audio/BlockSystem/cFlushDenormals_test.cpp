#include "platform/audio/BlockSystem/cFlushDenormals.h"

#include <cfloat>

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Kept out of reach of the optimiser, so that the product is computed at run time under the current mode.
volatile float gSmall = FLT_MIN;
volatile float gHalf = 0.5f;

TEST(cFlushDenormals, FlushesInsideTheScopeAndRestoresTheModeAfter)
{
    EXPECT_GT(gSmall * gHalf, 0.0f) << "denormals survive outside the scope";
    // Read just before and just after the scope: arithmetic in between sets the sticky status flags.
#if defined(__x86_64__) || defined(__i386__)
    const unsigned before = _mm_getcsr();
#endif
    float inside;
    {
        cFlushDenormals flush;
        inside = gSmall * gHalf;
#if defined(__x86_64__) || defined(__i386__)
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
#endif
    }
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(_mm_getcsr(), before);
#endif
    EXPECT_EQ(inside, 0.0f);
    EXPECT_GT(gSmall * gHalf, 0.0f);
}

TEST(cFlushDenormals, NestedScopesRestoreTheOuterMode)
{
    {
        cFlushDenormals outer;
        {
            cFlushDenormals inner;
        }
        EXPECT_EQ(gSmall * gHalf, 0.0f) << "the inner scope must not switch flushing off for the outer one";
    }
    EXPECT_GT(gSmall * gHalf, 0.0f);
}

} // namespace
