// Tessellated shapes and item symbols (see GraphicsPrimitives.h).
#include "primitives/GraphicsPrimitives.h"
#include "foundation/StreamingStore.h"
#include "foundation/LinearAlgebra.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

using tobrel::graphics::pi;
using tobrel::graphics::twoPi;

namespace {
//! radial unit direction of angle a about an axis with the pair (normal1, normal2)
inline Vector3D Radial(Real a, const Vector3D& normal1, const Vector3D& normal2)
{
    // Angle 0 points along normal2 and a quarter turn along normal1. With the basis of direction
    // (0, 0, 1) that is y first, then x, so growing angles run clockwise seen from the tip of the
    // axis. The triangle windings below depend on this sense.
    return std::cos(a) * normal2 + std::sin(a) * normal1;
}

inline void AddTriangleWithColor(GraphicsData& graphicsData, const Vector3D& p0, const Vector3D& p1, const Vector3D& p2,
                                 const Vector3D& n0, const Vector3D& n1, const Vector3D& n2, const Float4& color, Index itemID)
{
    const Vector3D points[3] = {p0, p1, p2};
    const Vector3D normals[3] = {n0, n1, n2};
    const Float4 colors[3] = {color, color, color};
    graphicsData.AddTriangle(points, normals, colors, itemID);
}

// Exact comparison without a tolerance: a tiny but non-zero vector still counts as a direction and
// gets normalized.
inline bool IsZero(const Vector3D& v) { return v[0] == 0. && v[1] == 0. && v[2] == 0.; }

//! item number of an id as shown by labels (arithmetic shift; -1 stays -1)
inline Index LabelNumber(Index itemID) { return itemID == -1 ? -1 : (itemID >> 7); }

//! text of a shape with one tiling for the errors of its record count
std::string Tiled(const char* shape, std::int64_t tiles) { return std::string(shape) + " of " + std::to_string(tiles) + " tiles"; }

// Red, green and blue for the first, second and third column of a rotation matrix;
// DrawOrthonormalBasis indexes them by axis.
const Float4 axisColors[3] = {Float4({0.9f, 0.1f, 0.1f, 1.f}), Float4({0.1f, 0.9f, 0.1f, 1.f}), Float4({0.1f, 0.1f, 0.9f, 1.f})};
} // namespace

// Normalizes direction in place, so callers pass a copy when they still need the length. The
// result is right-handed: normal1 x normal2 = direction, e.g. (0, 0, 2) becomes (0, 0, 1) with
// normals (1, 0, 0) and (0, 1, 0).
void ComputeOrthogonalBasisVectors(Vector3D& direction, Vector3D& normal1, Vector3D& normal2)
{
    // A zero direction stays zero and gets the x and y axes as normals, which avoids dividing by a
    // zero length.
    if (IsZero(direction)) {
        normal1 = Vector3D({1., 0., 0.});
        normal2 = Vector3D({0., 1., 0.});
        return;
    }
    direction.Normalize();
    normal1 = Vector3D({1., 0., 0.});
    // Close to the x axis the start vector x would nearly vanish in the projection below, so y is
    // taken instead. Otherwise at least one of the other components is 0.1 or more, and the part
    // of x that remains has at least that length. Direction (1, 0, 0) gives the normals (0, 1, 0)
    // and (0, 0, 1).
    if (std::fabs(direction[0]) > 0.5 && std::fabs(direction[1]) < 0.1 && std::fabs(direction[2]) < 0.1) {
        normal1 = Vector3D({0., 1., 0.});
    }
    // Subtracts the part along direction (vector * vector is the scalar product); this needs
    // direction to be of unit length already.
    normal1 -= (normal1 * direction) * direction;
    normal1.Normalize();
    // Needs no normalization, as both factors are unit vectors at right angles.
    normal2 = direction.CrossProduct(normal1);
}

