/*
 * Finds a static equilibrium by raising the load in steps and solving each step with Newton's
 * method. The solver time serves as load parameter: UpdateCurrentTime moves it from the start
 * towards the start plus loadStepDuration and derives the load factor from it. The residual and
 * the Jacobian use the same layout, second-order coordinates, then first-order ones, then
 * multipliers from startAE, and must contain the same stabilizer term. StartNewtonMultipliers
 * borrows the Jacobian, residual and solution storage for a first guess, so it has to run before
 * the first residual and requests a new Jacobian.
 */
#include "solvers/CSolverStatic.h"

#include "foundation/ErrorReporting.h"
#include "system/CSystem.h"

#include <algorithm>
#include <cmath>

// Runs from 0 at the start time to 1 at full load: with a duration of 4, time 1 after the start
// gives 0.25. The stabilizer uses this value even when useLoadFactor is off.
Real CSolverStatic::ComputeLoadFactor(const SimulationSettings& simulationSettings) const
{
    return (it.currentTime - it.startTime) / simulationSettings.staticSolver.loadStepDuration;
}

void CSolverStatic::PostInitializeSolverSpecific(CSystem&, const SimulationSettings& simulationSettings)
{
    const StaticSolverSettings& s = simulationSettings.staticSolver;
    // The exponent below divides by numberOfSteps - 1, which is zero for a single step.
    if (s.loadStepGeometric && it.numberOfSteps <= 1) {
        it.numberOfSteps = 2;
        PyWarning("loadStepGeometric must have at least 2 load steps; performing 2 load steps", file.solverFile);
    }
    // Ratio of consecutive loads. With a range of 1000 and 4 steps it is 1000^(1/3) = 10, and the
    // loads are 0.001, 0.01, 0.1 and 1 times the duration.
    loadStepGeometricFactor = std::pow(s.loadStepGeometricRange, 1. / (it.numberOfSteps - 1.));
    // A new initialization goes back to the normal load steps; SolveAgainFromEnd sets the flag
    // afterwards if needed.
    fullLoadInOneStep = false;
    fullLoadStepTaken = false;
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
    // Applies while the step still starts at zero load. Once a reduced step has succeeded, reached
    // is positive and the branches below carry on from there.
    if (fullLoadInOneStep && reached <= 1e-10 * duration) {
        // a solve again from the solution: its loads in one step, reduced where it fails (not a
        // geometric series, which is never reduced)
        if (!fullLoadStepTaken) { it.currentStepSize = s.loadStepGeometric ? 0. : duration; }
        // Remembers that the full size was assigned. A repeat of the failed step comes through
        // here again, and assigning the duration once more would undo the reduction made by
        // ReduceStepSize.
        fullLoadStepTaken = true;
        next = s.loadStepGeometric ? duration : reached + it.currentStepSize;
    } else if (s.loadStepGeometric) {
        // A geometric series cannot grow from zero, so the first load is the duration divided by
        // the range and later ones multiply the load reached.
        next = (reached - 1e-10 * duration <= 0.) ? duration / s.loadStepGeometricRange : reached * loadStepGeometricFactor;
        it.currentStepSize = 0.; // a geometric load step is never repeated with a smaller step
    } else {
        next = reached + it.currentStepSize;
    }
    // Lands exactly on the end, both for an overshoot and for rounding: ten steps of 0.1 add up to
    // 0.9999999999999999, which becomes 1. With 0.75 reached and a step of 0.5, the target is cut
    // from 1.25 to 1.
    if (duration <= 1e-10 * duration + next) { next = duration; }

    it.currentTime = it.startTime + next;
    computationalSystem.GetSystemData().GetCData().currentState.time = it.currentTime;
    // Without useLoadFactor the factor is 1 from the first step on, and the steps change just the
    // time.
    computationalSystem.SetLoadFactor(s.useLoadFactor ? (it.currentTime - it.startTime) / duration : 1.);
}

