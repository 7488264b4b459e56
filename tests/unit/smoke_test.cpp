/*
 * Checks that the test build links and that strfmt formats an integer.
 */
#include <gtest/gtest.h>

#include "run/text.h"

TEST(Smoke, Builds) { EXPECT_EQ(pellox::strfmt("%d", 5), "5"); }
