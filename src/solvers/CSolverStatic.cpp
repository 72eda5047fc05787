#include "solvers/CSolverStatic.h"

#include "foundation/ErrorReporting.h"
#include "system/CSystem.h"

#include <algorithm>
#include <cmath>

Real CSolverStatic::ComputeLoadFactor(const SimulationSettings& simulationSettings) const
{
    return (it.currentTime - it.startTime) / simulationSettings.staticSolver.loadStepDuration;
}

void CSolverStatic::PostInitializeSolverSpecific(CSystem&, const SimulationSettings& simulationSettings)
{
    const StaticSolverSettings& s = simulationSettings.staticSolver;
    if (s.loadStepGeometric && it.numberOfSteps <= 1) {
        it.numberOfSteps = 2;
        PyWarning("loadStepGeometric must have at least 2 load steps; performing 2 load steps", file.solverFile);
    }
    loadStepGeometricFactor = std::pow(s.loadStepGeometricRange, 1. / (it.numberOfSteps - 1.));
    if (IsVerboseCheck(2)) {
        VerboseWrite(2, "*********************\nStatic solver (" + std::to_string(s.numberOfLoadSteps)
                            + (s.loadStepGeometric ? " geometric" : "") + " load steps):\n*********************\n");
    }
}

void CSolverStatic::UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    const StaticSolverSettings& s = simulationSettings.staticSolver;
    const Real duration = s.loadStepDuration;
    const Real reached = StepStartTime() - it.startTime; // the load of the step's start, however often the step asks
    Real next;
    if (s.loadStepGeometric) {
        next = (reached - 1e-10 * duration <= 0.) ? duration / s.loadStepGeometricRange : reached * loadStepGeometricFactor;
        it.currentStepSize = 0.; // a geometric load step is never repeated with a smaller step
    } else {
        next = reached + it.currentStepSize;
    }
    if (duration <= 1e-10 * duration + next) { next = duration; }

    it.currentTime = it.startTime + next;
    computationalSystem.GetSystemData().GetCData().currentState.time = it.currentTime;
    computationalSystem.SetLoadFactor(s.useLoadFactor ? (it.currentTime - it.startTime) / duration : 1.);
}

Real CSolverStatic::ComputeStabilizerMassMatrix(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    GeneralMatrix& massMatrix = *data.systemMassMatrix;
    massMatrix.SetNumberOfRowsAndColumns(data.nODE2, data.nODE2);
    massMatrix.SetAllZero();
    computationalSystem.ComputeMassMatrix(data.tempCompData, massMatrix);
    const Real s = ComputeLoadFactor(simulationSettings);
    return -(1. - s * s) * simulationSettings.staticSolver.stabilizerODE2term;
}

Real CSolverStatic::ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    CData& cData = computationalSystem.GetSystemData().GetCData();
    const CSystemState& current = cData.currentState;
    LinkedDataVector residualODE2(data.systemResidual, 0, data.nODE2);
    LinkedDataVector residualODE1(data.systemResidual, data.nODE2, data.nODE1);
    LinkedDataVector residualAE(data.systemResidual, data.startAE, data.nAE);

    timer.StartTimer(timer.ODE2RHS);
    computationalSystem.ComputeSystemODE2RHS(data.tempCompData, residualODE2);
    timer.StopTimer(timer.ODE2RHS);

    // first-order coordinates are not solved statically: their equations keep them where they are
    residualODE1.SetAll(0.);

    timer.StartTimer(timer.AERHS);
    computationalSystem.ComputeAlgebraicEquations(data.tempCompData, residualAE, false);
    timer.StopTimer(timer.AERHS);

    const Real sigma = simulationSettings.staticSolver.stabilizerODE2term;
    if (sigma != 0.) {
        timer.StartTimer(timer.massMatrix);
        const Real factor = ComputeStabilizerMassMatrix(computationalSystem, simulationSettings);
        GeneralMatrix& massMatrix = *data.systemMassMatrix;
        for (Index i = 0; i < data.nODE2; i++) {
            data.tempODE2[i] = factor * (current.ODE2Coords[i] - cData.startOfStepState.ODE2Coords[i]);
        }
        massMatrix.MultMatrixVector(data.tempODE2, data.temp2ODE2);
        residualODE2 += data.temp2ODE2;
        timer.StopTimer(timer.massMatrix);
    }

    timer.StartTimer(timer.reactionForces);
    if (data.nAE > 0) { computationalSystem.ComputeODE2ProjectedReactionForces(data.tempCompData, current.AECoords, residualODE2); }
    timer.StopTimer(timer.reactionForces);

    return data.systemResidual.GetL2Norm() / conv.errorCoordinateFactor;
}

void CSolverStatic::ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings&, bool)
{
    CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    const Real* increment = data.newtonSolution.GetDataPointer();
    for (Index i = 0; i < data.nODE2; i++) { current.ODE2Coords[i] -= increment[i]; }
    for (Index i = 0; i < data.nAE; i++) { current.AECoords[i] -= increment[data.startAE + i]; }
}

void CSolverStatic::ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    timer.StartTimer(timer.totalJacobian);
    GeneralMatrix& jacobian = *data.systemJacobian;
    jacobian.SetAllZero();

    timer.StartTimer(timer.jacobianODE2);
    computationalSystem.NumericalJacobianODE2RHS(data.tempCompData, newton.numericalDifferentiation, data.tempODE2F0, data.tempODE2F1,
                                                 jacobian, 1.);
    timer.StopTimer(timer.jacobianODE2);

    // the ODE1 equations of the residual are zero: unit diagonal keeps the matrix regular
    if (data.nODE1 > 0) { jacobian.AddDiagonalMatrix(1., data.nODE1, data.nODE2, data.nODE2); }

    timer.StartTimer(timer.jacobianAE);
    computationalSystem.JacobianAE(data.tempCompData, newton, jacobian, 1., 1., false, 1., 1.);
    timer.StopTimer(timer.jacobianAE);

    const Real sigma = simulationSettings.staticSolver.stabilizerODE2term;
    if (sigma != 0.) {
        timer.StartTimer(timer.massMatrix);
        const Real factor = ComputeStabilizerMassMatrix(computationalSystem, simulationSettings);
        GeneralMatrix& massMatrix = *data.systemMassMatrix;
        massMatrix.MultiplyWithFactor(factor);
        jacobian.AddSubmatrix(massMatrix, 0, 0);
        timer.StopTimer(timer.massMatrix);
    }
    computationalSystem.SetSolverSignalJacobianUpdate(false);
    timer.StopTimer(timer.totalJacobian);

    if (IsVerboseCheck(3)) { VerboseWrite(3, "    update Jacobian: Jac    = " + ToString(jacobian) + "\n"); }
}

bool CSolverStatic::ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings, Index, Real)
{
    it.currentTime = computationalSystem.GetSystemData().GetCData().currentState.time;
    if (!(it.currentStepSize > it.minStepSize)) { return false; }
    it.currentStepSize = std::max(it.minStepSize, it.currentStepSize * simulationSettings.staticSolver.adaptiveStepDecrease);
    return true;
}

void CSolverStatic::IncreaseStepSize(CSystem&, const SimulationSettings& simulationSettings, Real)
{
    it.currentStepSize = std::min(it.maxStepSize, it.currentStepSize * simulationSettings.staticSolver.adaptiveStepIncrease);
}