bool CSolverStatic::SolveAgainFromEnd(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // from the state reached (the former solution) instead of the initial state
    it.currentTime = it.startTime;
    computationalSystem.GetSystemData().GetCData().currentState.time = it.startTime;
    // Makes UpdateCurrentTime try the whole duration in its next step; clearing fullLoadStepTaken
    // lets it assign that step size afresh.
    fullLoadInOneStep = true;
    fullLoadStepTaken = false;
    // the files go on as after the row of the start
    const SolutionSettings& solutionSettings = simulationSettings.solutionSettings;
    output.lastSolutionWritten = it.startTime + solutionSettings.solutionWritePeriod;
    output.lastSensorsWritten = it.startTime + solutionSettings.sensorsWritePeriod;
    output.lastImageRecorded = it.startTime;
    if (IsVerboseCheck(1)) { VerboseWrite(1, "Solve steps: the run has reached its end; its loads again in one load step from its solution\n"); }
    return true;
}

// Leaves the unscaled mass matrix in systemMassMatrix and returns its factor separately, because
// the residual needs a product with a vector and the Jacobian a scaled matrix. The matrix is
// rebuilt on each call, which matters since the Jacobian scales it in place.
Real CSolverStatic::ComputeStabilizerMassMatrix(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    GeneralMatrix& massMatrix = *data.systemMassMatrix;
    massMatrix.SetNumberOfRowsAndColumns(data.nODE2, data.nODE2);
    massMatrix.SetAllZero();
    computationalSystem.ComputeMassMatrix(data.tempCompData, massMatrix);
    const Real s = ComputeLoadFactor(simulationSettings);
    // The factor fades out as the load grows, so the term vanishes from the equilibrium at full
    // load. With a stabilizer of 2 it is -2 at s = 0, -1.5 at s = 0.5 and 0 at s = 1.
    return -(1. - s * s) * simulationSettings.staticSolver.stabilizerODE2term;
}

Real CSolverStatic::ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    CData& cData = computationalSystem.GetSystemData().GetCData();
    const CSystemState& current = cData.currentState;
    // The three vectors are windows into systemResidual, so writing to them fills the full
    // residual directly.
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
            // Acts like a spring to the start of the step, weighted by mass: the factor is
            // negative below full load, so the term opposes the displacement made in this step.
            data.tempODE2[i] = factor * (current.ODE2Coords[i] - cData.startOfStepState.ODE2Coords[i]);
        }
        massMatrix.MultMatrixVector(data.tempODE2, data.temp2ODE2);
        residualODE2 += data.temp2ODE2;
        timer.StopTimer(timer.massMatrix);
    }

    timer.StartTimer(timer.reactionForces);
    if (data.nAE > 0) { computationalSystem.ComputeODE2ProjectedReactionForces(data.tempCompData, current.AECoords, residualODE2); }
    timer.StopTimer(timer.reactionForces);

    // The norm spans all equations; the first-order part adds nothing because it was set to zero.
    return data.systemResidual.GetL2Norm() / conv.errorCoordinateFactor;
}

