// Geometry and bookkeeping shared by the two contacts between a circle and a
// planar cable: the distance of the circle centre from each straight segment
// between the sampled cable points, the gaps and normals of all segments, the
// switching of the contact states after a Newton solve, and the checks before
// assembly. The sampled points come from a BodyCable2DShape marker (marker 1).
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "system/CNode.h"
#include "system/MarkerData.h"

#include <string>

class MainSystem;

namespace CircleCableContact {

constexpr Index maxSegments = 12; //!< largest number of contact segments (fixed-capacity scratch)

//! distance of C from the segment P0-P1; t in [0, 1] is the relative position of the nearest
//! segment point Q and w = C - Q (not normalised)
Real PointToSegmentDistance2D(const Vector2D& P0, const Vector2D& P1, const Vector2D& C, Real& t, Vector2D& w);

//! gaps, relative positions and unit normals (circle centre towards the nearest segment point) of the
//! first n segments of the sampled cable points in marker data 1, for the circle at marker data 0
struct SegmentGeometry {
    Index n = 0;
    Real gap[maxSegments];
    Real t[maxSegments];
    Real nx[maxSegments];
    Real ny[maxSegments];

    void Compute(const MarkerDataStructure& markerData, Index numberOfSegments, Real circleRadius, Real offset);
};

//! true if any of the first n states of the data node is closed (<= 0)
bool AnyClosed(const CNode& dataNode, Index n);

//! switches the first n states of the data node: closed -> open when the gap is > 0, open -> closed when
//! it is <= 0; a switched state becomes the gap; returns the sum of |(gap - state) k| over the switches
Real SwitchStates(const CNode& dataNode, const SegmentGeometry& geometry, Real stiffness);

//! the segment force (fx, fy) of segment j at relative position t: split linearly between the segment's end
//! points in F and added to the circle force fC
inline void AddSegmentForce(Real* F, Vector2D& fC, Index j, Real t, Real fx, Real fy)
{
    F[2 * j] += (1. - t) * fx;
    F[2 * j + 2] += t * fx;
    F[2 * j + 1] += (1. - t) * fy;
    F[2 * j + 3] += t * fy;
    fC[0] += fx;
    fC[1] += fy;
}

//! the post-Newton step of both contacts: flags 0; an active contact switches its states (SwitchStates)
Real PostNewtonStep(const MarkerDataStructure& markerData, const CNode& dataNode, bool active, Index numberOfSegments, Real circleRadius,
                    Real offset, Real stiffness, Index& flags);

//! lhs (sized m0 + m1 and cleared before): J1^T F over the cable points and J0^T (-fC, 0) for marker 0;
//! F has 2n + 2 entries (x, y per cable point)
void AddForces(const MarkerDataStructure& markerData, const Real* F, Index numberOfPoints, const Vector2D& fC, Vector& lhs);

//! sizes lhs to the coordinates of both markers (marker 0's position jacobian, then the cable's
//! jacobian) and clears it; returns the number of columns of marker 0
Index ClearLHS(const MarkerDataStructure& markerData, Vector& lhs);

//! the checks before assembly shared by both types, in their order: segment count, node type and count
//! (dataPerSegment data coordinates per segment), and that marker 1 is a shape marker with the same number
//! of segments; typeName starts the messages
bool CheckSegmentsAndNode(const MainSystem& mainSystem, const char* typeName, Index numberOfSegments, Index nodeNumber, Index dataPerSegment,
                          std::string& errorString);
bool CheckShapeMarker(const MainSystem& mainSystem, const char* typeName, Index markerNumber, Index numberOfSegments, std::string& errorString);

} // namespace CircleCableContact
