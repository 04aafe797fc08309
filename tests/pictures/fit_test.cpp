/*
 * Checks the scaling arithmetic with worked numbers: a rounded multiply-then-divide, and the fit
 * of a picture's sides into a square box, which is also swept over many sizes.
 */
#include "pictures/fit.h"
#include "pictures/muldiv.h"

#include <climits>
#include <gtest/gtest.h>

using namespace vindrel;

TEST(mulDiv, RoundsHalvesAwayFromZero)
{
    struct Case {
        int a, b, c, expected;
    };
    // Only the quotient has to fit an int: INT_MAX * INT_MAX / INT_MAX passes although the product
    // is far wider. Failure returns -1, which a caller cannot tell from a true quotient of -1.
    const Case cases[] = {
        {100, 102, 300, 34},
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, -1, 2, -3},
        {5, 1, -2, -3},
        {-5, -1, 2, 3},
        {7, 1, 3, 2},
        {8, 1, 3, 3},
        {1, 1, 2, 1},
        {1, 1, 3, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, 2, 1, -1}, // overflow
        {3, 4, 0, -1},       // division by zero
        {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " / " << c.c);
        EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.expected);
    }
}

TEST(fitToBox, WorkedFits)
{
    struct Case {
        int w, h, max;
        Size expected;
    };
    // Small pictures are enlarged too: 100x80 becomes 1024 wide and 80 * 1024 / 100 = 819.2, so
    // 819 high. For 8000x64 into 64 the height works out at 0.512, yet 2 is expected.
    const Case cases[] = {
        {4000, 3000, 1024, {1024, 768}},  {3000, 4000, 1024, {768, 1024}}, {500, 500, 1024, {1024, 1024}},
        {100, 80, 1024, {1024, 819}},     {8000, 64, 64, {64, 2}},         {64, 8000, 64, {2, 64}},
        {6000, 4000, 1600, {1600, 1067}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.max);
        EXPECT_EQ(fitToBox(c.w, c.h, c.max, c.max), c.expected);
    }
}

TEST(fitToBox, OneSideAlwaysTakesTheBox)
{
    for (int max = 64; max <= 8000; max += 397)
        for (int w : {1, 63, 640, 4000, 7999})
            for (int h : {1, 48, 480, 3000, 8001}) {
                const Size s = fitToBox(w, h, max, max);
                SCOPED_TRACE(testing::Message() << w << "x" << h << " into " << max);
                EXPECT_TRUE(s.width == max || s.height == max);
                EXPECT_LE(s.width, max);
                EXPECT_LE(s.height, max);
                // Extreme shapes need this floor: 1x8001 into 64 would otherwise round to a width
                // of 0.
                EXPECT_GE(s.width, 2);
                EXPECT_GE(s.height, 2);
            }
}