// The flag for the initial call is ignored, so there is no predictor: whatever newtonSolution
// holds is subtracted. First-order coordinates are left out, in line with their zero residual.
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
    // with the stiffness of the reaction forces, d(C_q^T lambda)/dq
    computationalSystem.JacobianAE(data.tempCompData, newton, jacobian, 1., 1., false, 1., 1., 1.);
    timer.StopTimer(timer.jacobianAE);

    const Real sigma = simulationSettings.staticSolver.stabilizerODE2term;
    if (sigma != 0.) {
        timer.StartTimer(timer.massMatrix);
        // Derivative of the residual's stabilizer term with respect to the coordinates, with the
        // mass matrix taken as constant. Sign and factor must match ComputeNewtonResidual, or
        // Newton's convergence suffers.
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

void CSolverStatic::StartNewtonMultipliers(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // later load steps start from the multipliers of the step before (zero there: the loads have no reactions)
    if (data.nAE == 0 || it.currentStepIndex > 1) { return; }
    CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    // A single nonzero multiplier means that a starting guess already exists, for example from an
    // earlier solution, and all of them are kept.
    for (Index i = 0; i < data.nAE; i++) {
        if (current.AECoords[i] != 0.) { return; }
    }

    // [I C_q^T; C_q A][x; lambda] = [-f; 0] gives C_q C_q^T lambda = -C_q f: the multipliers whose
    // reaction forces come closest to the forces f of the current state (A: the rows of inactive
    // constraints, lambda = 0)
    timer.StartTimer(timer.jacobianAE);
    GeneralMatrix& matrix = *data.systemJacobian;
    matrix.SetAllZero();
    computationalSystem.JacobianAE(data.tempCompData, newton, matrix, 1., 1., false, 1., 1.);
    // Puts the identity in place of the stiffness, over the second-order and first-order
    // coordinates alike.
    matrix.AddDiagonalMatrix(1., data.nODE2 + data.nODE1, 0, 0);
    timer.StopTimer(timer.jacobianAE);

    const LinearSolverSettings& linearSettings = simulationSettings.linearSolverSettings;
    const bool ignoreRedundant = linearSettings.ignoreSingularJacobian || linearSettings.ignoreRedundantConstraints;
    // If just redundant constraints may be ignored, the tolerated range begins at the constraint
    // rows; ignoreSingularJacobian takes precedence and starts it at 0.
    const Index redundantStart = (linearSettings.ignoreRedundantConstraints && !linearSettings.ignoreSingularJacobian) ? data.startAE : 0;
    timer.StartTimer(timer.factorization);
    matrix.FinalizeMatrix();
    const bool regular = matrix.Factorize(ignoreRedundant, redundantStart) == -1;
    timer.StopTimer(timer.factorization);
    // Must come before the return below, since systemJacobian has been overwritten even when the
    // factorization fails.
    conv.jacobianUpdateRequested = true; // the factorization is not that of the Newton jacobian
    if (!regular) { return; } // dependent constraints: the multipliers stay 0 and Newton reports what it finds

    ResizableVector& rhs = data.systemResidual; // work vectors until the first residual
    rhs.SetAll(0.);
    LinkedDataVector rhsODE2(rhs, 0, data.nODE2);
    timer.StartTimer(timer.ODE2RHS);
    computationalSystem.ComputeSystemODE2RHS(data.tempCompData, rhsODE2);
    timer.StopTimer(timer.ODE2RHS);
    // rhsODE2 is a window into rhs, so this makes the right-hand side [-f; 0]. For one coordinate
    // with f = 10 and C_q = 1, the solution is x = 0 and lambda = -10, which cancels the force.
    rhsODE2 *= -1.;
    data.newtonSolution.SetAll(0.);
    timer.StartTimer(timer.newtonIncrement);
    matrix.Solve(rhs, data.newtonSolution);
    timer.StopTimer(timer.newtonIncrement);
    for (Index i = 0; i < data.nAE; i++) {
        const Real lambda = data.newtonSolution[data.startAE + i];
        // An infinite or NaN value falls back to zero for that multiplier alone, so it cannot
        // spoil the Newton start.
        current.AECoords[i] = std::isfinite(lambda) ? lambda : 0.;
    }
    // Clears the guess from the shared vector, so that an update made before the first Newton
    // solve subtracts nothing.
    data.newtonSolution.SetAll(0.);
    if (IsVerboseCheck(3)) { VerboseWrite(3, "    start multipliers = " + ToString(current.AECoords) + "\n"); }
}

bool CSolverStatic::ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings, Index, Real)
{
    // UpdateCurrentTime sets both times together, so this takes the solver time back only if the
    // state was restored before the call.
    it.currentTime = computationalSystem.GetSystemData().GetCData().currentState.time;
    // Written as a negation so that a NaN step size also ends the reduction. A geometric step has
    // size 0 and is refused here for any minimum that is not negative.
    if (!(it.currentStepSize > it.minStepSize)) { return false; }
    // With a size of 0.1, a decrease of 0.5 and a minimum of 0.08, the result is 0.08 rather than
    // 0.05, and the next request fails.
    it.currentStepSize = std::max(it.minStepSize, it.currentStepSize * simulationSettings.staticSolver.adaptiveStepDecrease);
    return true;
}

void CSolverStatic::IncreaseStepSize(CSystem&, const SimulationSettings& simulationSettings, Real)
{
    // Capped at maxStepSize: 0.8 with an increase of 2 and a maximum of 1 gives 1. The suggested
    // step size is not used.
    it.currentStepSize = std::min(it.maxStepSize, it.currentStepSize * simulationSettings.staticSolver.adaptiveStepIncrease);
}