template <typename TVector>
static void TriangleNormal(const TVector points[3], TVector normals[3])
{
    // Right-hand rule: the points (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Swapping two points
    // turns the normal round.
    TVector n = (points[1] - points[0]).CrossProduct(points[2] - points[0]);
    auto length = n.GetL2Norm();
    // A degenerate triangle has a zero cross product and keeps a zero normal instead of dividing
    // by zero.
    if (length != 0) { n = (1 / length) * n; }
    for (Index i = 0; i < 3; i++) { normals[i] = n; }
}

void ComputeTriangleNormal(const Vector3D points[3], Vector3D normals[3]) { TriangleNormal(points, normals); }
void ComputeTriangleNormal(const Float3 points[3], Float3 normals[3]) { TriangleNormal(points, normals); }

// Walks round the axis in segments and writes the side and both end faces of each. The normals
// point into the material: towards the axis on the outer side, away from it on the wall of a bore,
// and along the axis into the body on the end faces. The corner order of each triangle agrees with
// its normals, so change both together. A partial angleRange gets no faces along its two cut
// planes.
void DrawCylinder(const Vector3D& pAxis0, const Vector3D& vAxis, Real radius, const Float4& color, GraphicsData& graphicsData,
                  Index itemID, Index nTiles, Real innerRadius, Vector2D angleRange)
{
    if (radius <= 0. || IsZero(vAxis)) { return; }
    Vector3D d = vAxis, normal1, normal2;
    ComputeOrthogonalBasisVectors(d, normal1, normal2);

    // Fewer than two tiles, also zero or negative counts, are raised to two, which keeps segments
    // at one or more and the divisions by it valid.
    const Index n = std::max(nTiles, (Index)2);
    const Real a0 = angleRange[0];
    const Real delta = angleRange[1] - angleRange[0];
    // A part of a turn is spanned by n points and hence n - 1 segments, while a full turn closes
    // on itself and needs n: 16 tiles give 15 segments for a half cylinder and 16 for a whole one.
    const Index segments = (delta < twoPi) ? n - 1 : n;
    const Vector3D pAxis1 = pAxis0 + vAxis;
    const Vector3D minusD = -1. * d;
    const bool hollow = innerRadius > 0.;
    // Must match the triangles written per segment: two for the outer side and one for each end
    // face, or with a bore two outer, two inner and two for each end ring. A hollow full cylinder
    // of 16 tiles reserves 128.
    graphicsData.ReserveTriangles((hollow ? 8 : 4) * static_cast<std::int64_t>(segments), [&]() { return Tiled("cylinder", n); });

    for (Index k = 0; k < segments; k++) {
        // Both angles come from k instead of a running sum, so the end of one segment is computed
        // exactly like the start of the next and their corners coincide.
        const Real alpha = a0 + k * delta / segments;
        const Real beta = a0 + (k + 1) * delta / segments;
        const Vector3D ea = Radial(alpha, normal1, normal2);
        const Vector3D eb = Radial(beta, normal1, normal2);
        const Vector3D P = pAxis0 + radius * ea, Q = pAxis0 + radius * eb;
        const Vector3D P1 = P + vAxis, Q1 = Q + vAxis;
        const Vector3D mea = -1. * ea, meb = -1. * eb;

        // Two triangles form the side quad P, Q, Q1, P1; each corner carries the radial normal of
        // its own angle, which shades the side as round.
        AddTriangleWithColor(graphicsData, P, Q1, P1, mea, meb, mea, color, itemID);
        AddTriangleWithColor(graphicsData, P, Q, Q1, mea, meb, meb, color, itemID);
        if (hollow) {
            // Lower case marks corners on the bore, upper case those on the outer side; the suffix
            // 1 means the far end.
            const Vector3D p = pAxis0 + innerRadius * ea, q = pAxis0 + innerRadius * eb;
            const Vector3D p1 = p + vAxis, q1 = q + vAxis;
            AddTriangleWithColor(graphicsData, p, p1, q1, ea, ea, eb, color, itemID);
            AddTriangleWithColor(graphicsData, p, q1, q, ea, eb, eb, color, itemID);
            AddTriangleWithColor(graphicsData, p, Q, P, d, d, d, color, itemID);
            AddTriangleWithColor(graphicsData, p, q, Q, d, d, d, color, itemID);
            AddTriangleWithColor(graphicsData, p1, P1, Q1, minusD, minusD, minusD, color, itemID);
            AddTriangleWithColor(graphicsData, q1, p1, Q1, minusD, minusD, minusD, color, itemID);
        } else {
            AddTriangleWithColor(graphicsData, pAxis0, Q, P, d, d, d, color, itemID);
            AddTriangleWithColor(graphicsData, pAxis1, P1, Q1, minusD, minusD, minusD, color, itemID);
        }
    }
}

