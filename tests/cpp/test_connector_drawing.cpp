// Drawings of connectors, joints, contacts, cables and beams on small models,
// checked against the geometry of their symbols.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "support/DrawingModel.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/RendererLink.h"

using namespace pybind11::literals;

namespace {
// Turns an item index into decimal text, so that the number a Node or Marker call returned can be
// pasted into the Python dictionary strings below.
std::string S(Index i) { return std::to_string(i); }

//! two point nodes (0, 0, 0) and (1, 0, 0) with position markers 0 and 1
void TwoPoints(Model& m)
{
    // Has to run on an empty model: the tests write 'markerNumbers':[0,1] as literals, which fit
    // only while these are the first nodes and markers.
    Index n0 = m.Node("{'nodeType':'Point', 'referenceCoordinates':[0,0,0]}");
    Index n1 = m.Node("{'nodeType':'Point', 'referenceCoordinates':[1,0,0]}");
    // The mass points take object numbers 0 and 1, so the first object a test adds afterwards is
    // number 2. Expected number texts and error reports rely on this.
    m.Object("{'objectType':'MassPoint', 'physicsMass':1, 'nodeNumber':" + S(n0) + "}");
    m.Object("{'objectType':'MassPoint', 'physicsMass':1, 'nodeNumber':" + S(n1) + "}");
    m.Marker("{'markerType':'NodePosition', 'nodeNumber':" + S(n0) + "}");
    m.Marker("{'markerType':'NodePosition', 'nodeNumber':" + S(n1) + "}");
    // With node and marker symbols hidden, the graphics lists hold just the items of the connector
    // under test and can be counted exactly.
    m.s.nodes.show = false;
    m.s.markers.show = false;
}
} // namespace

TEST(ConnectorDrawing, SpringSizeColourAndItemId)
{
    // The expected radius is half of VdrawSize: 0.4 gives 0.2. Without a given size, 0.05 is
    // expected.
    struct Case {
        const char* visualization;
        float radius;
        Float4 color;
    };
    const Float4 standard({0.2f, 0.2f, 1.f, 1.f});
    // The colour cases pin down that the first component alone selects the default: [-1,0,0,1]
    // gives the standard colour, while [0.5,-1,-1,-1] is passed on unchanged although its other
    // components are negative. Black, [0,0,0,1], is a colour of its own and not taken as unset.
    for (const Case& c : {Case{"", 0.05f, standard}, Case{", 'VdrawSize':0.4", 0.2f, standard},
                          Case{", 'Vcolor':[-1,0,0,1]", 0.05f, standard}, Case{", 'Vcolor':[0,0,0,1]", 0.05f, Float4({0.f, 0.f, 0.f, 1.f})},
                          Case{", 'Vcolor':[0.5,-1,-1,-1]", 0.05f, Float4({0.5f, -1.f, -1.f, -1.f})}}) {
        SCOPED_TRACE(c.visualization);
        Model m;
        TwoPoints(m);
        for (int i = 0; i < 3; i++) { m.Object("{'objectType':'Ground', 'referencePosition':[0,0,0]}"); } // objects 2 to 4
        Index spring = m.Object(std::string("{'objectType':'ConnectorSpringDamper', 'markerNumbers':[0,1], 'stiffness':1, 'damping':0,"
                                            " 'referenceLength':1") + c.visualization + "}");
        // The item ID compared below is a fixed number, so the spring's object number is pinned
        // first: two mass points and three ground objects come before it. A failing ASSERT leaves
        // the whole test, so later cases are then not run.
        ASSERT_EQ(spring, 5);
        ASSERT_TRUE(m.Draw());
        // One line per tile of each winding and one more; 8 windings of 16 tiles would give 8 * 16
        // + 1 = 129.
        ASSERT_EQ(m.g.glLines.NumberOfItems(), m.s.connectors.springNumberOfWindings * m.s.general.circleTiling + 1);
        // the coil around the x axis: its points at the spring radius from the axis
        ExpectNear(m.g.glLines[0].point2, {0.f, 0.f, c.radius}); // p0 + r normal2, normal2 = (0, 0, 1) for the x axis
        EXPECT_EQ(m.g.glLines[0].itemID, 672);
        for (Index i = 0; i < 4; i++) { EXPECT_EQ(m.g.glLines[3].color1[i], c.color[i]); }
    }
}

