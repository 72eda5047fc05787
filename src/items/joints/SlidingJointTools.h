// Cable kinematics and element switching shared by the joints that slide along
// a chain of planar cable elements (the sliding joint and the joint moving with
// the material of an axially moving cable). Marker 1 of such a joint is the
// BodyCable2DCoordinates marker of the element the point lies on: its coordinate
// values are the element's nodal coordinates and its first local angular velocity
// component carries the element length.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ErrorReporting.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "items/flexible/ANCFCable2DBase.h"
#include "system/MainSystemBase.h"
#include "pyinterface/MainSystemData.h"
#include "system/MarkerData.h"

#include <stdexcept>
#include <string>

namespace SlidingJointTools {

//! the cable point at the local axial coordinate x of the element of marker data 1
struct CablePoint {
    Real L;                  //!< element length
    Real SV[4], SVx[4], SVxx[4]; //!< shape functions and their derivatives at x
    Vector2D r, rx, rxx;     //!< position, slope and its derivative
    Vector2D r_t, rx_t;      //!< their time derivatives (only with velocities)

    CablePoint(const MarkerData& cable, Real x, bool velocities)
    {
        L = cable.angularVelocityLocal[0];
        const ResizableVector& q = cable.vectorValue;
        if (q.NumberOfItems() < 8) { tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"); }
        ANCFCable2D::ShapeFunctions(x, L, SV);
        ANCFCable2D::ShapeFunctions_x(x, L, SVx);
        ANCFCable2D::ShapeFunctions_xx(x, L, SVxx);
        const Real* c = q.GetDataPointer();
        ANCFCable2D::Map(SV, c, r[0], r[1]);
        ANCFCable2D::Map(SVx, c, rx[0], rx[1]);
        ANCFCable2D::Map(SVxx, c, rxx[0], rxx[1]);
        if (velocities) {
            const ResizableVector& q_t = cable.vectorValue_t;
            if (q_t.NumberOfItems() < 8) { tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch"); }
            ANCFCable2D::Map(SV, q_t.GetDataPointer(), r_t[0], r_t[1]);
            ANCFCable2D::Map(SVx, q_t.GetDataPointer(), rx_t[0], rx_t[1]);
        } else {
            r_t = Vector2D({0., 0.});
            rx_t = Vector2D({0., 0.});
        }
    }
};

inline Real Dot(const Vector2D& a, const Vector2D& b) { return a[0] * b[0] + a[1] * b[1]; }

//! true if a data coordinate holds an element of the chain: its value truncated toward zero lies within
//! 0 ... numberOfElements - 1, that is the value lies in (-1, numberOfElements); false for NaN and inf:
//! the test comes before any conversion to Index
inline bool ElementIndexInRange(Real elementIndex, Index numberOfElements)
{
    return elementIndex > -1. && elementIndex < static_cast<Real>(numberOfElements);
}

//! the current element held by a data coordinate, truncated toward zero; a value that is not finite or
//! holds no element of the chain ends the evaluation with a runtime error naming typeName (the element,
//! truncated, must be >= 0 and < numberOfElements)
inline Index ElementIndex(Real elementIndex, Index numberOfElements, const char* typeName)
{
    if (!ElementIndexInRange(elementIndex, numberOfElements)) {
        throw std::runtime_error(std::string(typeName) + ": the current element (data coordinate 0 of its node) must be >= 0 and < " +
                                  std::to_string(numberOfElements) + ", but is " + ToString(elementIndex));
    }
    return static_cast<Index>(elementIndex);
}

//! the element switch of a post-Newton step for the local coordinate x on an element of length L:
//! x < 0 moves to the previous element, x > L to the next one (at the ends of the chain the element stays
//! and warning is called once per process through warned); returns the error |x| or |x - L| (0 inside).
//! The switch goes from the element the coordinate holds (its value truncated) and stores the new element
//! itself: a fractional start value such as -0.5 or 1.7 moves to the element before or after the one it holds
template <class TWarning>
Real SwitchElement(Real x, Real L, Real& elementIndex, Index numberOfElements, bool& warned, const TWarning& warning, bool& switched)
{
    switched = false;
    const Index element = static_cast<Index>(elementIndex); // checked by the evaluation of x before
    if (x < 0.) {
        switched = true;
        if (element > 0) {
            elementIndex = static_cast<Real>(element - 1);
        } else if (!warned) {
            warned = true;
            warning("sliding coordinate < 0");
        }
        return -x;
    }
    if (x > L) {
        switched = true;
        if (element < numberOfElements - 1) {
            elementIndex = static_cast<Real>(element + 1);
        } else if (!warned) {
            warned = true;
            warning("sliding coordinate > beam length");
        }
        return x - L;
    }
    return 0.;
}

//! markerNumbers[1] = slidingMarkerNumbers[elementIndex] (the list is grown to two entries if shorter)
inline void SetCurrentMarker(ArrayIndex& markerNumbers, const ArrayIndex& slidingMarkerNumbers, Real elementIndex, const char* typeName)
{
    while (markerNumbers.NumberOfItems() < 2) { markerNumbers.Append(-1); }
    markerNumbers[1] = slidingMarkerNumbers[ElementIndex(elementIndex, slidingMarkerNumbers.NumberOfItems(), typeName)];
}

//! checks before assembly shared by both joints: as many offsets as elements, and a starting element
//! (the data node's first initial value, truncated) within the chain; typeName starts the messages
inline bool CheckChain(const char* typeName, const ArrayIndex& slidingMarkerNumbers, const Vector& slidingMarkerOffsets, Real initialElement,
                       std::string& errorString)
{
    const Index n = slidingMarkerNumbers.NumberOfItems();
    if (n != slidingMarkerOffsets.NumberOfItems()) {
        errorString = std::string(typeName) + ": the slidingMarkerNumbers list (size=" + std::to_string(n) +
                      ") must have same size as the slidingMarkerOffsets list (size=" + std::to_string(slidingMarkerOffsets.NumberOfItems()) + ")";
        return false;
    }
    if (!ElementIndexInRange(initialElement, n)) {
        errorString = std::string(typeName) + ": initial Data variable must be >= 0 and < " + std::to_string(n);
        return false;
    }
    return true;
}

//! marker 1 and every marker of the chain must be cable-coordinates markers (an element the point moves
//! onto is reached through its marker)
inline bool CheckCableMarkers(const MainSystem& mainSystem, const char* typeName, Index marker1, const ArrayIndex& slidingMarkerNumbers,
                              std::string& errorString)
{
    const auto& markers = tobrel::BaseOf(mainSystem).GetMainSystemData().GetMainMarkers();
    if (std::string(markers[marker1]->GetTypeName()) != "BodyCable2DCoordinates") {
        errorString = std::string(typeName) + ": Marker 1 must be of type = 'BodyCable2DCoordinates'";
        return false;
    }
    for (Index i = 0; i < slidingMarkerNumbers.NumberOfItems(); i++) {
        const Index k = slidingMarkerNumbers[i];
        if (k < 0 || k >= markers.NumberOfItems() || std::string(markers[k]->GetTypeName()) != "BodyCable2DCoordinates") {
            errorString = std::string(typeName) + ": slidingMarkerNumbers[" + std::to_string(i) + "] must be a marker of type 'BodyCable2DCoordinates'";
            return false;
        }
    }
    return true;
}

} // namespace SlidingJointTools