// The base circle lies at pBase and the apex at pBase + vAxis. Each tile adds one side triangle
// and one base triangle; a non-positive radius or a zero axis draws nothing.
void DrawCone(const Vector3D& pBase, const Vector3D& vAxis, Real radius, const Float4& color, GraphicsData& graphicsData, Index itemID,
              Index nTiles)
{
    const Index n = std::max(nTiles, (Index)2);
    const Real L = vAxis.GetL2Norm();
    if (radius <= 0. || L == 0.) { return; }
    Vector3D d = vAxis, normal1, normal2;
    ComputeOrthogonalBasisVectors(d, normal1, normal2);
    const Vector3D apex = pBase + vAxis;
    // Two triangles per tile, formed in 64 bits so that a huge tile count is refused by the
    // reservation instead of overflowing.
    graphicsData.ReserveTriangles(2 * static_cast<std::int64_t>(n), [&]() { return Tiled("cone", n); });
    auto sideNormal = [&](const Vector3D& e) {
        Vector3D m = (-L) * e + radius * d;
        m.Normalize();
        return m;
    };
    for (Index k = 0; k < n; k++) {
        const Vector3D ea = Radial(twoPi * k / n, normal1, normal2);
        const Vector3D eb = Radial(twoPi * (k + 1) / n, normal1, normal2);
        const Vector3D P = pBase + radius * ea, Q = pBase + radius * eb;
        const Vector3D ma = sideNormal(ea), mb = sideNormal(eb);
        AddTriangleWithColor(graphicsData, P, Q, apex, ma, mb, mb, color, itemID);
        AddTriangleWithColor(graphicsData, pBase, Q, P, d, d, d, color, itemID);
    }
}

