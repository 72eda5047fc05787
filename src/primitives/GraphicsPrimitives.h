// Tessellated shapes and item symbols appended to a GraphicsData: cylinders
// (also hollow and partial), cones, spheres, boxes, arrows, coil springs,
// coordinate frames, node, marker and sensor symbols and item-number labels,
// plus the colour shading towards grey. Free functions without state; every
// record they append carries the given item id and colour. They take no lock:
// they run on the thread that rebuilds the graphics, inside the rebuild.
//
// Solid shapes: vertex normals are unit vectors pointing into the solid on
// cylinders, cones and boxes (outer walls towards the axis, inner walls away
// from it, end faces along the axis into the body) and the vertex order agrees
// with them by the right-hand rule; spheres use the opposite order. Around an
// axis with the pair (normal1, normal2) of ComputeOrthogonalBasisVectors the
// radial direction of angle a is cos(a) normal2 + sin(a) normal1.
#pragma once

#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "primitives/GraphicsData.h"

#include <algorithm>
#include <cstdint>
#include <limits>


namespace tobrel::graphics {
inline constexpr Real pi = 3.141592653589793;
inline constexpr Real twoPi = 6.283185307179586;
} // namespace tobrel::graphics

// Record counts: every shape forms its count of records in 64 bits from its tiling and
// reserves it before it writes (GraphicsData::ReserveRecords); a shape whose records do not fit
// into its list throws a runtime error naming the shape and leaves the list's count as it was.

//! factor * tiling, saturated at the range of Index (the shapes then refuse what does not fit)
inline Index ScaledTiling(Index tiling, Index factor)
{
    const std::int64_t product = static_cast<std::int64_t>(tiling) * factor;
    return static_cast<Index>(std::clamp<std::int64_t>(product, std::numeric_limits<Index>::min(), std::numeric_limits<Index>::max()));
}

//! normalises direction in place and gives two unit vectors perpendicular to it and
//! to each other; a zero direction gives (1,0,0), (0,1,0)
void ComputeOrthogonalBasisVectors(Vector3D& direction, Vector3D& normal1, Vector3D& normal2);

//! sets all three normals to the unit normal of (p1 - p0) x (p2 - p0); zero for a degenerate triangle
void ComputeTriangleNormal(const Vector3D points[3], Vector3D normals[3]);
void ComputeTriangleNormal(const Float3 points[3], Float3 normals[3]);

//! cylinder from pAxis0 along vAxis; innerRadius > 0 gives a hollow cylinder; an angle range
//! shorter than 2 pi gives an open sector of nTiles - 1 segments; 4 n (hollow 8 n) triangles
void DrawCylinder(const Vector3D& pAxis0, const Vector3D& vAxis, Real radius, const Float4& color, GraphicsData& graphicsData,
                  Index itemID, Index nTiles, Real innerRadius = 0., Vector2D angleRange = Vector2D({0., tobrel::graphics::twoPi}));
//! cone with base centre pBase and apex pBase + vAxis; 2 n triangles
void DrawCone(const Vector3D& pBase, const Vector3D& vAxis, Real radius, const Float4& color, GraphicsData& graphicsData, Index itemID,
              Index nTiles);
//! sphere of 4 n^2 triangles (n = max(nTiles, 2)); smoothNormals: normals towards the centre, else per-triangle normals
void DrawSphere(const Vector3D& pCenter, Real radius, const Float4& color, GraphicsData& graphicsData, Index itemID, Index nTiles,
                bool smoothNormals);
//! box with edge lengths size about pCenter; 12 triangles
void DrawCube(const Vector3D& pCenter, const Vector3D& size, const Float4& color, GraphicsData& graphicsData, Index itemID);
//! arrow from pStart to pStart + vector (head length 7.5 radius); a zero vector draws nothing
void DrawArrow(const Vector3D& pStart, const Vector3D& vector, Real radius, const Float4& color, GraphicsData& graphicsData,
               Index itemID, Index nTiles, bool doubleArrow, bool draw3D);
//! coil of numberOfWindings * nTiles + 1 lines from p0 to p1
void DrawSpring(const Vector3D& p0, const Vector3D& p1, Index numberOfWindings, Index nTiles, Real radius, const Float4& color,
                GraphicsData& graphicsData, Index itemID);

//! factor 1: the colour itself; otherwise rgb towards (factor < 1) or away from grey 0.5, alpha kept
Float4 ModifyColor(const Float4& color, float factor);

//! three axes (columns of rotation) in red, green, blue shaded by colorFactor; number != -1 labels each tip
void DrawOrthonormalBasis(const Vector3D& position, const Matrix3D& rotation, Real length, Real radius, GraphicsData& graphicsData,
                          Index itemID, float colorFactor = 1.f, bool draw3D = true, Index nTiles = 12, Real arrowSizeRelative = 2.5,
                          Index number = -1);
//! point (nTiles 0), sphere (draw3D) or three circles of nTiles lines each
void DrawNode(const Vector3D& position, Real radius, const Float4& color, GraphicsData& graphicsData, Index itemID, bool draw3D,
              Index nTiles);
//! cube of edge size (draw3D) or six diagonal lines of the coordinate squares
void DrawMarker(const Vector3D& position, Real size, const Float4& color, GraphicsData& graphicsData, Index itemID, bool draw3D);
//! octahedron reaching size from the position (triangles with draw3D, else its twelve edges)
void DrawSensor(const Vector3D& position, Real size, const Float4& color, GraphicsData& graphicsData, Index itemID, bool draw3D);
//! label prefix + item number (decoded from itemID) at position, into graphicsData
void DrawItemNumber(const Vector3D& position, GraphicsData& graphicsData, Index itemID, const char* prefix, const Float4& color);
