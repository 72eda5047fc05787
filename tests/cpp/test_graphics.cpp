// Graphics primitives checked against geometry worked out by hand: item ids,
// tessellated shapes, symbols, the placement of a body's graphics, contour
// colours and the initial view of a known scene.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "support/CaptureOutput.h"
#include "foundation/BasicDefinitions.h"
#include "primitives/GraphicsData.h"
#include "primitives/GraphicsPrimitives.h"
#include "primitives/ObjectGraphicsData.h"
#include "graphics/VisualizationSystem.h"
#include "graphics/VisualizationSystemContainer.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <sstream>

using namespace pybind11::literals;

namespace py = pybind11;

namespace {
// Opaque red. Its alpha of 1 keeps it apart from the contour tests below, where an alpha of -2
// marks a colour whose red channel carries a value.
const Float4 red({1.f, 0.f, 0.f, 1.f});

// Compares the leading components of a Float3 with the listed numbers. The list sets how many are
// compared: a shorter list leaves the rest unchecked, and more than three entries would index past
// the vector. The default tolerance of 1e-6 suits coordinates near 1 in single precision.
void ExpectNear(const Float3& actual, std::initializer_list<float> expected, float tolerance = 1e-6f)
{
    Index i = 0;
    // The index advances inside the first macro argument, which is evaluated once, before the
    // message is streamed; the message therefore subtracts 1 to name the component just compared.
    for (float e : expected) { EXPECT_NEAR(actual[i++], e, tolerance) << "component " << i - 1; }
}

//! unit normal of the triangle's vertex order
Vector3D OrientedNormal(const GLTriangle& t)
{
    // The normal follows the right-hand rule on points 0, 1, 2. For (0,1,0), (1,0,2), (0,1,2) the
    // edges are (1,-1,2) and (0,0,2), their cross product is (-2,-2,0) and the result about
    // (-0.707,-0.707,0). The three points must span an area, since a zero cross product would be
    // divided by its zero length.
    Vector3D p[3];
    for (Index i = 0; i < 3; i++) { p[i] = Vector3D({t.points[i][0], t.points[i][1], t.points[i][2]}); }
    Vector3D n = (p[1] - p[0]).CrossProduct(p[2] - p[0]);
    return (1. / n.GetL2Norm()) * n;
}
// Widens float records to Real so that the vector operators can be used on them. The
// single-precision rounding stays in the values, hence tolerances near 1e-6 in the checks built on
// it.
Vector3D ToVector(const Float3& v) { return Vector3D({v[0], v[1], v[2]}); }
} // namespace

// Packs number, type and system into one integer and decodes it again. The expected ids follow
// ((number * 8) + type) * 16 + system, so the type takes three bits and the system four.
TEST(ItemId, PacksAndDecodes)
{
    struct Case {
        Index number, type, system, id;
    };
    // Worked ids: (5 * 8 + 2) * 16 + 0 = 672 and (0 * 8 + 1) * 16 + 3 = 19. The third case has the
    // number 2^24 - 1 and gives 2^31 - 33, still within a signed 32-bit Index. Number -1 gives
    // -128 and must decode to -1 again, with type and system 0.
    for (Case c : {Case{5, 2, 0, 672}, Case{0, 1, 3, 19}, Case{(1 << 24) - 1, 5, 15, (((1 << 24) - 1) * 8 + 5) * 16 + 15}, Case{-1, 0, 0, -128}}) {
        Index id = ComputeItemID(c.number, c.type, c.system);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(ItemIDItemNumber(id), c.number);
        EXPECT_EQ(ItemIDItemType(id), c.type);
        EXPECT_EQ(ItemIDSystemNumber(id), c.system);
    }
    // A system number of -1 yields the id -1 in place of a packed value; the plain formula would
    // give (7 * 8 + 2) * 16 - 1 = 927, which reads as another item.
    EXPECT_EQ(ComputeItemID(7, 2, -1), -1);
}

// Follows one container through filling, flushing and refilling, then counts the array allocations
// of a second one. The order matters: the flush check needs the records added before it, and the
// last check needs the capacity left by the first nine points.
TEST(GraphicsData, AddFlushPrintAndCapacity)
{
    GraphicsData data;
    std::ostringstream empty;
    data.Print(empty);
    EXPECT_EQ(empty.str(), "GraphicsData:\n  number of lines  = 0\n  number of points = 0\n  number of circles= 0\n"
                           "  number of texts  = 0\n  number of trigs  = 0\n\n");
    Vector3D a({1., 2., 3.}), b({0.1, 0.2, 0.3});
    // The add functions return the index of the record within its own list, so the first point
    // gets 0 although two lines are already stored.
    EXPECT_EQ(data.AddLine(a, b, red, red, 7), 0);
    EXPECT_EQ(data.AddLine(a, b, red, red, 7), 1);
    EXPECT_EQ(data.AddPoint(a, red, 7), 0);
    // The text is read as a C string and ends at the first null character, so the array gives "ab"
    // and the 'c' behind it is dropped. An empty text still makes a record and gets the next
    // index, 1.
    const char embedded[] = {'a', 'b', '\0', 'c', '\0'};
    EXPECT_EQ(data.AddText(a, red, embedded, 0.f, 0.f, 0.f, 7), 0);
    EXPECT_EQ(data.AddText(a, red, "", 0.f, 0.f, 0.f, 7), 1);
    EXPECT_EQ(data.glTexts[0].text, "ab");
    EXPECT_EQ(data.glTexts[1].text, "");
    EXPECT_EQ(data.glLines[0].point2[0], 0.1f); // rounded to the nearest float

    // A flush empties the lists and leaves the lock at 0, so the next line is numbered from 0
    // again.
    data.FlushData();
    EXPECT_EQ(data.NumberOfPrimitives(), 0);
    EXPECT_EQ(data.dataLock.load(), 0);
    EXPECT_EQ(data.AddLine(a, b, red, red, 7), 0);

    // geometric growth; the capacity survives a flush, so refilling allocates nothing
    GraphicsData grow;
    // The counter runs on through the whole program, so only the difference between two readings
    // says anything. No other array may be allocated between them, or the exact counts fail.
    Index before = array_new_counts.load();
    for (Index i = 0; i < 9; i++) { grow.AddPoint(a, red, 0); }
    EXPECT_EQ(array_new_counts.load() - before, 5); // capacities 1, 2, 4, 8, 16
    grow.FlushData();
    before = array_new_counts.load();
    for (Index i = 0; i < 9; i++) { grow.AddPoint(a, red, 0); }
    EXPECT_EQ(array_new_counts.load(), before);
}

// Checks that the direction is normalised in place and completed by two unit normals. In each case
// the cross product of direction and normal1 gives normal2, so the three form a right-handed
// system; the vertex positions expected in the later shape tests rest on this choice.
TEST(Tessellation, OrthogonalBasis)
{
    struct Case {
        Vector3D direction, normalised, normal1, normal2;
    };
    // The first direction has length 5 and becomes (0.6, 0.8, 0). The three axis directions check
    // that the helper finds a normal even when the direction coincides with a coordinate axis.
    for (const Case& c : {Case{Vector3D({3., 4., 0.}), Vector3D({0.6, 0.8, 0.}), Vector3D({0.8, -0.6, 0.}), Vector3D({0., 0., -1.})},
                          Case{Vector3D({0., 0., 1.}), Vector3D({0., 0., 1.}), Vector3D({1., 0., 0.}), Vector3D({0., 1., 0.})},
                          Case{Vector3D({1., 0., 0.}), Vector3D({1., 0., 0.}), Vector3D({0., 1., 0.}), Vector3D({0., 0., 1.})},
                          Case{Vector3D({0., 1., 0.}), Vector3D({0., 1., 0.}), Vector3D({1., 0., 0.}), Vector3D({0., 0., -1.})}}) {
        // The direction is passed by reference and overwritten, hence the copy out of the constant
        // case.
        Vector3D d = c.direction, n1, n2;
        ComputeOrthogonalBasisVectors(d, n1, n2);
        for (Index i = 0; i < 3; i++) {
            EXPECT_NEAR(d[i], c.normalised[i], 1e-15);
            EXPECT_NEAR(n1[i], c.normal1[i], 1e-15);
            EXPECT_NEAR(n2[i], c.normal2[i], 1e-15);
        }
    }
    // A zero vector has no direction to normalise. The normals then come out as the x and y axes,
    // exactly, rather than as the result of a division by zero.
    Vector3D zero({0., 0., 0.}), n1, n2;
    ComputeOrthogonalBasisVectors(zero, n1, n2);
    EXPECT_EQ(n1, Vector3D({1., 0., 0.}));
    EXPECT_EQ(n2, Vector3D({0., 1., 0.}));
}