// Builds n bands from the pole at -z to the pole at +z, each split into 2n sectors of two
// triangles. With smoothNormals each corner's normal points to the centre; without it each
// triangle has one normal, turned outwards.
void DrawSphere(const Vector3D& pCenter, Real radius, const Float4& color, GraphicsData& graphicsData, Index itemID, Index nTiles,
                bool smoothNormals)
{
    const Index n = std::max(nTiles, (Index)2);
    if (radius <= 0.) { return; }
    const std::int64_t m = n; // 4 m^2 saturated where it would leave 64 bits (then far beyond any list)
    // For n = 16 this is 16 bands x 32 sectors x 2 = 1024 triangles, including the degenerate ones
    // at the poles. The largest m that is still multiplied, 2^30, gives 2^62 and fits. Larger
    // values make the reservation throw before the loops form 2 * n.
    graphicsData.ReserveTriangles(m > (1 << 30) ? INT64_MAX : 4 * m * m, [&]() { return Tiled("sphere", n); });
    auto vertex = [&](Index i, Index j) {
        // exact poles, so that the triangles there are exactly degenerate
        const Real sinTheta = (i == 0 || i == n) ? 0. : std::sin(i * pi / n);
        const Real cosTheta = (i == 0) ? 1. : (i == n ? -1. : std::cos(i * pi / n));
        const Real phi = twoPi * j / (2 * n);
        return pCenter + Vector3D({radius * sinTheta * std::sin(phi), radius * sinTheta * std::cos(phi), -radius * cosTheta});
    };
    // Corner normals follow from position alone, independent of the winding. The length check
    // covers a radius so small beside the centre coordinates that rounding puts the corner on the
    // centre.
    auto inward = [&](const Vector3D& v) {
        Vector3D m = pCenter - v;
        Real length = m.GetL2Norm();
        if (length != 0.) { m = (1. / length) * m; }
        return m;
    };
    for (Index i = 0; i < n; i++) {
        for (Index j = 0; j < 2 * n; j++) {
            const Vector3D v00 = vertex(i, j), v10 = vertex(i + 1, j), v11 = vertex(i + 1, j + 1), v01 = vertex(i, j + 1);
            // Both triangles share the diagonal v00 to v11. In the first band v00 and v01
            // coincide, in the last band v10 and v11, so one triangle of each pair has no area
            // there.
            const Vector3D triangles[2][3] = {{v00, v10, v11}, {v00, v01, v11}};
            for (const auto& points : triangles) {
                Vector3D normals[3];
                if (smoothNormals) {
                    for (Index k = 0; k < 3; k++) { normals[k] = inward(points[k]); }
                } else {
                    // the two triangles of a band are wound oppositely: each flat normal is turned
                    // to point away from the centre
                    ComputeTriangleNormal(points, normals);
                    // The bracket is three times the vector from the centre to the triangle's
                    // centroid; only the sign of the product matters. Degenerate pole triangles
                    // have a zero normal, give 0 and stay as they are.
                    if (normals[0] * (points[0] + points[1] + points[2] - 3. * pCenter) < 0.) {
                        for (Vector3D& normal : normals) { normal = -1. * normal; }
                    }
                }
                const Float4 colors[3] = {color, color, color};
                graphicsData.AddTriangle(points, normals, colors, itemID);
            }
        }
    }
}

// size holds the full edge lengths along the global axes; the cube is never rotated.
void DrawCube(const Vector3D& pCenter, const Vector3D& size, const Float4& color, GraphicsData& graphicsData, Index itemID)
{
    const Vector3D h = 0.5 * size;
    // Corners 0 to 3 go round the face at -z and 4 to 7 round the face at +z, with corner i + 4
    // straight above corner i.
    const Vector3D c[8] = {
        pCenter + Vector3D({-h[0], -h[1], -h[2]}), pCenter + Vector3D({h[0], -h[1], -h[2]}), pCenter + Vector3D({h[0], h[1], -h[2]}),
        pCenter + Vector3D({-h[0], h[1], -h[2]}),  pCenter + Vector3D({-h[0], -h[1], h[2]}), pCenter + Vector3D({h[0], -h[1], h[2]}),
        pCenter + Vector3D({h[0], h[1], h[2]}),    pCenter + Vector3D({-h[0], h[1], h[2]})};
    // Two triangles per face. With positive sizes the corner order gives normals towards the
    // centre: 0, 1, 2 on the -z face yields +z. Reordering a row turns its normals, since they are
    // computed from these points.
    static const int corners[12][3] = {{0, 1, 2}, {0, 2, 3}, {6, 5, 4}, {6, 4, 7}, {0, 4, 1}, {1, 4, 5},
                                       {1, 5, 2}, {2, 5, 6}, {2, 6, 3}, {3, 6, 7}, {3, 7, 0}, {0, 7, 4}};
    const Float4 colors[3] = {color, color, color};
    for (const auto& t : corners) {
        const Vector3D points[3] = {c[t[0]], c[t[1]], c[t[2]]};
        Vector3D normals[3];
        ComputeTriangleNormal(points, normals);
        graphicsData.AddTriangle(points, normals, colors, itemID);
    }
}

