// Two self-contained time integrators with a fixed step size, reached through
// SystemContainer.TimeIntegrationSolve as "RungeKutta1" (explicit Euler for
// second- and first-order coordinates) and "GeneralizedAlphaOldSolver" (generalized-alpha
// or Newmark with accelerations and multipliers as Newton unknowns). They run
// the whole simulation in one loop, keep their data in locals, write their own
// solution file and console lines, and write no sensor or solver file.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "solvers/SolverOutputFile.h"

#include <fstream>
#include <string>

class CSystem;
class SimulationSettings;
class SolutionSettings;

//! wall-clock seconds of the phases of the older generalized-alpha integrator
class LegacySolverTimer
{
public:
    Real total = 0.;
    Real factorization = 0.;
    Real newtonIncrement = 0.;
    Real integrationFormula = 0.;
    Real ODE2RHS = 0.;
    Real AERHS = 0.;
    Real totalJacobian = 0.;
    Real jacobianODE2 = 0.;   //!< part of totalJacobian
    Real jacobianODE2_t = 0.; //!< part of totalJacobian
    Real jacobianAE = 0.;     //!< part of totalJacobian
    Real massMatrix = 0.;
    Real reactionForces = 0.;
    Real postNewtonStep = 0.;
    Real writeSolution = 0.;
    Real overhead = 0.;
    Real python = 0.;
    Real visualization = 0.;

    void Reset() { *this = LegacySolverTimer(); }
    //! the percentages of the phases to the global output stream
    void Print() const;
};

//! header lines of the solution file of the older integrators (only if writeFileHeader)
void LegacyWriteSolutionFileHeader(const CSystem& cSystem, const SimulationSettings& simulationSettings, std::ofstream& file,
                                   const std::string& solverName);
//! one line at the first step at or after nextWriteTime (which then advances), and at the initial time
void LegacyWriteCoordinatesToFile(Real& nextWriteTime, const SolutionSettings& solutionSettings, SolverOutputFile& file,
                                  const CSystem& cSystem);

//! explicit Euler for systems of ODE2 coordinates; massMatrix: an empty matrix of the caller
template <typename TMatrix>
class SolverRK1
{
public:
    bool SolveSystem(CSystem& cSystem, const SimulationSettings& simulationSettings, TMatrix& massMatrix);
};

//! generalized-alpha / Newmark with Newton iterations; systemJacobian: an empty matrix of the caller
template <typename TMatrix>
class SolverGeneralizedAlpha
{
public:
    bool SolveSystem(CSystem& cSystem, const SimulationSettings& simulationSettings, TMatrix& systemJacobian);
};

extern template class SolverRK1<GeneralMatrixTOBdense>;
extern template class SolverRK1<GeneralMatrixEigenSparse>;
extern template class SolverGeneralizedAlpha<GeneralMatrixTOBdense>;
extern template class SolverGeneralizedAlpha<GeneralMatrixEigenSparse>;
