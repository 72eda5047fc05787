// What the object-wise difference jacobians of the system share: the step of a perturbed
// coordinate, the perturbation that restores the coordinate bit for bit (also when an evaluation
// in between throws), and the addition of a differenced local block into the system jacobian.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/Matrix.h"
#include "foundation/ResizableArray.h"
#include "settings/generated/SimulationSettings.h"

#include <cmath>

//! forward-difference step of a coordinate x with reference value r (0 when not added)
inline Real DifferenceStep(const NumericalDifferentiationSettings& settings, Real x, Real r)
{
    const Real size = std::fabs(x + r);
    Real scale = size;
    // a size that is not a number stays as it is; a minimum that is not a number is ignored
    if (!std::isnan(size) && !std::isnan(settings.minimumCoordinateSize) && settings.minimumCoordinateSize > size) {
        scale = settings.minimumCoordinateSize;
    }
    return settings.relativeEpsilon * scale;
}

//! sets a coordinate to a perturbed value and puts the original back when it leaves scope
class PerturbedCoordinate
{
public:
    PerturbedCoordinate(Real& coordinate, Real perturbedValue) : entry(coordinate), original(coordinate) { entry = perturbedValue; }
    PerturbedCoordinate(const PerturbedCoordinate&) = delete;
    PerturbedCoordinate& operator=(const PerturbedCoordinate&) = delete;
    ~PerturbedCoordinate() { entry = original; }

private:
    Real& entry;
    const Real original;
};

// objects with at most this many coordinates add their differenced block with all its positions
constexpr Index maxCoordinatesOfStructuralBlock = 32;

//! adds a differenced local block at rows x columns (global indices). A difference quotient can be exactly
//! zero in one iteration and not in the next; in a sparse jacobian a small block (that of a small object)
//! therefore enters with all its positions, so that the structure, and with it the analysed pattern, stays
//! the same. Larger blocks (a big GenericODE2 with a user function) skip their zeros.
inline void AddDifferencedBlock(GeneralMatrix& jacobian, const ResizableMatrix& local, const ArrayIndex& rows, const ArrayIndex& columns)
{
    if (jacobian.GetSystemMatrixType() == LinearSolverType::EigenSparse && rows.NumberOfItems() <= maxCoordinatesOfStructuralBlock &&
        columns.NumberOfItems() <= maxCoordinatesOfStructuralBlock) {
        static_cast<GeneralMatrixEigenSparse&>(jacobian).AddSubmatrixWithZeros(local, 1., rows, columns);
    } else {
        jacobian.AddSubmatrix(local, 1., rows, columns, 0, 0);
    }
}

//! AddDifferencedBlock of a square block at the object's indices ltg
inline void AddDifferencedBlock(GeneralMatrix& jacobian, const ResizableMatrix& local, const ArrayIndex& ltg)
{
    AddDifferencedBlock(jacobian, local, ltg, ltg);
}

//! AddDifferencedBlock of a connector's block at ltg; its block of the velocities (velocities) is left out
//! where it is zero throughout (forces that do not depend on the velocities: a spring without damping). Its
//! positions are those of the connector's block of the coordinates, which comes first into the same jacobian
//! with all of them (or, for a large block, without its zeros, as this one would go), so the structure and
//! the sequence of the other entries stay; the zeros left out change no sum.
inline void AddDifferencedConnectorBlock(GeneralMatrix& jacobian, const ResizableMatrix& local, const ArrayIndex& ltg, bool velocities)
{
    if (velocities) {
        const Real* entries = local.GetDataPointer();
        const Index n = local.NumberOfRows() * local.NumberOfColumns();
        Index k = 0;
        while (k < n && entries[k] == 0.) { k++; }
        if (k == n) { return; }
    }
    AddDifferencedBlock(jacobian, local, ltg, ltg);
}