TEST(ConnectorDrawing, CartesianInactiveShowsOnlyItsNumber)
{
    Model m;
    TwoPoints(m);
    m.s.connectors.showNumbers = true;
    // Becomes object 2 and is switched off: it must add no line, but its number is still expected
    // among the texts.
    m.Object("{'objectType':'ConnectorCartesianSpringDamper', 'markerNumbers':[0,1], 'stiffness':[1,1,1], 'activeConnector':False}");
    m.Object("{'objectType':'ConnectorDistance', 'markerNumbers':[0,1], 'distance':1}");
    ASSERT_TRUE(m.Draw());
    ASSERT_EQ(m.g.glLines.NumberOfItems(), 1); // the distance line only
    ExpectNear(m.g.glLines[0].point2, {1, 0, 0});
    // One text for each of the two connectors, the inactive one included.
    ASSERT_EQ(m.g.glTexts.NumberOfItems(), 2);
    EXPECT_EQ(m.g.glTexts[0].text, "2");
    // The number sits halfway between the markers at x = 0 and x = 1.
    ExpectNear(m.g.glTexts[0].point, {0.5f, 0, 0});
}

TEST(ConnectorDrawing, ContactShownOnlyOnRequest)
{
    Model m;
    TwoPoints(m);
    m.s.connectors.showNumbers = true;
    // The stored data coordinate of -1 stands for a negative gap, which is what makes the contact
    // count as closed when its colour is checked at the end.
    Index data = m.Node("{'nodeType':'GenericData', 'numberOfDataCoordinates':1, 'initialCoordinates':[-1]}");
    // TwoPoints already made markers 0 and 1, so these two coordinate markers are 2 and 3, the
    // numbers the contact refers to.
    m.Marker("{'markerType':'NodeCoordinate', 'nodeNumber':0, 'coordinate':0}");
    m.Marker("{'markerType':'NodeCoordinate', 'nodeNumber':1, 'coordinate':0}");
    // The green Vcolor has a blue component of 0, so comparing component 2 of the text colour
    // tells it apart from a default colour that contains blue.
    m.Object("{'objectType':'ContactCoordinate', 'markerNumbers':[2,3], 'nodeNumber':" + S(data) +
             ", 'contactStiffness':1, 'contactDamping':0, 'offset':0, 'Vcolor':[0,1,0,1]}");
    ASSERT_TRUE(m.Draw());
    // While showContact is left at its default, the contact draws no circles, yet its number still
    // appears.
    EXPECT_EQ(m.g.glCircles.NumberOfItems(), 0);
    ASSERT_EQ(m.g.glTexts.NumberOfItems(), 1);
    EXPECT_EQ(m.g.glTexts[0].color[2], m.s.connectors.defaultColor[2]); // the default colour, whatever Vcolor says

    m.s.connectors.showContact = true;
    // The model has been drawn already, so the changed setting is followed by a redraw signal and
    // then by Update instead of a second Draw.
    m.mbs.SendRedrawSignal();
    ASSERT_TRUE(m.Update());
    ASSERT_EQ(m.g.glCircles.NumberOfItems(), 2);
    EXPECT_EQ(m.g.glCircles[0].color[0], 1.f); // closed contact (negative gap): red
    EXPECT_EQ(m.g.glCircles[1].radius, 0.5f * m.s.connectors.contactPointsDefaultSize);
}

