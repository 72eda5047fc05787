// The Newton method of the static solver and the implicit integrators: full
// Newton (a jacobian in every iteration) or modified Newton (the factorized
// jacobian is kept over iterations and steps and renewed on demand), with a
// contractivity watch that renews the jacobian, restarts the step from its
// start values or falls back to full Newton. The solver-specific parts come
// through ComputeNewtonUpdate, ComputeNewtonResidual and ComputeNewtonJacobian.
#include "solvers/CSolverBase.h"

#include "foundation/ErrorReporting.h"
#include "system/CSystem.h"

#include <algorithm>
#include <cmath>

namespace {
std::string Flag01(bool flag) { return flag ? "1" : "0"; }
} // namespace

bool CSolverBase::Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    timer.StartTimer(timer.overhead);
    const bool isStatic = IsStaticSolver();
    LinkedDataVector solutionODE2(data.newtonSolution, 0, data.nODE2);
    LinkedDataVector solutionODE1(data.newtonSolution, data.nODE2, data.nODE1);

    conv.linearSolverFailed = false;
    conv.linearSolverCausingRow = -1;
    conv.newtonConverged = false;
    conv.newtonSolutionDiverged = false;

    const LinearSolverSettings& linearSettings = simulationSettings.linearSolverSettings;
    const bool ignoreRedundantEquations = linearSettings.ignoreSingularJacobian || linearSettings.ignoreRedundantConstraints;
    const Index redundantEquationsStart =
        (linearSettings.ignoreRedundantConstraints && !linearSettings.ignoreSingularJacobian) ? data.startAE : 0;

    CData& cData = computationalSystem.GetSystemData().GetCData();
    CSystemState& current = cData.currentState;
    timer.StopTimer(timer.overhead);
    // the multipliers start where the last converged step left them (the solver may give others)
    StartNewtonMultipliers(computationalSystem, simulationSettings);

    data.newtonSolution.SetAll(0.);
    ComputeNewtonUpdate(computationalSystem, simulationSettings, true);
    Real initialResidual = ComputeNewtonResidual(computationalSystem, simulationSettings);

    // The algebraic equations have their own goal. The residual norm adds constraint errors (lengths,
    // velocities) to force errors; where the forces are large, a relative decrease of that sum would
    // accept a constraint still far from satisfied. They must decrease by the relative tolerance
    // from where the call started, or be within the absolute tolerance.
    const LinkedDataVector residualAE(data.systemResidual, data.startAE, data.nAE);
    const Real algebraicGoal = std::max(newton.relativeTolerance * residualAE.GetL2Norm() / conv.errorCoordinateFactor,
                                        newton.absoluteTolerance);

    if (newton.newtonResidualMode == 1) { initialResidual = 2. * newton.relativeTolerance; }
    if (initialResidual <= newton.absoluteTolerance) { initialResidual = 2. * newton.absoluteTolerance; }

    if (IsVerboseCheck(2)) {
        VerboseWrite(2, "Newton: initial residual = " + ToString(initialResidual) + "; goals: relTol=" + ToString(newton.relativeTolerance)
                            + ", absTol=" + ToString(newton.absoluteTolerance) + "\n");
    }

    it.newtonSteps = 0;
    conv.residual = initialResidual;
    conv.lastResidual = initialResidual;
    conv.contractivity = 0.;
    bool restarted = false;
    bool fullNewton = !newton.useModifiedNewton;
    bool stop = false;
    const Index restartSlack = newton.modifiedNewtonJacUpdatePerStep ? 0 : newton.maxModifiedNewtonRestartIterations;

    while (!conv.newtonConverged && !stop && it.newtonSteps < newton.maxIterations) {
        if (data.nSys > 200) { DoIdleOperations(computationalSystem); }
        it.newtonSteps += 1;
        it.newtonStepsCount += 1;

        if (IsVerboseCheck(3)) { VerboseWrite(3, "  Newton: STEP " + std::to_string(it.newtonSteps) + ":\n"); }
        if (IsVerboseCheck(3)) { VerboseWrite(3, "    systemResidual = " + ToString(data.systemResidual) + "\n"); }

        // ---- jacobian; one handed back by a function of the solver between its computations (SetSystemJacobian
        //      from another function than the jacobian function) is factorized as it was set
        const bool signalUpdate = computationalSystem.GetSolverSignalJacobianUpdate();
        const bool computeJacobian = conv.jacobianUpdateRequested || fullNewton || signalUpdate;
        if (computeJacobian || !data.systemJacobian->IsMatrixFactorized()) {
            if (computeJacobian && newton.useModifiedNewton && IsVerboseCheck(2)) {
                VerboseWrite(2, "  Update Jacobian ... (flags: jacUpdateReq=" + Flag01(conv.jacobianUpdateRequested) + ", fullNewtonReq="
                                    + Flag01(fullNewton) + ", sigJacUpdate=" + Flag01(signalUpdate) + "\n");
            }
            if (computeJacobian) { ComputeNewtonJacobian(computationalSystem, simulationSettings); }

            timer.StartTimer(timer.factorization);
            data.systemJacobian->FinalizeMatrix();
            const Index causingRow = data.systemJacobian->Factorize(ignoreRedundantEquations, redundantEquationsStart);
            timer.StopTimer(timer.factorization);
            if (causingRow != -1) {
                std::string text = "CSolverBase::Newton: System Jacobian seems to be singular / not invertible!\n";
                text += "  time/load step #" + std::to_string(it.currentStepIndex);
                if (isStatic) { text += ", load factor = " + ToString(computationalSystem.GetLoadFactor()); }
                text += ", time = " + ToString(it.currentTime) + "\n";
                if (causingRow < data.systemJacobian->NumberOfRows()) {
                    text += "  causing system equation number (coordinate number) = " + std::to_string(causingRow) + "\n";
                }
                conv.linearSolverFailed = true;
                conv.linearSolverCausingRow = causingRow;
                SysError(text);
                KeepReportedError();
                stop = true;
            }
            it.newtonJacobiCount += 1;
            conv.jacobianUpdateRequested = false;
        }
        if (conv.linearSolverFailed) { break; }

        if (IsVerboseCheck(4)) {
            VerboseWrite(4, "    JacInv = " + ToString(*data.systemJacobian) + "\n");
        }

        // ---- increment and update
        timer.StartTimer(timer.newtonIncrement);
        data.systemJacobian->Solve(data.systemResidual, data.newtonSolution);
        timer.StopTimer(timer.newtonIncrement);

        ComputeNewtonUpdate(computationalSystem, simulationSettings, false);
        if (IsVerboseCheck(3)) {
            VerboseWrite(3, "    newtonIncrement = " + ToString(data.newtonSolution) + "\n    ... compute new residual\n");
        }

        conv.residual = ComputeNewtonResidual(computationalSystem, simulationSettings);
        if (newton.newtonResidualMode == 1) {
            conv.residual = (solutionODE1.GetL2Norm() + solutionODE2.GetL2Norm()) / conv.errorCoordinateFactor;
        }
        const Real residual = conv.residual;

        if (IsVerboseCheck(2)) {
            VerboseWrite(2, "    NEWTON STEP " + std::to_string(it.newtonSteps) + ": residual = " + ToString(residual) + ": relTol = "
                                + ToString(residual / initialResidual) + ": contr. = " + ToString(residual / conv.lastResidual) + "\n");
        }
        if (IsVerboseCheck(3)) {
            std::string text = "    Newton solU         = " + ToString(current.ODE2Coords) + "\n";
            if (!isStatic) {
                text += "    Newton solV         = " + ToString(current.ODE2Coords_t) + "\n";
                text += "    Newton solA         = " + ToString(current.ODE2Coords_tt) + "\n";
            }
            if (data.nODE1 > 0) {
                text += "    Newton solODE1      = " + ToString(current.ODE1Coords) + "\n";
                if (!isStatic) { text += "    Newton solODE1_t    = " + ToString(current.ODE1Coords_t) + "\n"; }
            }
            text += "    Newton solData      = " + ToString(current.dataCoords) + "\n";
            text += "    Newton solLambda    = " + ToString(current.AECoords) + "\n";
            text += "    Newton RESIDUAL     = " + ToString(data.systemResidual) + "\n";
            VerboseWrite(3, text);
        }

        // ---- adapted reference residual: a first iterate whose residual grew sets the reference of the
        // contractivity; the reference of the relative convergence test stays the residual the solve
        // started from (a reference that grows with a diverging iterate would accept any state)
        if (newton.adaptInitialResidual && residual > initialResidual && it.newtonSteps <= 1) {
            conv.lastResidual = residual;
            if (IsVerboseCheck(2)) {
                VerboseWrite(2, "    first iterate's residual " + ToString(residual) + " above the initial residual; contractivity measured from it, convergence from the initial residual = "
                                    + ToString(initialResidual) + "\n");
            }
        }

        // ---- convergence
        const Real algebraicResidual = data.nAE == 0 ? 0. : residualAE.GetL2Norm() / conv.errorCoordinateFactor;
        if (algebraicResidual > algebraicGoal) {
            if (IsVerboseCheck(2) && (residual / initialResidual <= newton.relativeTolerance || residual <= newton.absoluteTolerance)) {
                VerboseWrite(2, "    algebraic equations: residual = " + ToString(algebraicResidual) + " above its goal "
                                    + ToString(algebraicGoal) + "; iterating on\n");
            }
        } else if (residual / initialResidual <= newton.relativeTolerance) {
            conv.newtonConverged = true;
            continue;
        } else if (residual <= newton.absoluteTolerance) {
            conv.newtonConverged = true;
            if (IsVerboseCheck(2)) { VerboseWrite(2, "  Newton convergence reached with absolute error = " + ToString(residual) + "\n"); }
            continue;
        }

        // ---- divergence
        const Real normU = current.ODE2Coords.GetL2NormSquared();
        const Real normV = isStatic ? 0. : current.ODE2Coords_t.GetL2NormSquared();
        const Real normL = current.AECoords.GetL2NormSquared();
        conv.newtonSolutionDiverged = false;
        const bool diverged = normU >= newton.maximumSolutionNorm || normV >= newton.maximumSolutionNorm || std::isnan(normU)
                              || std::isnan(normV) || std::isnan(normL);
        if (diverged) {
            if (fullNewton) {
                stop = true;
                if (IsVerboseCheck(1)) { VerboseWrite(1, "  solution did not converge with full Newton\n"); }
                if (IsVerboseCheck(4)) {
                    VerboseWrite(4, "  Reasons for Newton divergence(maximum value=" + ToString(std::sqrt(newton.maximumSolutionNorm))
                                        + "): \n    normU = " + ToString(std::sqrt(normU)) + "\n    normV = " + ToString(std::sqrt(normV))
                                        + "\n    normLambda = " + ToString(std::sqrt(normL)) + "\n");
                }
            } else {
                if (IsVerboseCheck(2)) { VerboseWrite(2, "    ... full Newton requested because of diverged solution\n"); }
                conv.newtonSolutionDiverged = true;
            }
        }

        // ---- modified Newton: jacobian renewal and switch to full Newton by iteration count
        if (!fullNewton) {
            if (it.newtonSteps > newton.maxModifiedNewtonIterations) { conv.jacobianUpdateRequested = true; }
            if (it.newtonSteps > restartSlack + newton.maxModifiedNewtonIterations) {
                fullNewton = true;
                it.rejectedModifiedNewtonSteps += 1;
            }
        }

        conv.contractivity = residual / conv.lastResidual;
        if (newton.useModifiedNewton && IsVerboseCheck(3)) {
            VerboseWrite(3, "    contractivity = " + ToString(conv.contractivity) + "\n");
            if (IsVerboseCheck(3)) { VerboseWrite(3, "    last residual = " + ToString(conv.lastResidual) + "\n"); }
        }
        conv.lastResidual = residual;

        // ---- modified Newton: contractivity watch
        if (!fullNewton && newton.useModifiedNewton
            && (conv.newtonSolutionDiverged || (conv.contractivity > newton.modifiedNewtonContractivity && it.newtonSteps > 2))) {
            conv.jacobianUpdateRequested = true;
            if (restarted) {
                fullNewton = true;
                it.rejectedModifiedNewtonSteps += 1;
                if (IsVerboseCheck(2)) { VerboseWrite(2, "    ... switch to full Newton due to repeated bad contractivity\n"); }
            }
            if (!stop && (conv.newtonSolutionDiverged || conv.contractivity > 2.0 || fullNewton)) {
                restarted = true;
                conv.jacobianUpdateRequested = true;
                conv.residual = initialResidual;
                conv.lastResidual = initialResidual;
                const CSystemState& start = cData.startOfStepState;
                current.ODE2Coords.CopyFrom(start.ODE2Coords);
                if (!isStatic) {
                    current.ODE2Coords_t.CopyFrom(start.ODE2Coords_t);
                    current.ODE2Coords_tt.CopyFrom(start.ODE2Coords_tt);
                    data.aAlgorithmic.CopyFrom(data.startOfStepStateAAlgorithmic);
                }
                if (data.nODE1 > 0) { current.ODE1Coords.CopyFrom(start.ODE1Coords); }
                current.AECoords.CopyFrom(start.AECoords);
                StartNewtonMultipliers(computationalSystem, simulationSettings);
                data.newtonSolution.SetAll(0.);
                ComputeNewtonUpdate(computationalSystem, simulationSettings, true);
                ComputeNewtonResidual(computationalSystem, simulationSettings);
                if (IsVerboseCheck(2) && !conv.newtonSolutionDiverged) {
                    VerboseWrite(2, "    ... Newton restarted due to bad contractivity, divergence or iterations count\n");
                }
            }
        }
    }

    if (conv.newtonConverged && !stop) {
        if (IsVerboseCheck(2)) {
            VerboseWrite(2, "  Newton: convergenced after " + std::to_string(it.newtonSteps) + " steps; relative error = "
                                + ToString(conv.residual / initialResidual) + "\n");
        }
        return true;
    }
    if (IsVerboseCheck(1)) {
        std::string where = isStatic ? ", load factor = " + ToString(computationalSystem.GetLoadFactor())
                                     : ", time = " + ToString(it.currentTime);
        VerboseWrite(1, "  Newton (time/load step #" + std::to_string(it.currentStepIndex) + "): convergence failed after "
                            + std::to_string(it.newtonSteps) + " iterations; relative error = " + ToString(conv.residual / initialResidual)
                            + where + "\n");
    }
    return false;
}
