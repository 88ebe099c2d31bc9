/*
 * Exercises the frames in two and three dimensions and the vector helpers, mostly with numbers
 * that can be worked out by hand. Frames are tested in both states: regular ones must take a point
 * to local coordinates and agree with the forward mapping, degenerate ones must report failure and
 * then yield zeros. Exact comparison is used where no rounding can enter, and a tolerance where
 * results have passed through several float roundings.
 */
#include "RixLib/Graphics/rixFloatGeometry.h"

#include <gtest/gtest.h>

namespace {

TEST(Frame2, MapsWorldPointsIntoFrameCoordinates) {
    TFrame2 frame;
    // The determinant is 2 * 4 = 8. World point (14, 28) lies (4, 8) from the origin, which is 2
    // steps along each axis.
    ASSERT_TRUE(InitTransform2(frame, Point2(10, 20), Point2(2, 0), Point2(0, 4)));
    struct Case {
        TPoint2F world, local;
    } cases[] = {
        {Point2(14, 28), Point2(2, 2)},   // inside, both axes scaled
        {Point2(10, 20), Point2(0, 0)},   // the origin itself
        {Point2(8, 16), Point2(-1, -1)},  // behind the origin
        {Point2(11, 20), Point2(0.5, 0)}, // fractions along U
    };
    for (const Case& c : cases) {
        TPoint2F got = TransformToLocal2(frame, c.world);
        EXPECT_FLOAT_EQ(got.x, c.local.x);
        EXPECT_FLOAT_EQ(got.y, c.local.y);
    }
    // A vector ignores the origin.
    TPoint2F v = TransformToLocal2B(frame, Point2(4, 8));
    EXPECT_FLOAT_EQ(v.x, 2);
    EXPECT_FLOAT_EQ(v.y, 2);
}

TEST(Frame2, RotatedFrameRoundTrips) {
    TFrame2 frame;
    // The axes are perpendicular with lengths 1 and 2, so the determinant is 0.72 + 1.28 = 2.
    ASSERT_TRUE(InitTransform2(frame, Point2(5, -3), Point2(0.6, 0.8), Point2(-1.6, 1.2)));
    TPoint2F local = Point2(3.25, -0.5);
    // The world point is built by hand as origin + x * u + y * v, independently of the code that
    // inverts it.
    TPoint2F world = AddPoint2(AddPoint2(frame.origin, ScalePoint2(frame.u, local.x)),
                               ScalePoint2(frame.v, local.y));
    TPoint2F back = TransformToLocal2(frame, world);
    EXPECT_NEAR(back.x, local.x, 1e-5);
    EXPECT_NEAR(back.y, local.y, 1e-5);
}

TEST(Frame2, DegenerateFrameGivesZeroEverywhere) {
    TFrame2 frame;
    // The second axis is twice the first, so the determinant is 1 * 2 - 2 * 1 = 0.
    EXPECT_FALSE(InitTransform2(frame, Point2(1, 1), Point2(1, 1), Point2(2, 2)));
    EXPECT_EQ(frame.inverse, 0);
    EXPECT_TRUE(SamePoint2(frame.u, Point2(1, 1))); // the axes are still kept
    TPoint2F got = TransformToLocal2(frame, Point2(100, -7));
    EXPECT_EQ(got.x, 0);
    EXPECT_EQ(got.y, 0);
}

TEST(Frame2, TinyButNonZeroDeterminantIsValid) {
    TFrame2 frame;
    // det = 1e-15 * 1e-15 = 1e-30, far above the near-zero bound of about 2.9e-39.
    EXPECT_TRUE(InitTransform2(frame, Point2(0, 0), Point2(1e-15, 0), Point2(0, 1e-15)));
    EXPECT_TRUE(IsNearZeroF(0.0));
    // As a float this is the smallest denormal, about 1.4e-45, so it is not zero but still lies
    // inside the bound.
    EXPECT_TRUE(IsNearZeroF(1e-45)); // a denormal float
    EXPECT_FALSE(IsNearZeroF(1e-30));
}

TEST(Frame3, LocalOfWorldReturnsThePoint) {
    TFrame3 frame;
    // The axes are skewed and of unequal length, with a determinant of about 9.24, so a mix-up of
    // axes or components would show in the round trip.
    ASSERT_TRUE(InitTransform3(frame, Point3(1, 2, 3), Point3(2, 0.5, 0), Point3(-0.25, 3, 1),
                               Point3(0.1, 0, 1.5)));
    TPoint3F points[] = {Point3(0, 0, 0), Point3(1, -2, 0.5), Point3(10, 7, -3)};
    for (TPoint3F p : points) {
        TPoint3F back = TransformToLocal3(frame, TransformToWorld3(frame, p));
        EXPECT_NEAR(back.x, p.x, 1e-4);
        EXPECT_NEAR(back.y, p.y, 1e-4);
        EXPECT_NEAR(back.z, p.z, 1e-4);
    }
    TFrame3 same = frame;
    same.inverse = 42; // the inverse is not compared
    EXPECT_TRUE(SameTransform3(frame, same));
    // Changes a single component from 1.5, enough to make the frames differ because no tolerance
    // applies.
    same.axis3.z = 1.25f;
    EXPECT_FALSE(SameTransform3(frame, same));
}

TEST(Frame3, FlatAxesAreDegenerate) {
    TFrame3 frame;
    // The third axis is the sum of the first two, so all three lie in the plane z = 0 and span no
    // volume.
    EXPECT_FALSE(
        InitTransform3(frame, Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0)));
    // The point lies off that plane and has no coordinates in the frame; the zero inverse turns
    // all three into 0.
    TPoint3F got = TransformToLocal3(frame, Point3(5, 5, 5));
    EXPECT_EQ(got.x, 0);
    EXPECT_EQ(got.y, 0);
    EXPECT_EQ(got.z, 0);
}

TEST(Vectors, NormalizeLengthAndSubtraction) {
    TPoint3F n = Normalize3(Point3(3, 0, 4));
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    // A zero vector has no direction and must come back as it is, not as NaN from 0 / 0.
    TPoint3F zero = Normalize3(Point3(0, 0, 0));
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.z, 0);
    // The difference is (3, 4, 0), whose length is 5.
    EXPECT_FLOAT_EQ(Distance3(Point3(1, 1, 1), Point3(4, 5, 1)), 5);
    // Subtraction is second minus first.
    TPoint2F d = SubPoint2(Point2(1, 2), Point2(4, 8));
    EXPECT_FLOAT_EQ(d.x, 3);
    EXPECT_FLOAT_EQ(d.y, 6);
    // With the unit axes as inputs, each weight ends up alone in one component, so exchanged
    // weights would be noticed.
    TPoint3F c = Combine3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), 2, 3, 4);
    EXPECT_FLOAT_EQ(c.x, 2);
    EXPECT_FLOAT_EQ(c.y, 3);
    EXPECT_FLOAT_EQ(c.z, 4);
    // Four different values, so that top and right cannot be exchanged unnoticed.
    TRectF r = MakeRectF(1, 2, 3, 4); // left, right, top, bottom
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 2);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_EQ(MaxFloat(1, 2), 2);
}

} // namespace