// Checks exact vertices for a coarse cylinder, then the orientation of its faces, the hollow and
// open variants, and input that has no proper shape. Face normals point into the material, which
// for the inner wall means away from the axis.
TEST(Tessellation, CylinderVerticesNormalsAndCounts)
{
    GraphicsData data;
    // The last two arguments are item id 3 and 4 tiles. A solid cylinder takes four triangles per
    // segment, so 4 * 4 = 16.
    DrawCylinder(Vector3D({0., 0., 0.}), Vector3D({0., 0., 2.}), 1., red, data, 3, 4);
    ASSERT_EQ(data.glTriangles.NumberOfItems(), 16);
    const GLTriangle& first = data.glTriangles[0];
    // For the z axis the normals are x and y, and a vertex lies at radius * (sin(angle),
    // cos(angle)). Angle 0 is thus (0,1) and the next of four segments starts at (1,0), which
    // gives the corners of this first side triangle.
    ExpectNear(first.points[0], {0, 1, 0});
    ExpectNear(first.points[1], {1, 0, 2});
    ExpectNear(first.points[2], {0, 1, 2});
    ExpectNear(first.normals[0], {0, -1, 0});
    ExpectNear(first.normals[1], {-1, 0, 0});
    ExpectNear(first.normals[2], {0, -1, 0});
    // every face of the solid cylinder: normals into the solid, vertex order agreeing with them
    for (const GLTriangle& t : data.glTriangles) {
        // The two normals are compared by the sign of their product only, because smooth vertex
        // normals differ from the flat face normal. For the first triangle the mean is
        // (-1/3,-2/3,0) and the product with (-0.707,-0.707,0) about 0.707.
        Vector3D n = OrientedNormal(t);
        Vector3D mean = (1. / 3.) * (ToVector(t.normals[0]) + ToVector(t.normals[1]) + ToVector(t.normals[2]));
        EXPECT_GT(n * mean, 0.);
        EXPECT_EQ(t.itemID, 3);
        EXPECT_EQ(t.colors[2][0], 1.f);
    }

    GraphicsData hollow;
    // The extra argument is the inner radius. The hollow shape takes eight triangles per segment
    // instead of four, hence 32.
    DrawCylinder(Vector3D({0., 0., 0.}), Vector3D({0., 0., 2.}), 1., red, hollow, 3, 4, 0.5);
    EXPECT_EQ(hollow.glTriangles.NumberOfItems(), 32);
    // inner wall (triangles 2, 3 of each segment) at radius 0.5 with normals away from the axis
    const GLTriangle& inner = hollow.glTriangles[2];
    for (Index k = 0; k < 3; k++) {
        Vector3D p = ToVector(inner.points[k]), n = ToVector(inner.normals[k]);
        EXPECT_NEAR(std::hypot(p[0], p[1]), 0.5, 1e-6);
        EXPECT_GT(n[0] * p[0] + n[1] * p[1], 0.);
    }

    // half range, 4 tiles: 3 segments of 60 degrees ending exactly at pi
    GraphicsData half;
    // An open angle range spreads its 4 tiles as points, both ends included, so there is one
    // segment less: 3 segments of 4 triangles make 12. Triangle 4 opens the second segment at 60
    // degrees, and triangle 11 belongs to the last.
    DrawCylinder(Vector3D({0., 0., 0.}), Vector3D({0., 0., 1.}), 1., red, half, 0, 4, 0., Vector2D({0., tobrel::graphics::pi}));
    ASSERT_EQ(half.glTriangles.NumberOfItems(), 12);
    ExpectNear(half.glTriangles[4].points[0], {(float)std::sin(tobrel::graphics::pi / 3), (float)std::cos(tobrel::graphics::pi / 3), 0});
    ExpectNear(half.glTriangles[11].points[2], {0, -1, 1}); // Q' of the last segment: angle pi

    // degenerate input and low tilings
    struct Degenerate {
        Real radius;
        Vector3D axis;
        Index tiles, triangles;
    };
    // A zero or negative radius and an axis of zero length draw nothing. Tilings of 0 and 1 both
    // give 8 triangles, that is two segments of four, so the tiling is raised to at least 2.
    for (const Degenerate& c : {Degenerate{0., Vector3D({0., 0., 1.}), 4, 0}, Degenerate{-1., Vector3D({0., 0., 1.}), 4, 0},
                                Degenerate{1., Vector3D({0., 0., 0.}), 4, 0}, Degenerate{1., Vector3D({0., 0., 1.}), 0, 8},
                                Degenerate{1., Vector3D({0., 0., 1.}), 1, 8}}) {
        GraphicsData d;
        DrawCylinder(Vector3D({0., 0., 0.}), c.axis, c.radius, red, d, 0, c.tiles);
        EXPECT_EQ(d.glTriangles.NumberOfItems(), c.triangles);
    }
}