// The heads lie within the length of vector, so the tip is exactly at pStart + vector. A zero
// vector has no direction and draws nothing.
void DrawArrow(const Vector3D& pStart, const Vector3D& vector, Real radius, const Float4& color, GraphicsData& graphicsData,
               Index itemID, Index nTiles, bool doubleArrow, bool draw3D)
{
    const Real L = vector.GetL2Norm();
    if (L == 0.) { return; }
    const Vector3D d = (1. / L) * vector;
    // Head length; the solid head has a base radius of 2.5 * radius, so its length is three times
    // its base radius.
    const Real w = 7.5 * radius;
    if (draw3D) {
        const Real heads = doubleArrow ? 2. : 1.;
        // The shaft stops where the first head begins. With length 10 and radius 0.1 a head is
        // 0.75 long: the shaft ends at 9.25, or at 8.5 for a double arrow, whose heads span 8.5 to
        // 9.25 and 9.25 to 10.
        DrawCylinder(pStart, (L - heads * w) * d, radius, color, graphicsData, itemID, nTiles);
        if (doubleArrow) { DrawCone(pStart + (L - 2. * w) * d, w * d, 2.5 * radius, color, graphicsData, itemID, nTiles); }
        DrawCone(pStart + (L - w) * d, w * d, 2.5 * radius, color, graphicsData, itemID, nTiles);
        return;
    }
    // A separate copy, because the basis function takes its direction by writable reference.
    Vector3D direction = d, normal1, normal2;
    ComputeOrthogonalBasisVectors(direction, normal1, normal2);
    const Vector3D tip = pStart + vector;
    graphicsData.AddLine(pStart, tip, color, color, itemID);
    // Four lines run back from the point to a cross of half-width radius at distance w behind it.
    // The wire head is therefore narrower than the solid one.
    auto head = [&](const Vector3D& point) {
        const Vector3D base = point - w * d;
        graphicsData.AddLine(point, base + radius * normal1, color, color, itemID);
        graphicsData.AddLine(point, base - radius * normal1, color, color, itemID);
        graphicsData.AddLine(point, base + radius * normal2, color, color, itemID);
        graphicsData.AddLine(point, base - radius * normal2, color, color, itemID);
    };
    head(tip);
    // The second head has its tip where the first one's base lies, as in the solid form.
    if (doubleArrow) { head(tip - w * d); }
}

namespace {
//! cosines, sines and winding fractions j / nTiles of the helix angles 2 pi j / nTiles: the same
//! for every spring of a tiling, so they are computed again only when the tiling changes
struct HelixAngleTable {
    static constexpr Index maxTiles = 64;
    // Zero means that nothing is computed yet, so the first positive tiling fills the arrays.
    Index nTiles = 0;
    Real cosines[maxTiles], sines[maxTiles], fractions[maxTiles];

    //! false when nTiles does not fit the table
    bool Prepare(Index tiles)
    {
        // Returns before touching the arrays, so the table of the previous tiling stays valid.
        if (tiles > maxTiles) { return false; }
        if (tiles != nTiles) {
            for (Index j = 0; j < tiles; j++) {
                cosines[j] = std::cos(twoPi * j / tiles);
                sines[j] = std::sin(twoPi * j / tiles);
                fractions[j] = (Real)j / tiles;
            }
            nTiles = tiles;
        }
        return true;
    }
};

//! block of line records, filled where it stays in the cache and streamed into a line list that
//! does not fit the caches; the item id and colours stay in the block from spring to spring
struct SpringLineBlock {
    // Lines per streamed block; DrawSpring copies the block out each time this many are filled.
    static constexpr Index size = 64;
    GLLine lines[size];
    bool filled = false; //!< item id and colour below are in every line
    Index itemID = 0;
    Float4 color;

    // Leaves the end points alone, since DrawSpring overwrites them for each line. Ids are
    // rewritten when the id or the colour changes, colours only when the colour does; an unchanged
    // pair returns at once.
    void Prepare(Index id, const Float4& lineColor)
    {
        const bool newColor = !filled || !(lineColor == color);
        if (filled && id == itemID && !newColor) { return; }
        for (GLLine& line : lines) {
            line.itemID = id;
            if (newColor) {
                line.color1 = lineColor;
                line.color2 = lineColor;
            }
        }
        filled = true;
        itemID = id;
        color = lineColor;
    }
};
} // namespace

