#pragma once
// Base of the profiler layer's tests. The switch is process-wide and never goes off in a run, so each test
// starts and ends with it off; the kit's records only grow, so tests read them by scope name.

#include "platform/kits/profiler/MicroProfile.h"

#include <string>

#include <gtest/gtest.h>

namespace DravelTest {

class cMicroprofileTest : public testing::Test
{
protected:
    cMicroprofileTest();
    ~cMicroprofileTest() override;

    // What the kit recorded for the scope; all counts zero when it never saw it.
    static cMicroProfileScopeStats statsOf(const std::string& group, const std::string& name);
};

} // namespace DravelTest