// Three closed shapes with their counts, positions and normals. Smooth sphere normals and cube
// normals point into the body, while the flat sphere normals point outwards, so the signs of the
// checks differ on purpose.
TEST(Tessellation, ConeSphereCube)
{
    GraphicsData cone;
    DrawCone(Vector3D({0., 0., 0.}), Vector3D({0., 0., 2.}), 1., red, cone, 0, 4);
    // Each of the 4 segments gives a side triangle followed by a base triangle, so even indices
    // are sides and odd ones belong to the base.
    ASSERT_EQ(cone.glTriangles.NumberOfItems(), 8);
    const GLTriangle& side = cone.glTriangles[0];
    ExpectNear(side.points[2], {0, 0, 2});
    // side normal: unit of (-L e + r d) = (-2 e + (0,0,1)) / sqrt 5, with e = (0, 1, 0) at angle 0
    ExpectNear(side.normals[0], {0.f, (float)(-2. / std::sqrt(5.)), (float)(1. / std::sqrt(5.))});
    ExpectNear(cone.glTriangles[1].normals[0], {0, 0, 1}); // base: along the axis into the body

    GraphicsData sphere;
    // A tiling of n gives 4 * n * n triangles, here 4 * 2 * 2 = 16. The centre lies off the origin
    // so that a missing offset would show in the radius check.
    DrawSphere(Vector3D({1., 2., 3.}), 0.5, red, sphere, 0, 2, true);
    ASSERT_EQ(sphere.glTriangles.NumberOfItems(), 16);
    const GLTriangle& pole = sphere.glTriangles[0];
    ExpectNear(pole.points[0], {1, 2, 2.5}); // (0, 0, -r) relative to the centre
    ExpectNear(pole.normals[0], {0, 0, 1});  // towards the centre
    for (const GLTriangle& t : sphere.glTriangles) {
        for (const Float3& p : t.points) { EXPECT_NEAR((ToVector(p) - Vector3D({1., 2., 3.})).GetL2Norm(), 0.5, 1e-6); }
    }
    GraphicsData flat;
    DrawSphere(Vector3D({0., 0., 0.}), 1., red, flat, 0, 2, false);
    Index degenerate = 0;
    for (const GLTriangle& t : flat.glTriangles) {
        Vector3D n = ToVector(t.normals[0]);
        // Triangles with a zero normal are counted and skipped, since their product with the
        // centroid would be 0 and fail the check for a positive sign. Half of the 16 triangles are
        // of this kind.
        if (n.GetL2Norm() == 0.) { degenerate++; continue; }
        Vector3D centroid = (1. / 3.) * (ToVector(t.points[0]) + ToVector(t.points[1]) + ToVector(t.points[2]));
        EXPECT_GT(n * centroid, 0.); // flat normals point away from the centre
    }
    EXPECT_EQ(degenerate, 8);

    GraphicsData cube;
    // The second vector holds full edge lengths, so 2, 4, 6 place the corners at distances 1, 2, 3
    // from the centre (1,1,1). Two triangles per face make 12.
    DrawCube(Vector3D({1., 1., 1.}), Vector3D({2., 4., 6.}), red, cube, 0);
    ASSERT_EQ(cube.glTriangles.NumberOfItems(), 12);
    for (const GLTriangle& t : cube.glTriangles) {
        Vector3D n = ToVector(t.normals[0]);
        Vector3D centroid = (1. / 3.) * (ToVector(t.points[0]) + ToVector(t.points[1]) + ToVector(t.points[2]));
        EXPECT_LT(n * (centroid - Vector3D({1., 1., 1.})), 0.); // into the box
        for (const Float3& p : t.points) {
            // The absolute value covers both opposite faces: x is either 0 or 2, and both are 1
            // away from the centre. A vertex inside a face or an edge would fail.
            EXPECT_NEAR(std::fabs(p[0] - 1.f), 1.f, 1e-6);
            EXPECT_NEAR(std::fabs(p[1] - 1.f), 2.f, 1e-6);
            EXPECT_NEAR(std::fabs(p[2] - 1.f), 3.f, 1e-6);
        }
    }
}

// Checks composed shapes: an arrow made of a cylinder and cones or of plain lines, and a spring as
// one line sequence. The records are read by index, so the order in which the parts are drawn is
// part of what is tested.
TEST(Tessellation, ArrowAndSpring)
{
    GraphicsData arrow;
    // The two flags at the end select a second head and solid drawing. With 4 tiles the shaft
    // takes triangles 0 to 15, so the head starts at index 16, where even indices are sides and
    // odd ones its base.
    DrawArrow(Vector3D({0., 0., 0.}), Vector3D({0., 0., 1.}), 0.01, red, arrow, 0, 4, false, true);
    EXPECT_EQ(arrow.glTriangles.NumberOfItems(), 16 + 8);      // shaft, head
    ExpectNear(arrow.glTriangles[16].points[2], {0, 0, 1});      // apex of the head: the tip
    ExpectNear(arrow.glTriangles[17].points[0], {0, 0, 0.925f}); // head base at L - 7.5 r
    GraphicsData doubleArrow;
    DrawArrow(Vector3D({0., 0., 0.}), Vector3D({0., 0., 1.}), 0.01, red, doubleArrow, 0, 4, true, true);
    EXPECT_EQ(doubleArrow.glTriangles.NumberOfItems(), 16 + 8 + 8);
    GraphicsData lines;
    // Here the vector has length 2 and starts at (1,0,0), so the tip is (3,0,0). The head is 7.5 *
    // 0.1 = 0.75 long, which puts the ends of its lines at x = 2.25, offset by the radius along y,
    // the first normal of the x axis.
    DrawArrow(Vector3D({1., 0., 0.}), Vector3D({2., 0., 0.}), 0.1, red, lines, 0, 4, false, false);
    ASSERT_EQ(lines.glLines.NumberOfItems(), 5);
    ExpectNear(lines.glLines[0].point2, {3, 0, 0});
    ExpectNear(lines.glLines[1].point2, {2.25f, 0.1f, 0}); // tip - 0.75 d + r normal1
    GraphicsData none;
    // A vector of zero length has no direction for shaft or head; neither the solid nor the line
    // form adds a record.
    DrawArrow(Vector3D({1., 0., 0.}), Vector3D({0., 0., 0.}), 0.1, red, none, 0, 4, false, true);
    DrawArrow(Vector3D({1., 0., 0.}), Vector3D({0., 0., 0.}), 0.1, red, none, 0, 4, true, false);
    EXPECT_EQ(none.NumberOfPrimitives(), 0);

    GraphicsData spring;
    // Two windings of 4 tiles make 8 lines, plus the radial one from the axis out to the coil. The
    // pitch is 2 / 2 = 1 per winding, so a quarter turn rises by 0.25, and the last line returns
    // to the axis at the end point.
    DrawSpring(Vector3D({0., 0., 0.}), Vector3D({0., 0., 2.}), 2, 4, 0.1, red, spring, 0);
    ASSERT_EQ(spring.glLines.NumberOfItems(), 2 * 4 + 1);
    ExpectNear(spring.glLines[0].point1, {0, 0, 0});
    ExpectNear(spring.glLines[0].point2, {0, 0.1f, 0});      // radial start line
    ExpectNear(spring.glLines[1].point2, {0.1f, 0, 0.25f});  // quarter turn, quarter pitch
    ExpectNear(spring.glLines[8].point2, {0, 0, 2});
    // With no windings, or a negative number of them, the spring becomes one straight line between
    // its end points.
    for (Index windings : {0, -1}) {
        GraphicsData straight;
        DrawSpring(Vector3D({0., 0., 0.}), Vector3D({0., 0., 2.}), windings, 4, 0.1, red, straight, 0);
        ASSERT_EQ(straight.glLines.NumberOfItems(), 1);
        ExpectNear(straight.glLines[0].point2, {0, 0, 2});
    }
    GraphicsData coincident;
    // Coinciding end points give no axis to wind around, so nothing is drawn even though windings
    // are asked for.
    DrawSpring(Vector3D({1., 1., 1.}), Vector3D({1., 1., 1.}), 2, 4, 0.1, red, coincident, 0);
    EXPECT_EQ(coincident.NumberOfPrimitives(), 0);
}

