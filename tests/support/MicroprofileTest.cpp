/*
 * Forces the process-wide profiler switch off on both sides of each test, and finds a scope's
 * statistics by taking the first group-and-name match in a new snapshot.
 */
#include "tests/support/MicroprofileTest.h"

#include "platform/common/QIMMicroprofile.h"

namespace DravelTest {

cMicroprofileTest::cMicroprofileTest()
{
    QIMMicroprofile::gEnabled = false;
}

cMicroprofileTest::~cMicroprofileTest()
{
    QIMMicroprofile::gEnabled = false;
}

cMicroProfileScopeStats cMicroprofileTest::statsOf(const std::string& group, const std::string& name)
{
    for (const cMicroProfileScopeStats& s : MicroProfileGetSnapshot().fScopes)
        if (s.fGroup == group && s.fName == name)
            return s;
    return {group, name};
}

} // namespace DravelTest