// Draws one connected run of lines: from p0 straight out to the coil, along the coil, and from its
// last point to p1. 8 windings of 16 tiles have 128 coil points and thus 129 lines. Without
// windings or tiles a single straight line remains, and coinciding end points draw nothing.
void DrawSpring(const Vector3D& p0, const Vector3D& p1, Index numberOfWindings, Index nTiles, Real radius, const Float4& color,
                GraphicsData& graphicsData, Index itemID)
{
    const Vector3D v = p1 - p0;
    const Real L = v.GetL2Norm();
    if (L == 0.) { return; }
    Vector3D d = v, normal1, normal2;
    ComputeOrthogonalBasisVectors(d, normal1, normal2);
    const bool coil = numberOfWindings > 0 && nTiles > 0;
    // One line ends at each coil point and one more at p1. This must equal the number of put calls
    // below, because the records are written through raw pointers without a bounds check.
    const std::int64_t count = coil ? static_cast<std::int64_t>(numberOfWindings) * nTiles + 1 : 1;
    // The list already counts these records as present, so each must be filled before return.
    // Nothing may be appended to the line list meanwhile, since growing it could move the storage
    // under the pointer.
    GLLine* target = graphicsData.AppendLines(count, [&]() {
        return "spring of " + std::to_string(numberOfWindings) + " windings x " + std::to_string(nTiles) + " tiles";
    });

    // a list beyond the caches is written through the block with streaming stores; else the
    // records are written in place
    const bool stream = graphicsData.StreamLines();
    thread_local SpringLineBlock block; // the rebuild runs on one thread; tests may draw on others
    // Write position of the next line: in the list itself, or in the block when streaming, where
    // target then marks the list slot of the next block.
    GLLine* line = target;
    if (stream) {
        // Has to come before the first put, which skips id and colour when streaming.
        block.Prepare(itemID, color);
        line = block.lines;
    }
    const Float4 lineColor = color; // constant per spring: held in registers, not reloaded per line
    // each point is rounded to float once: it ends one line and starts the next
    Float3 last(p0);
    // Adds the line from the previous point to the given one. When streaming, a full block is
    // copied to the list and filled again from its start: 129 lines make two full copies and leave
    // one line for the copy at the end.
    auto put = [&](const Float3& to) {
        if (!stream) {
            line->itemID = itemID;
            line->color1 = lineColor;
            line->color2 = lineColor;
        }
        line->point1 = last;
        line->point2 = to;
        line++;
        last = to;
        if (stream && line == block.lines + SpringLineBlock::size) {
            tobrel::StreamingCopy(target, block.lines, sizeof(block.lines));
            target += SpringLineBlock::size;
            line = block.lines;
        }
    };
    if (coil) {
        // Axial advance of one full winding; all windings together cover the distance from p0 to
        // p1.
        const Real pitch = L / numberOfWindings;
        thread_local HelixAngleTable angles;
        const bool table = angles.Prepare(nTiles);
        // Scaled so that cosine goes with normal2 and sine with normal1, the same angle convention
        // as Radial.
        const Vector3D av = radius * normal2, bv = radius * normal1;
        const Real* a = av.GetDataPointer();
        const Real* b = bv.GetDataPointer();
        const Real* dd = d.GetDataPointer();
        const Real* pp = p0.GetDataPointer();
        // offsets of the coil points of one winding from the winding's start on the axis
        constexpr Index maxTiles = HelixAngleTable::maxTiles;
        Real offsets[3 * maxTiles];
        // With more tiles than the table holds the loop below does not run, which keeps it within
        // the bounds of offsets.
        const Index tiles = table ? nTiles : 0;
        for (Index j = 0; j < tiles; j++) {
            for (Index i = 0; i < 3; i++) {
                // Circle part plus axial part. With 4 tiles, j = 1 gives radius * normal1 and a
                // quarter of the pitch along the axis.
                offsets[3 * j + i] = angles.cosines[j] * a[i] + angles.sines[j] * b[i] + angles.fractions[j] * pitch * dd[i];
            }
        }
        for (Index m = 0; m < numberOfWindings; m++) {
            // Multiplied from the winding number, so rounding errors do not add up along a long
            // spring.
            const Real axial = m * pitch;
            const Real base[3] = {pp[0] + axial * dd[0], pp[1] + axial * dd[1], pp[2] + axial * dd[2]};
            for (Index j = 0; j < nTiles; j++) {
                Float3 point;
                float* pt = point.GetDataPointer();
                if (table) {
                    // The sum is formed in Real and rounded to float only once, here.
                    for (Index i = 0; i < 3; i++) { pt[i] = static_cast<float>(base[i] + offsets[3 * j + i]); }
                } else {
                    // The same helix point computed directly, for tilings too large for the table;
                    // keep both formulas alike.
                    const Real phi = twoPi * j / nTiles, c = std::cos(phi), s = std::sin(phi), f = (Real)j / nTiles * pitch;
                    for (Index i = 0; i < 3; i++) { pt[i] = static_cast<float>(base[i] + (c * a[i] + s * b[i] + f * dd[i])); }
                }
                put(point);
            }
        }
    }
    // Closes the run exactly at p1, or draws the single line when there is no coil.
    put(Float3(p1));
    if (stream) {
        // Copies the lines left in the partly filled block; without it the end of the spring would
        // hold old records. The size is zero when the last put completed a block.
        tobrel::StreamingCopy(target, block.lines, static_cast<std::size_t>(line - block.lines) * sizeof(GLLine));
    }
}