TEST(JointDrawing, GenericJointSymbolsFollowTheFreeRotations)
{
    struct Case {
        const char* axes;
        Index triangles;
        float pinDirectionZ; // z component of the first pin's axis, or -1 without pins
    };
    // Triangle counts follow from the tilings: a sphere has 4 * 6 * 6 = 144 triangles, so the
    // joint with all axes locked, drawn as two spheres, needs 288.
    const Index tiles = 16, sphere = 4 * 6 * 6;
    // The first three flags constrain translations and the last three rotations. With only the
    // rotation about z free, the pin points along z; with x and z free there are two pins of 4 *
    // 16 triangles each, the first without a z component; with all rotations free nothing is
    // drawn.
    for (const Case& c : {Case{"[1,1,1,1,1,0]", 4 * tiles + 8 * tiles, 1.f}, Case{"[1,1,1,0,0,0]", 0, -1.f},
                          Case{"[1,1,1,1,1,1]", 2 * sphere, -1.f}, Case{"[1,1,1,0,1,0]", 2 * 4 * tiles, 0.f}}) {
        SCOPED_TRACE(c.axes);
        Model m;
        m.s.nodes.show = false;
        m.s.markers.show = false;
        // Bodies would add triangles of their own and upset the exact counts.
        m.s.bodies.show = false;
        // Both bodies lie at the origin with unit Euler parameters, and the joint's marker
        // rotations are identities. The joint axes therefore coincide with the global ones, and p0
        // is zero in the checks of the pin.
        Index n0 = m.Node("{'nodeType':'RigidBodyEP', 'referenceCoordinates':[0,0,0, 1,0,0,0]}");
        Index n1 = m.Node("{'nodeType':'RigidBodyEP', 'referenceCoordinates':[0,0,0, 1,0,0,0]}");
        for (Index n : {n0, n1}) {
            m.Object("{'objectType':'RigidBody', 'physicsMass':1, 'physicsInertia':[1,1,1,0,0,0], 'nodeNumber':" + S(n) + "}");
            m.Marker("{'markerType':'NodeRigid', 'nodeNumber':" + S(n) + "}");
        }
        m.Object(std::string("{'objectType':'JointGeneric', 'markerNumbers':[0,1], 'constrainedAxes':") + c.axes +
                 ", 'rotationMarker0':[[1,0,0],[0,1,0],[0,0,1]], 'rotationMarker1':[[1,0,0],[0,1,0],[0,0,1]],"
                 " 'offsetUserFunctionParameters':[0,0,0,0,0,0]}");
        ASSERT_TRUE(m.Draw());
        EXPECT_EQ(m.g.glTriangles.NumberOfItems(), c.triangles);
        // The value -1 marks cases without a pin to look at. 0 is a real expectation, for a pin
        // perpendicular to z, and is checked too.
        if (c.pinDirectionZ != -1.f) {
            // the first end face of the pin sits at p0 - 0.6 L a, with L = 0.4
            const GLTriangle& endFace = m.g.glTriangles[2];
            // From 0.6 * 0.4 = 0.24: a pin along z has its first end face at z = -0.24, and a pin
            // perpendicular to z has it at z = 0.
            EXPECT_NEAR(endFace.points[0][2], -0.24f * c.pinDirectionZ, 1e-6);
            EXPECT_NEAR(endFace.normals[0][2], c.pinDirectionZ, 1e-6);
        }
    }
}

TEST(CableDrawing, AxisLineAndBand)
{
    struct Case {
        float height;
        Index tiling, lines;
    };
    // A cable of height 0 is drawn as its axis, one line per segment. With a height it becomes a
    // band of two lines per segment plus two end lines: 2 * 8 + 2 = 18 for a tiling of 8, and just
    // the end lines for a tiling of 0.
    for (const Case& c : {Case{0.f, 8, 8}, Case{0.1f, 8, 2 * 8 + 2}, Case{0.1f, 0, 2}}) {
        Model m;
        m.s.nodes.show = false;
        m.s.bodies.beams.axialTiling = c.tiling;
        // Nodes 2 apart with unit slopes along x and a physical length of 2 give a straight,
        // undeformed cable, whose points advance evenly along the axis.
        m.Node("{'nodeType':'Point2DSlope1', 'referenceCoordinates':[0,0,1,0]}");
        m.Node("{'nodeType':'Point2DSlope1', 'referenceCoordinates':[2,0,1,0]}");
        m.Object("{'objectType':'ANCFCable2D', 'physicsLength':2, 'physicsMassPerLength':1, 'physicsBendingStiffness':1,"
                 " 'physicsAxialStiffness':1, 'physicsBendingDamping':0, 'physicsAxialDamping':0, 'physicsReferenceAxialStrain':0,"
                 " 'physicsReferenceCurvature':0, 'nodeNumbers':[0,1], 'useReducedOrderIntegration':0, 'VdrawHeight':" +
                 std::to_string(c.height) + "}");
        ASSERT_TRUE(m.Draw());
        ASSERT_EQ(m.g.glLines.NumberOfItems(), c.lines);
        if (c.height == 0.f) {
            ExpectNear(m.g.glLines[0].point2, {0.25f, 0, 0}, 1e-6f);
            ExpectNear(m.g.glLines[7].point2, {2, 0, 0}, 1e-6f);
        } else {
            // the start line spans the band: length h for an undeformed cable
            const GLLine& start = m.g.glLines[0];
            // The absolute value leaves open whether the line runs up or down. The start line is
            // expected first in the list, also when the tiling is 0.
            EXPECT_NEAR(std::fabs(start.point2[1] - start.point1[1]), c.height, 1e-6);
            EXPECT_NEAR(start.point1[0], 0.f, 1e-6);
        }
    }
}