TEST(Tessellation, RecordCountsBeyondAListAreRefused)
{
    // counts formed in 64 bits: each shape below needs more records than a list holds (a 32-bit
    // count would wrap and the shape write past its list); it is refused before it allocates or
    // writes anything, and the list keeps what it had
    constexpr Index most = std::numeric_limits<Index>::max();
    const Vector3D o({0., 0., 0.}), z({0., 0., 1.});
    // Pairs a shape with the part of the error text it must raise. The text is searched for
    // anywhere in the message, so several cases leave out its end.
    struct Case {
        const char* message;
        std::function<void(GraphicsData&)> draw;
    };
    // The first count is (2^28 + 1) * 16 + 1 = 4294967313, which a 32-bit integer would turn into
    // 17. The second is 1073741823 * 2 + 1 = 2147483647, exactly the limit, and fails only because
    // one record is in use. The sphere with the highest tiling would need about 1.8e19 triangles,
    // more than a signed 64-bit integer holds, so its text stops before the count. The arrow and
    // the basis are refused by the cylinder they contain.
    const Case cases[] = {
        {"spring of 268435457 windings x 16 tiles: 4294967313 lines do not fit into a graphics list (at most 2147483647, 1 in use)",
         [&](GraphicsData& g) { DrawSpring(o, z, (1 << 28) + 1, 16, 0.1, red, g, 0); }},
        // fits an empty list exactly, but not beside the line in use
        {"spring of 1073741823 windings x 2 tiles: 2147483647 lines do not fit into a graphics list (at most 2147483647, 1 in use)",
         [&](GraphicsData& g) { DrawSpring(o, z, 1073741823, 2, 0.1, red, g, 0); }},
        {"cylinder of 2147483647 tiles: 17179869176 triangles do not fit", [&](GraphicsData& g) { DrawCylinder(o, z, 1., red, g, 0, most, 0.5); }},
        // an open sector has one segment less: 4 (2^29 + 1 - 1) = 2^31 triangles
        {"cylinder of 536870913 tiles: 2147483648 triangles do not fit",
         [&](GraphicsData& g) { DrawCylinder(o, z, 1., red, g, 0, (1 << 29) + 1, 0., Vector2D({0., 1.})); }},
        {"cone of 1073741824 tiles: 2147483648 triangles do not fit", [&](GraphicsData& g) { DrawCone(o, z, 1., red, g, 0, 1 << 30); }},
        {"sphere of 65536 tiles: 17179869184 triangles do not fit", [&](GraphicsData& g) { DrawSphere(o, 1., red, g, 0, 1 << 16, true); }},
        {"sphere of 2147483647 tiles: ", [&](GraphicsData& g) { DrawSphere(o, 1., red, g, 0, most, false); }},
        {"node circles of 1073741824 tiles: 3221225472 lines do not fit", [&](GraphicsData& g) { DrawNode(o, 1., red, g, 0, false, 1 << 30); }},
        {"cylinder of 1073741824 tiles: 4294967296 triangles", [&](GraphicsData& g) { DrawArrow(o, z, 0.01, red, g, 0, 1 << 30, false, true); }},
        {"cylinder of 2147483647 tiles", [&](GraphicsData& g) {
             DrawOrthonormalBasis(o, Matrix3D(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.}), 1., 0.1, g, 0, 1.f, true, ScaledTiling(1 << 30, 4));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        GraphicsData g;
        // One line and one triangle are stored first, so that the count in use is 1 for both kinds
        // of list and a shape that overwrote or dropped earlier records would be noticed.
        g.AddLine(o, z, red, red, 0);
        const Vector3D points[3] = {o, z, Vector3D({1., 0., 0.})};
        const Float4 colors[3] = {red, red, red};
        g.AddTriangle(points, points, colors, 0);
        // The capacities are read before drawing; a list that grew and then refused the shape
        // would keep its count but show a different capacity.
        const Index lineCapacity = g.glLines.MaxNumberOfItems(), triangleCapacity = g.glTriangles.MaxNumberOfItems();
        try {
            c.draw(g);
            // Reached only when the shape was accepted. An exception of another kind, such as a
            // failed allocation, is not caught here and fails the test as well.
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(g.glLines.NumberOfItems(), 1);
        EXPECT_EQ(g.glTriangles.NumberOfItems(), 1);
        EXPECT_EQ(g.glLines.MaxNumberOfItems(), lineCapacity); // nothing was allocated for the refused shape
        EXPECT_EQ(g.glTriangles.MaxNumberOfItems(), triangleCapacity);
        // The refusal must leave the list usable: the line already there plus 2 * 4 + 1 spring
        // lines make 10.
        DrawSpring(o, z, 2, 4, 0.1, red, g, 0); // the list takes the next shape as before
        EXPECT_EQ(g.glLines.NumberOfItems(), 1 + 2 * 4 + 1);
    }
    // scaled tilings saturate at the range of Index instead of wrapping
    EXPECT_EQ(ScaledTiling(5, 4), 20);
    // The product 2^32 is beyond the range of Index and is cut to its largest value; the negative
    // product is cut to the smallest one in the same way.
    EXPECT_EQ(ScaledTiling(1 << 30, 4), most);
    EXPECT_EQ(ScaledTiling(-(1 << 30), 4), std::numeric_limits<Index>::min());
}

// Draws the same sequence into a small and a large container and compares the stored bytes. The
// shapes are chosen to cross block borders, change colour and id between calls, and start at odd
// positions.
TEST(GraphicsData, ListsBeyondTheCachesAreWrittenAlike)
{
    // a line or triangle list too large for the caches is written with streaming stores through
    // a block: records, order and counts must equal those written in place
    GraphicsData small, large;
    // Only the capacity is raised, while both lists stay empty. Dividing the byte limit by the
    // record size gives the number of records at the limit, and the added 1000 puts the list
    // clearly beyond it.
    large.glLines.EnlargeMaxNumberOfItemsTo((Index)(GraphicsData::streamingListBytes / sizeof(GLLine)) + 1000);
    large.glTriangles.EnlargeMaxNumberOfItemsTo((Index)(GraphicsData::streamingListBytes / sizeof(GLTriangle)) + 1000);
    ASSERT_TRUE(large.StreamLines() && large.StreamTriangles());
    ASSERT_FALSE(small.StreamLines() || small.StreamTriangles());
    const Float4 blue({0.f, 0.f, 1.f, 0.5f});
    ObjectGraphicsData body; // 40 triangles: more than one block
    for (Index i = 0; i < 40; i++) {
        // Indexing one past the end enlarges the list, so the loop fills it without appending. The
        // x coordinate grows with i, which makes triangles written in a wrong order visible.
        GLTriangle& t = body.EditPrimitives().glTriangles[i];
        for (Index k = 0; k < 3; k++) {
            t.points[k] = Float3({0.1f * i, 0.2f * k, 1.f});
            t.normals[k] = Float3({0.f, 0.f, 1.f});
            t.colors[k] = k ? red : blue;
        }
    }
    // A quarter turn about z, taking (x,y,z) to (-y,x,z). The second placement below uses a unit
    // matrix instead, so that both the rotating and the merely shifting path are written both
    // ways.
    const Matrix3DF turn(3, 3, {0.f, -1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f});
    for (GraphicsData* g : {&small, &large}) {
        g->AddLine(Vector3D({0., 0., 0.}), Vector3D({1., 0., 0.}), red, red, 3); // the springs start off any alignment
        DrawSpring(Vector3D({0., 0., 0.}), Vector3D({0.3, 0.2, 2.}), 8, 16, 0.1, red, *g, 11);   // 129 lines, 3 blocks
        DrawSpring(Vector3D({1., 0., 0.}), Vector3D({1., 0., -1.}), 3, 5, 0.2, blue, *g, 12);    // new colour and id
        DrawSpring(Vector3D({1., 0., 0.}), Vector3D({2., 1., 0.}), 2, 100, 0.05, blue, *g, 13);  // tiling beyond the angle table
        DrawSpring(Vector3D({1., 0., 0.}), Vector3D({2., 1., 0.}), 0, 16, 0.05, blue, *g, 14);   // straight line
        body.RigidBodyTransformation(*g, Float3({1.f, 2.f, 3.f}), turn, 21);
        body.RigidBodyTransformation(*g, Float3({-1.f, 0.f, 0.f}), Matrix3DF(3, 3, {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}), 22);
    }
    // The terms are the single line and the four springs: 8 * 16 + 1 = 129, 3 * 5 + 1 = 16, 2 *
    // 100 + 1 = 201 and one straight line, 348 in all.
    ASSERT_EQ(small.glLines.NumberOfItems(), 1 + 129 + 16 + 201 + 1);
    ASSERT_EQ(large.glLines.NumberOfItems(), small.glLines.NumberOfItems());
    ASSERT_EQ(large.glTriangles.NumberOfItems(), 80);
    ASSERT_EQ(small.glTriangles.NumberOfItems(), 80);
    // Comparing bytes is stricter than comparing numbers with a tolerance: a difference in the
    // last bit of a coordinate or in the sign of a zero fails. The lengths 348 and 80 are the
    // counts asserted above.
    EXPECT_EQ(std::memcmp(small.glLines.GetDataPointer(), large.glLines.GetDataPointer(), sizeof(GLLine) * 348), 0);
    EXPECT_EQ(std::memcmp(small.glTriangles.GetDataPointer(), large.glTriangles.GetDataPointer(), sizeof(GLTriangle) * 80), 0);
    EXPECT_EQ(large.glLines[130].itemID, 12);
    for (Index i : {130, 145}) { EXPECT_EQ(large.glLines[i].color2[2], 1.f); }
    // Triangle 40 opens the second placement: its corner (0,0,1) shifted by (-1,0,0), without the
    // rotation of the first.
    ExpectNear(large.glTriangles[40].points[0], {-1.f, 0.f, 1.f});
}

// Checks the small symbols drawn for items. Line and solid forms go to different lists, so one
// container can take both and each count still stands for one form.
TEST(Symbols, ColorShadingFramesNodesMarkersSensorsLabels)
{
    const Float4 c({0.2f, 0.4f, 0.6f, 0.8f});
    Float4 same = ModifyColor(c, 1.f);
    for (Index i = 0; i < 4; i++) { EXPECT_EQ(same[i], c[i]); }
    // The result equals factor * colour + (1 - factor) * 0.5 for each colour channel: 0.5 * 0.2 +
    // 0.25 = 0.35. Alpha is not blended and stays 0.8. A factor of 1 returns the colour unchanged,
    // which is checked exactly above.
    Float4 half = ModifyColor(c, 0.5f);
    // The parentheses around the list keep the macro from splitting it at its commas. The
    // temporary list lives until the end of the full expression, so reading an element through its
    // begin pointer is valid here.
    for (Index i = 0; i < 4; i++) { EXPECT_NEAR(half[i], (std::initializer_list<float>{0.35f, 0.45f, 0.55f, 0.8f}.begin()[i]), 1e-6); }

    Matrix3D unit(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.});
    GraphicsData frame;
    // The line form gives one line and one label per axis. The last argument is the number shown
    // as label text; -1, as in the solid form below, suppresses the labels.
    DrawOrthonormalBasis(Vector3D({0., 0., 0.}), unit, 1., 0.05, frame, 0, 1.f, false, 4, 2., 7);
    ASSERT_EQ(frame.glLines.NumberOfItems(), 3);
    ASSERT_EQ(frame.glTexts.NumberOfItems(), 3);
    ExpectNear(frame.glLines[1].point2, {0, 1, 0});
    EXPECT_EQ(frame.glLines[1].color1[1], 0.9f); // y axis green
    ExpectNear(frame.glTexts[2].point, {0, 0, 1.3f});
    EXPECT_EQ(frame.glTexts[2].text, "7");
    GraphicsData frame3D;
    DrawOrthonormalBasis(Vector3D({0., 0., 0.}), unit, 1., 0.05, frame3D, 0, 1.f, true, 4, 2., -1);
    // Each axis is a solid arrow with 16 shaft and 8 head triangles at 4 tiles, so three axes make
    // 72.
    EXPECT_EQ(frame3D.glTriangles.NumberOfItems(), 72);
    EXPECT_EQ(frame3D.glTexts.NumberOfItems(), 0);

    GraphicsData node;
    // A tiling of 0 reduces the node to a single point, whatever the flag before it says. With 4
    // tiles and the flag off it becomes three circles of 4 lines each.
    DrawNode(Vector3D({0., 0., 0.}), 0.1, c, node, 0, true, 0);
    EXPECT_EQ(node.glPoints.NumberOfItems(), 1);
    DrawNode(Vector3D({0., 0., 0.}), 0.1, c, node, 0, false, 4);
    EXPECT_EQ(node.glLines.NumberOfItems(), 12);

    GraphicsData marker;
    // The size is the full width, so corners lie 0.25 from the centre in x and y. The first line
    // is a diagonal through the centre, from (1.25,2.25) to (0.75,1.75).
    DrawMarker(Vector3D({1., 2., 3.}), 0.5, c, marker, 0, false);
    ASSERT_EQ(marker.glLines.NumberOfItems(), 6);
    ExpectNear(marker.glLines[0].point1, {1.25f, 2.25f, 3});
    ExpectNear(marker.glLines[0].point2, {0.75f, 1.75f, 3});
    DrawMarker(Vector3D({1., 2., 3.}), 0.5, c, marker, 0, true);
    EXPECT_EQ(marker.glTriangles.NumberOfItems(), 12);

    GraphicsData sensor;
    DrawSensor(Vector3D({0., 0., 0.}), 1., c, sensor, 0, true);
    EXPECT_EQ(sensor.glTriangles.NumberOfItems(), 16);
    DrawSensor(Vector3D({0., 0., 0.}), 1., c, sensor, 0, false);
    ASSERT_EQ(sensor.glLines.NumberOfItems(), 12);
    ExpectNear(sensor.glLines[0].point1, {1, 0, 0});
    ExpectNear(sensor.glLines[0].point2, {0, -1, 0});

    GraphicsData labels;
    // Labels show the item number decoded from the id, not the id itself, with the given prefix in
    // front. Both -1 and -128 end in "-1": the second is the packed form of item number -1.
    DrawItemNumber(Vector3D({0., 0., 0.}), labels, ComputeItemID(12, 1, 0), "N", c);
    DrawItemNumber(Vector3D({0., 0., 0.}), labels, -1, "", c);
    DrawItemNumber(Vector3D({0., 0., 0.}), labels, -128, "M", c);
    EXPECT_EQ(labels.glTexts[0].text, "N12");
    EXPECT_EQ(labels.glTexts[1].text, "-1");
    EXPECT_EQ(labels.glTexts[2].text, "M-1");
    EXPECT_EQ(labels.glTexts[0].offsetX, 0.25f);
}

// an item without graphics (most items of a large model) keeps no storage for primitives: its
// record is two pointers, an empty list reads as the one empty record, and the first primitive
// makes the storage of that item alone
TEST(ObjectGraphics, NoStorageWithoutPrimitives)
{
    EXPECT_LE(sizeof(ObjectGraphicsData), 2 * sizeof(void*));
    ObjectGraphicsData none;
    ASSERT_TRUE(ObjectGraphicsDataFromPyList(py::eval("[]"), none));
    // Equal addresses show that items without primitives refer to one shared record. It must
    // therefore never be written to; writing goes through EditPrimitives or the list reader, which
    // give the item storage of its own.
    EXPECT_EQ(&none.GetPrimitives(), &ObjectGraphicsData().GetPrimitives());
    EXPECT_EQ(none.NumberOfPrimitives(), 0);
    GraphicsData nothing;
    // A rotation is used here so that the full transformation path is entered with empty lists as
    // well.
    none.RigidBodyTransformation(nothing, Float3({0.f, 0.f, 0.f}), Matrix3DF(3, 3, {0.f, -1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f}), 1);
    EXPECT_EQ(nothing.glLines.NumberOfItems() + nothing.glTriangles.NumberOfItems(), 0);

    ObjectGraphicsData one;
    ASSERT_TRUE(ObjectGraphicsDataFromPyList(py::eval("[{'type':'Line','data':[0,0,0,1,0,0]}]"), one));
    EXPECT_NE(&one.GetPrimitives(), &none.GetPrimitives());
    // The copy is made before the flush. Flushing sends the first item back to the shared empty
    // record, and the copy must still hold its line afterwards, so the two cannot share storage.
    ObjectGraphicsData copy(one);
    one.FlushData();
    EXPECT_EQ(&one.GetPrimitives(), &none.GetPrimitives());
    EXPECT_EQ(copy.GetPrimitives().glLines.NumberOfItems(), 1) << "the copy owns its primitives";
    // Assigning an item without primitives drops those the target held.
    copy = none;
    EXPECT_EQ(copy.NumberOfPrimitives(), 0);
}

// Places one primitive of each of four kinds by translation alone and by a quarter turn, and
// checks that the source is left as it was. Points are rotated and shifted, normals are only
// rotated, and sizes and colours are copied.
TEST(ObjectGraphics, RigidBodyTransformation)
{
    ObjectGraphicsData source;
    // The id 99 of the source must not appear in the result: the placed line gets the id given to
    // the transformation, 42.
    source.EditPrimitives().glLines[0] = GLLine{99, Float3({1.f, 0.f, 0.f}), Float3({0.f, 1.f, 0.f}), red, Float4({0.f, 1.f, 0.f, 1.f})};
    GLTriangle triangle;
    triangle.points[0] = Float3({1.f, 0.f, 0.f});
    triangle.points[1] = Float3({0.f, 1.f, 0.f});
    triangle.points[2] = Float3({0.f, 0.f, 1.f});
    for (Index i = 0; i < 3; i++) {
        triangle.normals[i] = Float3({1.f, 0.f, 0.f});
        triangle.colors[i] = red;
    }
    source.EditPrimitives().glTriangles.Append(triangle);
    source.EditPrimitives().glCircles[0] = GLCircleXY{0, Float3({1.f, 0.f, 0.f}), red, 0.5f, 24};
    GLText text;
    text.point = Float3({0.f, 0.f, 1.f});
    text.text = "label";
    source.EditPrimitives().glTexts.Append(text);

    const Float3 position({10.f, 20.f, 30.f});
    Matrix3DF identity(3, 3, {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f});
    GraphicsData shifted;
    source.RigidBodyTransformation(shifted, position, identity, 42);
    ExpectNear(shifted.glLines[0].point1, {11, 20, 30});
    ExpectNear(shifted.glLines[0].point2, {10, 21, 30});
    EXPECT_EQ(shifted.glLines[0].color2[1], 1.f);
    EXPECT_EQ(shifted.glLines[0].itemID, 42);

    // The turn takes (1,0,0) to (0,1,0) and (0,1,0) to (-1,0,0). With the position added, the
    // first two corners become (10,21,30) and (9,20,30), while the corner on the z axis is only
    // shifted.
    Matrix3DF aboutZ(3, 3, {0.f, -1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f});
    GraphicsData turned;
    {
        ObjectGraphicsData copy(source); // texts are values: the copy owns its own
        copy.RigidBodyTransformation(turned, position, aboutZ, 42);
    } // the copy is gone; the placed text keeps its own buffer
    const GLTriangle& t = turned.glTriangles[0];
    ExpectNear(t.points[0], {10, 21, 30});
    ExpectNear(t.points[1], {9, 20, 30});
    ExpectNear(t.points[2], {10, 20, 31});
    for (const Float3& n : t.normals) { ExpectNear(n, {0, 1, 0}); }
    EXPECT_EQ(turned.glCircles[0].radius, 0.5f);
    EXPECT_EQ(turned.glCircles[0].numberOfSegments, 24);
    ExpectNear(turned.glCircles[0].point, {10, 21, 30});
    EXPECT_EQ(turned.glTexts[0].text, "label");
    EXPECT_EQ(source.GetPrimitives().glTexts[0].text, "label");

    // only the diagonal decides the mode: unit diagonal with off-diagonal entries is a translation
    Matrix3DF skewed(3, 3, {1.f, 5.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f});
    // Multiplying by the full matrix would take (0,1,0) to (5,1,0) and the point to (15,21,30).
    // The expected (10,21,30) shows that the off-diagonal 5 is ignored, so a caller must pass a
    // proper rotation matrix.
    GraphicsData skewedTarget;
    source.RigidBodyTransformation(skewedTarget, position, skewed, 1);
    ExpectNear(skewedTarget.glLines[0].point2, {10, 21, 30});

    GraphicsData nothing;
    ObjectGraphicsData().RigidBodyTransformation(nothing, position, aboutZ, 1);
    EXPECT_EQ(nothing.NumberOfPrimitives(), 0);
}

// Maps a value within a range to a colour running from blue over green to red, and values outside
// it to greys.
TEST(Contour, ColourMapAtEndsAndBetween)
{
    struct Case {
        float lo, hi, value;
        Float4 color;
    };
    // At 0.125 the green channel is halfway between 0.1 and 0.9, and at 0.875 it is halfway down
    // again. Below the range the colour is dark grey, above it light grey, and a NaN also gives
    // light grey. When both limits are equal the low-end blue is returned, even for a value of 7
    // above the limit 2.
    for (const Case& c : {Case{0, 1, 0, Float4({0.1f, 0.1f, 0.9f, 1.f})}, Case{0, 1, 1, Float4({0.9f, 0.1f, 0.1f, 1.f})},
                          Case{0, 1, 0.5f, Float4({0.1f, 0.9f, 0.1f, 1.f})}, Case{0, 1, 0.125f, Float4({0.1f, 0.5f, 0.9f, 1.f})},
                          Case{0, 1, 0.875f, Float4({0.9f, 0.5f, 0.1f, 1.f})}, Case{0, 1, -0.1f, Float4({0.1f, 0.1f, 0.1f, 1.f})},
                          Case{0, 1, 1.1f, Float4({0.9f, 0.9f, 0.9f, 1.f})}, Case{0, 1, NAN, Float4({0.9f, 0.9f, 0.9f, 1.f})},
                          Case{2, 2, 7, Float4({0.1f, 0.1f, 0.9f, 1.f})}}) {
        Float4 color = ComputeContourColor(c.lo, c.hi, c.value);
        for (Index i = 0; i < 4; i++) { EXPECT_NEAR(color[i], c.color[i], 1e-6) << "value " << c.value << " channel " << i; }
    }
    EXPECT_EQ(LinearInterpolate(1.f, 3.f, 2.f, 2.f, 5.f), 2.f);
}

// Runs the contour pass several times on one system. The range found by one pass is kept in the
// system and can influence the next, so the order of the steps below matters.
TEST(Contour, RangeOfMarkedPrimitives)
{
    VisualizationSystem system;
    VisualizationSettings settings;
    settings.contour.outputVariable = OutputVariableType::Position;
    const Float4 marked2({2.f, 0.f, 0.f, -2.f}), marked3({3.f, 0.f, 0.f, -2.f}), unmarked({5.f, 0.f, 0.f, 1.f});
    // The primitives are rebuilt before each pass that needs them, because a pass replaces the
    // value in the red channel by a real colour and sets alpha to 1; a second pass over the same
    // records would find no mark.
    auto fill = [&](float a, float b) {
        system.graphicsData.FlushData();
        system.graphicsData.AddLine(Vector3D({0., 0., 0.}), Vector3D({1., 0., 0.}), Float4({a, 0.f, 0.f, -2.f}),
                                    Float4({b, 0.f, 0.f, 1.f}), 0); // second colour recoloured on the first one's mark
        system.graphicsData.AddPoint(Vector3D({0., 0., 0.}), unmarked, 0);
    };
    fill(2.f, 3.f);
    system.ContourPass(settings);
    EXPECT_EQ(system.contourMinValue, 2.f);
    // The 3 comes from the second end of the line, whose own alpha is 1. The 5 of the unmarked
    // point does not enter the range, or the maximum would be 5.
    EXPECT_EQ(system.contourMaxValue, 3.f);
    EXPECT_NEAR(system.graphicsData.glLines[0].color2[0], 0.9f, 1e-6); // max: red
    EXPECT_EQ(system.graphicsData.glPoints[0].color[0], 5.f);          // not marked: kept

    // Without reduction the new values 0 to 1 are joined with the previous range 2 to 3, giving 0
    // to 3.
    settings.contour.reduceRange = false; // the range only grows
    fill(0.f, 1.f);
    system.ContourPass(settings);
    EXPECT_EQ(system.contourMinValue, 0.f);
    EXPECT_EQ(system.contourMaxValue, 3.f);

    // With reduction on, the old range 0 to 3 is dropped; as no value is found, the range falls
    // back to 0 to 1.
    settings.contour.reduceRange = true;
    system.graphicsData.FlushData();
    system.ContourPass(settings); // nothing marked
    EXPECT_EQ(system.contourMinValue, 0.f);
    EXPECT_EQ(system.contourMaxValue, 1.f);

    // A fixed range replaces the one found from the data. Values 2 and 3 then lie below 10 and are
    // drawn in the colour for values under the range.
    settings.contour.automaticRange = false;
    settings.contour.minValue = 10.f;
    settings.contour.maxValue = 20.f;
    fill(2.f, 3.f);
    system.ContourPass(settings);
    EXPECT_EQ(system.contourMinValue, 10.f);
    EXPECT_EQ(system.graphicsData.glLines[0].color1[0], 0.1f); // below the range: dark grey
    EXPECT_EQ(system.graphicsData.glLines[0].color1[3], 1.f);
}

// Builds scenes from point nodes and checks centre, size, zoom, window size and rotation of the
// initial view. A new container for each case keeps the scenes apart.
TEST(Container, InitialViewOfAKnownScene)
{
    struct Case {
        Float3 initialCenter;
        std::vector<Vector3D> nodes;
        Float3 center;
        float size;
    };
    const float minSceneSize = 0.1f;
    // A single node has no extent but still gives the size sqrt(3). Three nodes spanning 2 by 1 by
    // 0 give the midpoint (1,0.5,0) and the diagonal sqrt(5). A scene without points gives the
    // centre (0.5,0.5,0.5) and again sqrt(3). A centre set in the settings, here (5,0,0), replaces
    // the computed one, while the size still follows the nodes. The minimum size of 0.1 is below
    // all these results and does not change them.
    for (const Case& c : {Case{Float3({0.f, 0.f, 0.f}), {Vector3D({1., 2., 3.})}, Float3({1.f, 2.f, 3.f}), (float)std::sqrt(3.)},
                          Case{Float3({5.f, 0.f, 0.f}), {Vector3D({1., 2., 3.})}, Float3({5.f, 0.f, 0.f}), (float)std::sqrt(3.)},
                          Case{Float3({0.f, 0.f, 0.f}), {Vector3D({0., 0., 0.}), Vector3D({2., 0., 0.}), Vector3D({0., 1., 0.})},
                               Float3({1.f, 0.5f, 0.f}), (float)std::sqrt(5.)},
                          Case{Float3({0.f, 0.f, 0.f}), {}, Float3({0.5f, 0.5f, 0.5f}), (float)std::sqrt(3.)}}) {
        MainSystemContainer container;
        MainSystem& mbs = container.AddSystem();
        for (const Vector3D& p : c.nodes) {
            py::dict d;
            d["nodeType"] = "Point";
            py::list coordinates;
            for (Index i = 0; i < 3; i++) { coordinates.append(p[i]); }
            d["referenceCoordinates"] = coordinates;
            mbs.AddNode(d);
        }
        mbs.AddNode(py::dict("nodeType"_a = "GenericData", "numberOfDataCoordinates"_a = 1)); // not an ODE2 node: not counted
        VisualizationSystemContainer& v = container.GetVisualizationSystemContainer();
        v.settings.openGL.initialCenterPoint = c.initialCenter;
        v.settings.general.minSceneSize = minSceneSize;
        // Window sizes of 0 and -3 are both raised to 1, so that the view never starts with an
        // empty or negative extent.
        v.settings.window.renderWindowSize[0] = 0;
        v.settings.window.renderWindowSize[1] = -3;
        v.InitializeView();
        ExpectNear(v.renderState.centerPoint, {c.center[0], c.center[1], c.center[2]});
        EXPECT_NEAR(v.renderState.maxSceneSize, c.size, 1e-6);
        EXPECT_NEAR(v.renderState.zoom, 0.5f * c.size, 1e-6);
        EXPECT_EQ(v.renderState.currentWindowSize[0], 1);
        EXPECT_EQ(v.renderState.currentWindowSize[1], 1);
        // The rotation is stored as 16 numbers in a row. Entries 5 and 15 lie on the diagonal and
        // entry 3 lies off it, so these three spot checks fit a unit matrix.
        EXPECT_EQ(v.renderState.modelRotation[5], 1.f);
        EXPECT_EQ(v.renderState.modelRotation[15], 1.f);
        EXPECT_EQ(v.renderState.modelRotation[3], 0.f);
    }
}

namespace {
struct ReaderCase {
    const char* list;    //!< Python expression of the graphics list
    bool result;         //!< result of the reader
    const char* message; //!< reported text ("" when nothing is reported)
    // Records expected in the target afterwards, including those read before an entry stopped the
    // reader.
    Index lines, circles, texts, triangles;
};
} // namespace

// Reads Python lists with one defect each and checks result, message, Python error state and what
// was stored. The return value and the message are separate: some defects stop the reader with
// false, others are reported and passed over with true.
TEST(ObjectGraphics, ListReaderMessagesAndContinuation)
{
    // Entries that are no dictionary, or whose type is a number, are skipped silently. An unknown
    // type such as 'line', or a triangle list lacking its points or triangles, is reported, but
    // the entries after it are still read and the result is true. Most other defects end the
    // reading. Nine line coordinates are three points and make two connected lines. In the case
    // with index 3 the first triangle is already stored when the second is refused, hence the
    // count of 1.
    const ReaderCase cases[] = {
        {"[]", true, "", 0, 0, 0, 0},
        {"({'type':'Line','data':[0,0,0,1,0,0]},)", false, "GraphicsData must be of type list: [graphicsDict1, graphicsDict2, ...]", 0, 0, 0, 0},
        {"[5, 'x', {'type':5}, {'type':'Line','data':[0,0,0,1,0,0,1,1,0]}]", true, "", 2, 0, 0, 0},
        {"[{'data':[0,0,0,1,0,0]}]", false, "GraphicsData must contain a 'type'", 0, 0, 0, 0},
        {"[{'type':'line','data':[0,0,0,1,0,0]}, {'type':'Circle','radius':2,'position':[0,0,0]}]", true,
         "GraphicsData type 'line' not supported", 0, 1, 0, 0},
        {"[{'type':b'Text','position':[0,0,0],'text':'bytes type'}]", true, "", 0, 0, 1, 0},
        {"[{'type':'Line','data':[0,0,0]}]", false, "GraphicsData Line: data must be a float vector with exactly 3*n components and n > 1", 0, 0, 0, 0},
        {"[{'type':'Line','data':[0,0,0,1,0]}]", false, "GraphicsData Line: data must be a float vector with exactly 3*n components and n > 1", 0, 0, 0, 0},
        {"[{'type':'Line','data':(0,0,0,1,0,0)}]", false, "GraphicsData Line: data must be a float vector with 3*n components", 0, 0, 0, 0},
        {"[{'type':'Line'}]", false, "GraphicsData Line: must contain 'data' with (x1,y1,z1,...) line coordinates ", 0, 0, 0, 0},
        {"[{'type':'Line','color':(1,0,0,1),'data':[0,0,0,1,0,0]}]", false, "GraphicsData Line: color must be a float vector with 4 components", 0, 0, 0, 0},
        {"[{'type':'Line','color':[1,0,0],'data':[0,0,0,1,0,0]}]", false, "GraphicsData Line: color must be a float vector with 4 components", 0, 0, 0, 0},
        {"[{'type':'Circle','color':[1,0],'radius':1,'position':[0,0,0]}]", false, "GraphicsData Circle: color must be a float vector with 4 components", 0, 0, 0, 0},
        {"[{'type':'Circle','position':[0,0,0]}]", false, "GraphicsData Circle: must contain 'radius'", 0, 0, 0, 0},
        {"[{'type':'Circle','radius':'2','position':[0,0,0]}]", false, "GraphicsData Circle: radius must be a scalar value", 0, 0, 0, 0},
        {"[{'type':'Circle','radius':1}]", false, "GraphicsData Circle: must contain 'position'", 0, 0, 0, 0},
        {"[{'type':'Circle','radius':1,'position':[0,0]}]", false, "GraphicsData Circle: position must be a float vector with 3 components", 0, 0, 0, 0},
        {"[{'type':'Text','color':[0],'position':[0,0,0],'text':'a'}]", false, "GraphicsData Text: color must be a float vector with 4 components", 0, 0, 0, 0},
        {"[{'type':'Text','text':'a'}]", false, "GraphicsData Text: must contain 'position'", 0, 0, 0, 0},
        {"[{'type':'Text','position':(0,0,0),'text':'a'}]", false, "GraphicsData Text: position must be a float vector with 3 components", 0, 0, 0, 0},
        {"[{'type':'Text','position':[0,0,0]}]", false, "GraphicsData Text: must contain 'text' providing a string", 0, 0, 0, 0},
        {"[{'type':'Text','position':[0,0,0],'text':5}]", false, "GraphicsData Text: 'text' must be of type string", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':(0,0,0),'triangles':[0,0,0]}]", false, "GraphicsData::TriangleList::points must be a float list", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0,1],'triangles':[0,0,0]}]", false,
         "GraphicsData::TriangleList::points must be a float list with 3*n components, n being the number of points", 0, 0, 0, 0},
        {"[{'type':'TriangleList','triangles':[]}, {'type':'Circle','radius':1,'position':[0,0,0]}]", true,
         "GraphicsData::TriangleList must contain 'points' being a float list with n*(x,y,z)-components, n being the number of points", 0, 1, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'colors':(1,1,1,1),'triangles':[0,1,2]}]", false,
         "GraphicsData::TriangleList::colors must be a float list", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'colors':[1,1,1,1],'triangles':[0,1,2]}]", false,
         "GraphicsData::TriangleList::colors must be a float list with 4*n components (R,G,B,A), n being the identical to the number of points", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'normals':(0,0,1),'triangles':[0,1,2]}]", false,
         "GraphicsData::TriangleList::normals must be a float list", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'normals':[0,0,1],'triangles':[0,1,2]}]", false,
         "GraphicsData::TriangleList::normals must be a float list with 3*n components (nx,ny,nz), n being the identical to the number of points", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0]}, {'type':'Line','data':[0,0,0,1,0,0]}]", true,
         "GraphicsData::TriangleList must contain 'triangles' being a float list with n*(point0,point1,point2)-components, n being the number of triangles; point0, point1, point2 ... point indices of one triangle",
         1, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'triangles':(0,1,2)}]", false, "GraphicsData::TriangleList::triangles must be a float list", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'triangles':[0,1]}]", false,
         "GraphicsData::TriangleList::triangles must be a float list with 3*n components, n being the number of triangles", 0, 0, 0, 0},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'triangles':[0,1,2, 0,1,3]}]", false,
         "GraphicsData::TriangleList::triangles: point indices need to be in range [0, points.size()-1], but got index: 3", 0, 0, 0, 1},
        {"[{'type':'TriangleList','points':[0,0,0, 1,0,0, 0,1,0],'triangles':[0,-1,2]}]", false,
         "GraphicsData::TriangleList::triangles: point indices need to be in range [0, points.size()-1], but got index: -1", 0, 0, 0, 0},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.list);
        ObjectGraphicsData target;
        bool result;
        {
            // The capture is confined to this block, so it ends before the remaining checks of the
            // case run.
            CaptureOutput capture;
            result = ObjectGraphicsDataFromPyList(py::eval(c.list), target);
            const std::string text = capture.Text();
            // The message must stand as a whole line, with a line break on both sides, so a text
            // that merely begins the same way does not pass. This tells apart messages that share
            // their opening words.
            if (*c.message) { EXPECT_NE(text.find(std::string("\n") + c.message + "\n"), std::string::npos) << text; }
            else { EXPECT_EQ(text, ""); }
        }
        EXPECT_EQ(result, c.result);
        // A Python error is pending whenever something was reported, even if the reader returned
        // true. This must be asked before the next check, which takes the error away.
        EXPECT_EQ(PyErr_Occurred() != nullptr, *c.message != 0);
        // Constructing error_already_set fetches the pending error and clears it. Without that,
        // the error would still be set when the next case runs and its check for no error would
        // fail.
        if (*c.message) { EXPECT_NE(py::str(py::error_already_set().value()).cast<std::string>().find("terminated due to python (user) error"), std::string::npos); }
        EXPECT_EQ(target.GetPrimitives().glLines.NumberOfItems(), c.lines);
        EXPECT_EQ(target.GetPrimitives().glCircles.NumberOfItems(), c.circles);
        EXPECT_EQ(target.GetPrimitives().glTexts.NumberOfItems(), c.texts);
        EXPECT_EQ(target.GetPrimitives().glTriangles.NumberOfItems(), c.triangles);
    }

    // values of the elements: defaults, integer radius, computed unit normal
    ObjectGraphicsData target;
    // Elements that leave out optional entries: the circle gets opaque black and 0 segments, the
    // text gets size 0, and the triangle gets its own default colour. Its normal is computed from
    // the corners: (2,0,0) x (0,2,0) = (0,0,4), scaled to (0,0,1).
    ASSERT_TRUE(ObjectGraphicsDataFromPyList(
        py::eval("[{'type':'Circle','radius':2,'position':[1,2,3]}, {'type':'Text','position':[0,0,1],'text':'hi','color':[1,0,0,1]},"
                 " {'type':'TriangleList','points':[0,0,0, 2,0,0, 0,2,0],'triangles':[0,1,2]}]"),
        target));
    EXPECT_EQ(target.GetPrimitives().glCircles[0].radius, 2.f);
    EXPECT_EQ(target.GetPrimitives().glCircles[0].numberOfSegments, 0);
    EXPECT_EQ(target.GetPrimitives().glCircles[0].color[3], 1.f);
    EXPECT_EQ(target.GetPrimitives().glCircles[0].color[0], 0.f);
    EXPECT_EQ(target.GetPrimitives().glTexts[0].text, "hi");
    EXPECT_EQ(target.GetPrimitives().glTexts[0].size, 0.f);
    const GLTriangle& t = target.GetPrimitives().glTriangles[0];
    for (Index k = 0; k < 3; k++) {
        ExpectNear(t.normals[k], {0, 0, 1});
        EXPECT_EQ(t.colors[k][0], 0.4f);
        EXPECT_EQ(t.colors[k][2], 0.9f);
    }

    // an entry that the binding cannot convert raises its error; what came before stays
    ObjectGraphicsData partial;
    // The 'x' stands among six entries, so the length check would accept the list and the failure
    // arises in converting the element. It leaves the reader as an exception and not as a false
    // result, and the line read before it remains stored.
    EXPECT_THROW(ObjectGraphicsDataFromPyList(py::eval("[{'type':'Line','data':[0,0,0,1,0,0]}, {'type':'Line','data':[0,'x',0,1,0,0]}]"),
                                              partial),
                 py::cast_error);
    EXPECT_EQ(partial.GetPrimitives().glLines.NumberOfItems(), 1);
}
