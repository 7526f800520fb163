/*
 * Checks that dravelDummy returns 32 characters, the length of a hexadecimal MD5 digest.
 */
#include <gtest/gtest.h>
#include <string>
std::string dravelDummy();
TEST(Dummy, Md5) { EXPECT_EQ(dravelDummy().size(), 32u); }