TEST(SuperElementDrawing, MeshTrianglesAndDeformationScale)
{
    struct Case {
        float scale;
        const char* mesh;
        Index triangles;
        float cornerX; // x of the first corner: node 1 at reference x 1 with displacement 0.5
    };
    // The scale factor multiplies the displacement only: the corner is at 1 + scale * 0.5, so 1.5,
    // 1 and 2. The mesh names node 1 first, which puts the displaced node at corner 0 of the
    // triangle.
    for (const Case& c : {Case{1.f, "[[1,2,0]]", 1, 1.5f}, Case{0.f, "[[1,2,0]]", 1, 1.f}, Case{2.f, "[[1,2,0]]", 1, 2.f}}) {
        SCOPED_TRACE(c.mesh);
        Model m;
        m.s.nodes.show = false;
        m.s.bodies.deformationScaleFactor = c.scale;
        m.Node("{'nodeType':'Point', 'referenceCoordinates':[0,0,0]}");
        m.Node("{'nodeType':'Point', 'referenceCoordinates':[1,0,0], 'initialCoordinates':[0.5,0,0]}");
        m.Node("{'nodeType':'Point', 'referenceCoordinates':[0,1,0]}");
        // Three point nodes with three coordinates each make 9 coordinates, which sets the length
        // of the force vector and the 9 x 9 size of the matrices.
        py::dict d = py::eval("{'objectType':'GenericODE2', 'nodeNumbers':[0,1,2], 'forceVector':[0]*9}").cast<py::dict>();
        py::object numpy = py::module_::import("numpy");
        d["massMatrix"] = numpy.attr("eye")(9);
        d["stiffnessMatrix"] = numpy.attr("eye")(9);
        d["dampingMatrix"] = numpy.attr("zeros")(py::make_tuple(9, 9));
        // The integer type is stated because numpy's default integer differs between platforms and
        // is commonly 64 bits wide.
        d["VtriangleMesh"] = numpy.attr("array")(py::eval(c.mesh), "dtype"_a = numpy.attr("int32"));
        m.mbs.AddObject(d);
        ASSERT_TRUE(m.Draw());
        ASSERT_EQ(m.g.glTriangles.NumberOfItems(), c.triangles);
        const GLTriangle& t = m.g.glTriangles[0];
        EXPECT_NEAR(t.points[0][0], c.cornerX, 1e-6);
        ExpectNear(t.points[1], {0, 1, 0});
        // The corners stay at z = 0 under each scale, so the normal is along z; its sign depends
        // on the corner order and is left open.
        for (const Float3& n : t.normals) { EXPECT_NEAR(std::fabs(n[2]), 1.f, 1e-6); } // flat normal of the x-y triangle
    }
}

TEST(ConnectorDrawing, CircleCableContactPointsAndClosedSegments)
{
    Model m;
    m.s.nodes.show = false;
    m.s.markers.show = false;
    m.s.bodies.show = false;
    m.s.connectors.showContact = true;
    // The cable runs straight from x = 0 to x = 3, so its three contact segments meet at x = 1 and
    // x = 2.
    m.Node("{'nodeType':'Point2DSlope1', 'referenceCoordinates':[0,0,1,0]}");
    m.Node("{'nodeType':'Point2DSlope1', 'referenceCoordinates':[3,0,1,0]}");
    m.Object("{'objectType':'ANCFCable2D', 'physicsLength':3, 'physicsMassPerLength':1, 'physicsBendingStiffness':1,"
             " 'physicsAxialStiffness':1, 'physicsBendingDamping':0, 'physicsAxialDamping':0, 'physicsReferenceAxialStrain':0,"
             " 'physicsReferenceCurvature':0, 'nodeNumbers':[0,1], 'useReducedOrderIntegration':0}");
    Index centre = m.Node("{'nodeType':'PointGround', 'referenceCoordinates':[1,1,0]}");
    // One gap per segment, of which only the second is negative. The circle at (1, 1) with radius
    // 0.5 does not reach the cable at y = 0, so the closed segment drawn comes from these data and
    // not from the geometry.
    Index data = m.Node("{'nodeType':'GenericData', 'numberOfDataCoordinates':3, 'initialCoordinates':[1,-1,1]}");
    m.Object("{'objectType':'Ground', 'referencePosition':[0,0,0]}");
    m.Marker("{'markerType':'NodePosition', 'nodeNumber':" + S(centre) + "}");
    m.Marker("{'markerType':'BodyCable2DShape', 'bodyNumber':0, 'numberOfSegments':3}");
    m.Object("{'objectType':'ContactCircleCable2D', 'markerNumbers':[0,1], 'nodeNumber':" + S(data) +
             ", 'numberOfContactSegments':3, 'contactStiffness':1, 'contactDamping':0, 'circleRadius':0.5, 'offset':0}");
    ASSERT_TRUE(m.Draw());
    ASSERT_EQ(m.g.glCircles.NumberOfItems(), 1 + 4); // the circle, four points on the cable (both ends included)
    EXPECT_EQ(m.g.glCircles[0].radius, 0.5f);
    EXPECT_EQ(m.g.glCircles[0].numberOfSegments, 64);
    // Entry 0 is the circle itself, so point k of the cable, counted from 0, is entry k + 1; entry
    // 2 is the point at x = 1.
    ExpectNear(m.g.glCircles[2].point, {1, 0, 0}, 1e-6f);
    ASSERT_EQ(m.g.glLines.NumberOfItems(), 1); // only the second segment is closed
    // The closed segment is drawn from its far end, x = 2, back to its near end, x = 1.
    ExpectNear(m.g.glLines[0].point1, {2, 0, 0}, 1e-6f);
    ExpectNear(m.g.glLines[0].point2, {1, 0, 0}, 1e-6f);
    EXPECT_EQ(m.g.glLines[0].color1[0], 1.f);
}