// Blends the colour towards mid grey: factor 1 keeps it, factor 0 gives 0.5 in each channel, and
// 0.9 with factor 0.5 becomes 0.7. Alpha keeps its value.
Float4 ModifyColor(const Float4& color, float factor)
{
    if (factor == 1.f) { return color; }
    Float4 result;
    for (Index i = 0; i < 3; i++) { result[i] = factor * color[i] + (1.f - factor) * 0.5f; }
    result[3] = factor * color[3] + (1.f - factor) * color[3];
    return result;
}

// Draws the columns of rotation as axes from position. In the solid form the head is set on top of
// length, unlike DrawArrow: length 1 with h = 0.025 ends at 1.075.
void DrawOrthonormalBasis(const Vector3D& position, const Matrix3D& rotation, Real length, Real radius, GraphicsData& graphicsData,
                          Index itemID, float colorFactor, bool draw3D, Index nTiles, Real arrowSizeRelative, Index number)
{
    const Real h = radius * arrowSizeRelative;
    char text[24];
    // -1 means no label. The buffer then stays unset, and the same test below keeps it from being
    // read.
    if (number != -1) { std::snprintf(text, sizeof(text), "%d", (int)number); }
    for (Index i = 0; i < 3; i++) {
        const Vector3D v = rotation.GetColumnVector<3>(i);
        const Float4 c = ModifyColor(axisColors[i], colorFactor);
        if (draw3D) {
            DrawCylinder(position, length * v, radius, c, graphicsData, itemID, nTiles);
            DrawCone(position + length * v, (3. * h) * v, h, c, graphicsData, itemID, nTiles);
        } else {
            graphicsData.AddLine(position, position + length * v, c, c, itemID);
        }
        // Each axis gets the same number in its own colour, placed at the tip of the solid arrow
        // also when only lines are drawn. Size 0 leaves the text size to the render settings.
        if (number != -1) { graphicsData.AddText(position + (length + 3. * h) * v, c, text, 0.f, 0.25f, 0.25f, itemID); }
    }
}

void DrawNode(const Vector3D& position, Real radius, const Float4& color, GraphicsData& graphicsData, Index itemID, bool draw3D,
              Index nTiles)
{
    // Tested before draw3D, so zero tiles give a plain point in both modes.
    if (nTiles == 0) {
        graphicsData.AddPoint(position, color, itemID);
        return;
    }
    if (draw3D) {
        DrawSphere(position, radius, color, graphicsData, itemID, nTiles, true);
        return;
    }
    // A negative count draws nothing here and must not reach the reservation, which would throw.
    // The solid form above does accept it, as DrawSphere raises it to two.
    if (nTiles < 0) { return; }
    graphicsData.ReserveLines(3 * static_cast<std::int64_t>(nTiles), [&]() { return Tiled("node circles", nTiles); });
    Vector3D a0, b0, c0;
    // Runs over nTiles + 1 points of three circles in the y-z, x-z and x-y planes. The first pass
    // only stores its points; each later one joins them to the previous, so 16 tiles give 48
    // lines.
    for (Index i = 0; i <= nTiles; i++) {
        const Real phi = ((Real)i / nTiles) * twoPi;
        const Real s = radius * std::sin(phi), k = radius * std::cos(phi);
        const Vector3D a = position + Vector3D({0., s, k}), b = position + Vector3D({s, 0., k}), c = position + Vector3D({s, k, 0.});
        if (i > 0) {
            graphicsData.AddLine(a, a0, color, color, itemID);
            graphicsData.AddLine(b, b0, color, color, itemID);
            graphicsData.AddLine(c, c0, color, color, itemID);
        }
        a0 = a;
        b0 = b;
        c0 = c;
    }
}

void DrawMarker(const Vector3D& position, Real size, const Float4& color, GraphicsData& graphicsData, Index itemID, bool draw3D)
{
    if (draw3D) {
        DrawCube(position, Vector3D({size, size, size}), color, graphicsData, itemID);
        return;
    }
    // Half the edge, so that the wire symbol fits the solid cube: two crossing diagonals in each
    // of its three mid-planes.
    const Real h = 0.5 * size;
    const Vector3D diagonals[6] = {Vector3D({h, h, 0.}), Vector3D({-h, h, 0.}), Vector3D({h, 0., h}),
                                   Vector3D({-h, 0., h}), Vector3D({0., h, h}), Vector3D({0., -h, h})};
    for (const Vector3D& v : diagonals) { graphicsData.AddLine(position + v, position - v, color, color, itemID); }
}

void DrawSensor(const Vector3D& position, Real size, const Float4& color, GraphicsData& graphicsData, Index itemID, bool draw3D)
{
    if (draw3D) {
        // Two tiles make two bands of four sectors, an octahedron with flat faces: 16 triangles, 8
        // of them degenerate at the poles.
        DrawSphere(position, size, color, graphicsData, itemID, 2, false);
        return;
    }
    const Vector3D px = position + Vector3D({size, 0., 0.}), mx = position - Vector3D({size, 0., 0.});
    const Vector3D py = position + Vector3D({0., size, 0.}), my = position - Vector3D({0., size, 0.});
    const Vector3D pz = position + Vector3D({0., 0., size}), mz = position - Vector3D({0., 0., size});
    // The 12 edges of the same octahedron: four round the x-y plane, then each of its corners
    // joined to both z tips.
    const Vector3D* edges[12][2] = {{&px, &my}, {&px, &py}, {&mx, &my}, {&mx, &py}, {&px, &mz}, {&px, &pz},
                                    {&mx, &mz}, {&mx, &pz}, {&py, &mz}, {&py, &pz}, {&my, &mz}, {&my, &pz}};
    for (const auto& edge : edges) { graphicsData.AddLine(*edge[0], *edge[1], color, color, itemID); }
}

// Labels an item with the number held in its id: number 5 of type 1 in system 0 has id 656, and
// 656 >> 7 is 5. Id -1 shows as -1, and a null prefix leaves the number alone.
void DrawItemNumber(const Vector3D& position, GraphicsData& graphicsData, Index itemID, const char* prefix, const Float4& color)
{
    char text[64];
    // Cuts a long prefix so that the text fits the buffer with its closing zero; the number at the
    // end is then lost first.
    std::snprintf(text, sizeof(text), "%s%d", prefix ? prefix : "", (int)LabelNumber(itemID));
    graphicsData.AddText(position, color, text, 0.f, 0.25f, 0.25f, itemID);
}