TEST(ConnectorDrawing, TilingsBeyondAGraphicsListLeaveOutOnlyTheirItem)
{
    // a spring and a cable whose tilings need more lines than a list holds, drawn in the update
    // cycle: each is left out with one report, the node symbols are drawn, and the next update
    // after the settings are mended draws both again
    Model m;
    TwoPoints(m);
    // TwoPoints hid the nodes; they are shown again here to prove that other items survive when
    // the spring and the cable are left out.
    m.s.nodes.show = true;
    m.Object("{'objectType':'ConnectorSpringDamper', 'markerNumbers':[0,1], 'stiffness':1, 'damping':0, 'referenceLength':1}");
    m.Node("{'nodeType':'Point2DSlope1', 'referenceCoordinates':[0,0,1,0]}");
    m.Node("{'nodeType':'Point2DSlope1', 'referenceCoordinates':[2,0,1,0]}");
    m.Object("{'objectType':'ANCFCable2D', 'physicsLength':2, 'physicsMassPerLength':1, 'physicsBendingStiffness':1,"
             " 'physicsAxialStiffness':1, 'physicsBendingDamping':0, 'physicsAxialDamping':0, 'physicsReferenceAxialStrain':0,"
             " 'physicsReferenceCurvature':0, 'nodeNumbers':[2,3], 'useReducedOrderIntegration':0, 'VdrawHeight':0.1}");
    // 268435457 windings times 16 tiles is 4294967312, and one more line gives the 4294967313
    // named in the report.
    m.s.connectors.springNumberOfWindings = (1 << 28) + 1; // 2^32 + 17 lines: 17 in a 32-bit count
    // The band needs 2 * 2147483647 + 2 = 4294967296 lines, exactly 2^32, which would be 0 in a
    // 32-bit count.
    m.s.bodies.beams.axialTiling = std::numeric_limits<Index>::max();
    // Empties the queue of earlier messages, so that the reports counted below come from the two
    // passes alone.
    tobrel::renderer::TakeQueuedPrints();
    // The first pass draws, the second updates with the same bad settings. The reports are read
    // only after both, so a message repeated by the second pass would show up in the count.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0) {
            ASSERT_TRUE(m.Draw());
        } else {
            m.mbs.SendRedrawSignal();
            ASSERT_TRUE(m.Update());
        }
        EXPECT_EQ(m.g.glLines.NumberOfItems(), 0);
        EXPECT_EQ(m.g.glPoints.NumberOfItems(), 2);  // the point nodes
        EXPECT_EQ(m.g.glCircles.NumberOfItems(), 2); // the cable's nodes
    }
    const std::vector<std::string> reports = tobrel::renderer::TakeQueuedPrints();
    // An ASSERT, since the two entries are indexed right after it. They are expected in object
    // order: the spring is object 2, the cable object 3.
    ASSERT_EQ(reports.size(), 2u); // once each, not once per update
    EXPECT_NE(reports[0].find("drawing of object 2 failed: spring of 268435457 windings x 16 tiles: 4294967313 lines do not fit"),
              std::string::npos)
        << reports[0];
    EXPECT_NE(reports[1].find("drawing of object 3 failed: axis of 2147483647 segments: 4294967296 lines do not fit"), std::string::npos)
        << reports[1];

    // With both tilings back in range, the spring gives 129 lines and the band 18, together 147,
    // and no further message may be queued.
    m.s.connectors.springNumberOfWindings = 8;
    m.s.bodies.beams.axialTiling = 8;
    m.mbs.SendRedrawSignal();
    ASSERT_TRUE(m.Update());
    EXPECT_EQ(m.g.glLines.NumberOfItems(), (8 * 16 + 1) + (2 * 8 + 2)); // the band: two axis lines and the end lines
    EXPECT_TRUE(tobrel::renderer::TakeQueuedPrints().empty());
}
