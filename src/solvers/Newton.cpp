// The Newton method of the static solver and the implicit integrators on the shared
// Newton iteration (NewtonIteration.h): the solver-specific parts come through
// ComputeNewtonUpdate, ComputeNewtonResidual and ComputeNewtonJacobian, the console
// texts through the trace below.
#include "solvers/CSolverBase.h"
#include "solvers/NewtonIteration.h"

#include "foundation/ErrorReporting.h"
#include "system/CSystem.h"

#include <algorithm>
#include <cmath>


namespace {

//! the sums of the squares of a[0..na), b[0..nb) and c[0..nc), each added from 0 in the order of its
//! items, side by side in one pass (three independent sums instead of one after the other)
void SquaredSums(const Real* a, Index na, const Real* b, Index nb, const Real* c, Index nc, Real& sa, Real& sb, Real& sc)
{
    // Local sums are written to the results only at the end. The shared loop runs to the shortest
    // length, so a null pointer with length 0 is never read there: with na = 3, nb = 2, nc = 0 it
    // does not run at all, the second loop takes items 0 and 1 of a and b, and a[2] is left for
    // the remainder.
    Real x = 0., y = 0., z = 0.;
    const Index common = std::min(std::min(na, nb), nc);
    Index i = 0;
    for (; i < common; i++) {
        x += a[i] * a[i];
        y += b[i] * b[i];
        z += c[i] * c[i];
    }
    // From here a and b go on with j while i keeps the place where c stopped. If a or b is the
    // shortest, both equals common and this loop does nothing.
    Index j = i;
    for (const Index both = std::min(na, nb); j < both; j++) {
        x += a[j] * a[j];
        y += b[j] * b[j];
    }
    // The remainders continue from the partial sums, so the order of additions within each vector
    // is kept. With lengths 5, 3 and 2, i ends at 2 and j at 3: a still adds items 3 and 4, b and
    // c add nothing.
    sa = tobrel::AddSquares(x, a, j, na);
    sb = tobrel::AddSquares(y, b, j, nb);
    sc = tobrel::AddSquares(z, c, i, nc);
}

std::string Flag01(bool flag) { return flag ? "1" : "0"; }

//! the equations of one solve of a solver on its system
class SolverEquations final : public tobrel::NewtonEquations
{
public:
    //! maximumSolutionNorm_: the divergence limit of the loop's settings
    SolverEquations(CSolverBase& solver_, CSystem& system_, const SimulationSettings& settings_, Real maximumSolutionNorm_)
        : solver(solver_), system(system_), settings(settings_), cData(system_.GetSystemData().GetCData()),
          solutionODE2(solver_.data.newtonSolution, 0, solver_.data.nODE2),
          solutionODE1(solver_.data.newtonSolution, solver_.data.nODE2, solver_.data.nODE1),
          residualAE(solver_.data.systemResidual, solver_.data.startAE, solver_.data.nAE), maximumSolutionNorm(maximumSolutionNorm_)
    {
        const LinearSolverSettings& linear = settings.linearSolverSettings;
        // Either setting lets the factorization pass over redundant equations. They differ in the
        // start row handed to it: ignoreRedundantConstraints alone gives startAE, so with startAE
        // = 6 the tolerance is meant for row 6 onwards, while ignoreSingularJacobian, also when
        // both are set, gives row 0.
        ignoreRedundantEquations = linear.ignoreSingularJacobian || linear.ignoreRedundantConstraints;
        redundantEquationsStart = (linear.ignoreRedundantConstraints && !linear.ignoreSingularJacobian) ? solver.data.startAE : 0;
    }

    tobrel::NewtonStart Start() override
    {
        // the multipliers start where the last converged step left them (the solver may give others)
        solver.StartNewtonMultipliers(system, settings);
        // The update runs with a zero increment and its last argument true, where Correct passes
        // false. The vector has to be cleared first, because it still holds the last correction of
        // the previous solve, and the update has to come before the residual, which is evaluated
        // at the state it leaves.
        solver.data.newtonSolution.SetAll(0.);
        solver.ComputeNewtonUpdate(system, settings, true);
        tobrel::NewtonStart start;
        // The order matters: SolverResidual renews the residual and the kept algebraic squares
        // that AlgebraicResidual reads on the next line.
        start.residual = SolverResidual();
        start.algebraicResidual = AlgebraicResidual();
        // In mode 1 the later residuals measure the size of the correction, and before the first
        // correction there is none to compare with. A fixed start value takes its place: a
        // relative tolerance of 1e-8 gives 2e-8. The algebraic residual keeps its computed value.
        if (solver.newton.newtonResidualMode == 1) { start.residual = 2. * solver.newton.relativeTolerance; }
        // A start residual at or below the absolute tolerance is raised to twice that tolerance,
        // so a solve that begins in equilibrium does not begin below its own goal. With a
        // tolerance of 1e-10, a residual of 0 becomes 2e-10, which also gives the relative errors
        // a nonzero divisor.
        if (start.residual <= solver.newton.absoluteTolerance) { start.residual = 2. * solver.newton.absoluteTolerance; }
        return start;
    }

    void Restart() override
    {
        // The iteration goes back to the state the step began with, discarding the corrections
        // made since. Unlike Start it returns no start values.
        CSystemState& current = cData.currentState;
        const CSystemState& start = cData.startOfStepState;
        current.ODE2Coords.CopyFrom(start.ODE2Coords);
        // A static solve has no velocities or accelerations to take back. For a time integrator
        // the algorithmic accelerations must return together with the state, otherwise the next
        // update would combine values of the abandoned iterates with the restored coordinates.
        if (!solver.IsStaticSolver()) {
            current.ODE2Coords_t.CopyFrom(start.ODE2Coords_t);
            current.ODE2Coords_tt.CopyFrom(start.ODE2Coords_tt);
            solver.data.aAlgorithmic.CopyFrom(solver.data.startOfStepStateAAlgorithmic);
        }
        if (solver.data.nODE1 > 0) { current.ODE1Coords.CopyFrom(start.ODE1Coords); }
        current.AECoords.CopyFrom(start.AECoords);
        solver.StartNewtonMultipliers(system, settings);
        // The increment of the abandoned iteration must be gone before the update is run on the
        // restored state, as in Start.
        solver.data.newtonSolution.SetAll(0.);
        solver.ComputeNewtonUpdate(system, settings, true);
        // Called for its effect, so the returned norm is dropped: the next Correct solves with the
        // system residual, which must belong to the restored state and not to the abandoned
        // iterate.
        SolverResidual();
    }

    void IterationStarts(Index iteration) override
    {
        // Only systems with more than 200 unknowns make this call, once in each iteration; with
        // exactly 200 it is skipped.
        if (solver.data.nSys > 200) { solver.DoIdleOperations(system); }
        // Must be set before a jacobian is factorized in this iteration, because
        // ReportSingularJacobian recognizes the first iteration by the value 1. The second counter
        // is not reset by Newton and adds up over successive solves.
        solver.it.newtonSteps = iteration;
        solver.it.newtonStepsCount += 1;
    }

    bool SystemRequestsJacobian() override { return system.GetSolverSignalJacobianUpdate(); }

    bool NewJacobian() override
    {
        // A computed matrix is factorized at once, so that Correct finds it ready to solve with.
        // False means singular, already reported by Factorize.
        solver.ComputeNewtonJacobian(system, settings);
        return Factorize();
    }

    // The kept matrix is not recomputed here. If it is still factorized the answer is true without
    // further work; otherwise it is factorized as it stands and may turn out singular like a new
    // one.
    bool KeptJacobian() override
    {
        // a jacobian handed back by a function of the solver (SetSystemJacobian) between its computations
        return solver.data.systemJacobian->IsMatrixFactorized() || Factorize();
    }

    bool Factorize()
    {
        solver.timer.StartTimer(solver.timer.factorization);
        solver.data.systemJacobian->FinalizeMatrix();
        // The result is -1 on success, otherwise the row the factorization failed at.
        const Index causingRow = solver.data.systemJacobian->Factorize(ignoreRedundantEquations, redundantEquationsStart);
        // Counted before the result is judged, so failed factorizations are included, as are those
        // of a matrix handed back by a user function.
        solver.it.newtonJacobiCount += 1;
        if (causingRow == -1) {
            // Handing over is right only on this path, where the solve follows directly. After a
            // failure no solve comes next and the timer is stopped the plain way.
            solver.timer.StopTimerHandingOver(solver.timer.factorization, solver.timer.newtonIncrement); // the solve of Correct follows
            return true;
        }
        solver.timer.StopTimer(solver.timer.factorization);
        // The report decides how serious the failure is and records it in conv; the loop receives
        // false in either case.
        solver.ReportSingularJacobian(system, causingRow);
        return false;
    }

    void Correct() override
    {
        solver.timer.StartTimer(solver.timer.newtonIncrement);
        // Solves with the residual of the last evaluation and overwrites newtonSolution. The views
        // solutionODE2 and solutionODE1 lie on that vector, so Residual and FillNorms see the new
        // correction without a copy.
        solver.data.systemJacobian->Solve(solver.data.systemResidual, solver.data.newtonSolution);
        solver.timer.StopTimerHandingOver(solver.timer.newtonIncrement, solver.timer.integrationFormula); // the update follows
        algebraicSquaresKept = false; // a solver function may write the residual from here on
        solver.ComputeNewtonUpdate(system, settings, false);
    }

    Real Residual() override
    {
        // Evaluated in mode 1 too, although its norm is then replaced: the next Correct needs the
        // residual vector and AlgebraicResidual needs its algebraic part.
        Real residual = SolverResidual();
        if (solver.newton.newtonResidualMode == 1) {
            // The norms of the two parts are added, not combined under one root: norms of 0.03 and
            // 0.01 with a factor of 2 give 0.02.
            residual = (solutionODE1.GetL2Norm() + solutionODE2.GetL2Norm()) / solver.conv.errorCoordinateFactor;
        }
        return residual;
    }

    void FillNorms(unsigned parts, tobrel::NewtonNorms& norms) override
    {
        const CSystemState& current = cData.currentState;
        const bool hasODE1 = solver.data.nODE1 > 0;
        // parts is a bit mask. Only the requested members are written and the others keep what the
        // caller had in them, so the loop pays just for the norms its current test needs.
        if (parts & tobrel::algebraicNorm) { norms.algebraicResidual = AlgebraicResidual(); }
        if (parts & tobrel::correctionNorms) {
            Real squaredCorrection, squaredPositions, none;
            // Two vectors are summed here; the empty third one only fills the parameters and its
            // result is unused.
            SquaredSums(solutionODE2.GetDataPointer(), solutionODE2.NumberOfItems(), current.ODE2Coords.GetDataPointer(),
                        current.ODE2Coords.NumberOfItems(), nullptr, 0, squaredCorrection, squaredPositions, none);
            // The first and second order parts are joined under one root: squares of 9 and 16 give
            // a correction of 5. Neither this value nor coordinateSize is divided by
            // errorCoordinateFactor, so their ratio is free of it.
            norms.correction = std::sqrt(squaredCorrection + (hasODE1 ? solutionODE1.GetL2NormSquared() : 0.));
            // The reference size is added outside the root. Coordinates that are all zero in the
            // undeformed state still get a length scale this way: with a reference norm of 2 the
            // size is 2, not 0.
            norms.coordinateSize = std::sqrt(squaredPositions + (hasODE1 ? current.ODE1Coords.GetL2NormSquared() : 0.)) + ReferenceSize();
        }
        if (parts & tobrel::divergenceNorms) {
            const ResizableVector& q = current.ODE2Coords;
            const ResizableVector& lambda = current.AECoords;
            // the judgement compares the squares of the coordinates and velocities with the limit and tests
            // the multipliers' for NaN: where sums in lanes show them surely below it (a NaN of the
            // multipliers is a NaN in any order), they stand for the sums in order, which only a
            // diverged iterate's report shows
            const bool isStatic = solver.IsStaticSolver();
            // The limit applies to squared norms: a setting of 1e20 stands for a norm of 1e10,
            // which is why DivergedWithFullNewton prints its root. First order coordinates take no
            // part in this test.
            const Real limit = maximumSolutionNorm;
            const Real squaredPositions = tobrel::SquaresInLanes(q.GetDataPointer(), q.NumberOfItems());
            if (tobrel::SquaresSurelyBelow(squaredPositions, q.NumberOfItems(), limit)) {
                const Real squaredMultipliers = tobrel::SquaresInLanes(lambda.GetDataPointer(), lambda.NumberOfItems());
                const ResizableVector& v = current.ODE2Coords_t;
                // Velocities are not read for a static solver. They count as 0, and the condition
                // below skips their test.
                const Real squaredVelocities = isStatic ? 0. : tobrel::SquaresInLanes(v.GetDataPointer(), v.NumberOfItems());
                if (!std::isnan(squaredMultipliers) && (isStatic || tobrel::SquaresSurelyBelow(squaredVelocities, v.NumberOfItems(), limit))) {
                    norms.squaredPositions = squaredPositions;
                    norms.squaredVelocities = squaredVelocities;
                    norms.squaredMultipliers = squaredMultipliers;
                    // Leaves the whole method, which is harmless only as long as the divergence
                    // norms are the last part. A part added below this block would be skipped for
                    // ordinary iterates.
                    return;
                }
            }
            // Reached when a quick test was not conclusive, which does not yet mean divergence:
            // sums close to the limit come here as well. The sums in order then replace the quick
            // ones, and the loop judges by them.
            if (isStatic) {
                Real none;
                SquaredSums(q.GetDataPointer(), q.NumberOfItems(), lambda.GetDataPointer(), lambda.NumberOfItems(), nullptr, 0,
                            norms.squaredPositions, norms.squaredMultipliers, none);
                norms.squaredVelocities = 0.;
            } else {
                const ResizableVector& v = current.ODE2Coords_t;
                SquaredSums(q.GetDataPointer(), q.NumberOfItems(), v.GetDataPointer(), v.NumberOfItems(), lambda.GetDataPointer(),
                            lambda.NumberOfItems(), norms.squaredPositions, norms.squaredVelocities, norms.squaredMultipliers);
            }
        }
    }

private:
    //! the solver's residual, and the squares of its algebraic part where the solver added them up
    Real SolverResidual()
    {
        // Cleared first, so that only a ComputeNewtonResidual which adds up the algebraic squares
        // itself can leave it set. With a solver that does not, the flag stays false and
        // AlgebraicResidual sums them from the residual vector.
        solver.algebraicSquaresKept = false;
        const Real residual = solver.ComputeNewtonResidual(system, settings);
        // The flag is copied because Correct withdraws this object's copy as soon as the residual
        // may be overwritten. The squares copied next to it have no meaning while the flag is
        // false.
        algebraicSquaresKept = solver.algebraicSquaresKept;
        algebraicSquares = solver.keptAlgebraicSquares;
        return residual;
    }

    //! the length scale of the correction test, taken where a solve first needs it (few do): the
    //! reference coordinates do not change during a solve
    Real ReferenceSize()
    {
        // A norm cannot be negative, so -1 marks the value as not computed. Each Newton call
        // builds a new SolverEquations, so the value lasts for one solve and a changed reference
        // configuration is picked up by the next.
        if (referenceSize < 0.) {
            const CSystemState& reference = cData.referenceState;
            referenceSize = std::sqrt(reference.ODE2Coords.GetL2NormSquared()
                                      + (solver.data.nODE1 > 0 ? reference.ODE1Coords.GetL2NormSquared() : 0.));
        }
        return referenceSize;
    }

    Real AlgebraicResidual() const
    {
        // Without algebraic equations there is nothing to add up or scale, and the result is 0.
        if (solver.data.nAE == 0) { return 0.; }
        const Real squares = algebraicSquaresKept ? algebraicSquares : residualAE.GetL2NormSquared();
        // Scaled like the residual of mode 1: squares of 4 and a factor of 2 give 1.
        return std::sqrt(squares) / solver.conv.errorCoordinateFactor;
    }

    CSolverBase& solver;
    CSystem& system;
    const SimulationSettings& settings;
    CData& cData;
    // These three are set up from the sizes and vectors found at construction, so the solver's
    // data must not be resized while the object lives.
    LinkedDataVector solutionODE2;
    LinkedDataVector solutionODE1;
    LinkedDataVector residualAE;
    bool ignoreRedundantEquations = false;
    Index redundantEquationsStart = 0;
    Real referenceSize = -1.; //!< not yet taken
    const Real maximumSolutionNorm; //!< the limit the loop judges divergence by
    bool algebraicSquaresKept = false; //!< algebraicSquares belongs to the residual of the last SolverResidual
    Real algebraicSquares = 0.;
};

//! the console texts of a solver's Newton, at the solver's verbosity
class SolverTrace final : public tobrel::NewtonTrace
{
public:
    SolverTrace(CSolverBase& solver_, CSystem& system_) : solver(solver_), system(system_) {}

    void Started(const tobrel::NewtonStart& start) override
    {
        // The level is tested before any text is built, here and in the other messages, because
        // turning whole vectors into text in every iteration would cost time even in a silent run.
        if (solver.IsVerboseCheck(2)) {
            solver.VerboseWrite(2, "Newton: initial residual = " + ToString(start.residual) + "; goals: relTol=" + ToString(solver.newton.relativeTolerance)
                                       + ", absTol=" + ToString(solver.newton.absoluteTolerance) + "\n");
        }
    }

    void IterationStarts(Index iteration) override
    {
        if (solver.IsVerboseCheck(3)) {
            solver.VerboseWrite(3, "  Newton: STEP " + std::to_string(iteration) + ":\n    systemResidual = " + ToString(solver.data.systemResidual)
                                       + "\n");
        }
    }

    void JacobianDue(bool requested, bool fullNewton, bool systemRequest) override
    {
        // Only shown with modified Newton, where a new jacobian is an event worth explaining; the
        // three flags tell who asked for it.
        if (solver.newton.useModifiedNewton && solver.IsVerboseCheck(2)) {
            solver.VerboseWrite(2, "  Update Jacobian ... (flags: jacUpdateReq=" + Flag01(requested) + ", fullNewtonReq=" + Flag01(fullNewton)
                                       + ", sigJacUpdate=" + Flag01(systemRequest) + "\n");
        }
    }

    void BeforeCorrection() override
    {
        if (solver.IsVerboseCheck(4)) { solver.VerboseWrite(4, "    JacInv = " + ToString(*solver.data.systemJacobian) + "\n"); }
    }

    void Corrected() override
    {
        if (solver.IsVerboseCheck(3)) {
            solver.VerboseWrite(3, "    newtonIncrement = " + ToString(solver.data.newtonSolution) + "\n    ... compute new residual\n");
        }
    }

    void ResidualComputed(Index iteration, Real residual, Real startResidual, Real lastResidual) override
    {
        if (solver.IsVerboseCheck(2)) {
            // The first ratio is the progress since the start, the second that of this iteration
            // alone: a start residual of 100, a last one of 10 and a present one of 1 print 0.01
            // and 0.1.
            solver.VerboseWrite(2, "    NEWTON STEP " + std::to_string(iteration) + ": residual = " + ToString(residual) + ": relTol = "
                                       + ToString(residual / startResidual) + ": contr. = " + ToString(residual / lastResidual) + "\n");
        }
        if (solver.IsVerboseCheck(3)) {
            const CSystemState& current = system.GetSystemData().GetCData().currentState;
            const bool isStatic = solver.IsStaticSolver();
            std::string text = "    Newton solU         = " + ToString(current.ODE2Coords) + "\n";
            if (!isStatic) {
                text += "    Newton solV         = " + ToString(current.ODE2Coords_t) + "\n";
                text += "    Newton solA         = " + ToString(current.ODE2Coords_tt) + "\n";
            }
            if (solver.data.nODE1 > 0) {
                text += "    Newton solODE1      = " + ToString(current.ODE1Coords) + "\n";
                if (!isStatic) { text += "    Newton solODE1_t    = " + ToString(current.ODE1Coords_t) + "\n"; }
            }
            text += "    Newton solData      = " + ToString(current.dataCoords) + "\n";
            text += "    Newton solLambda    = " + ToString(current.AECoords) + "\n";
            text += "    Newton RESIDUAL     = " + ToString(solver.data.systemResidual) + "\n";
            solver.VerboseWrite(3, text);
        }
    }

    void ContractivityFromFirstIterate(Real residual, Real startResidual) override
    {
        if (solver.IsVerboseCheck(2)) {
            solver.VerboseWrite(2, "    first iterate's residual " + ToString(residual)
                                       + " above the initial residual; contractivity measured from it, convergence from the initial residual = "
                                       + ToString(startResidual) + "\n");
        }
    }

    void Converged(tobrel::NewtonVerdict verdict, const tobrel::NewtonIterate& iterate) override
    {
        // Two verdicts have a text of their own. For others nothing is printed here, and Finished
        // still gives the relative error.
        if (!solver.IsVerboseCheck(2)) { return; }
        if (verdict == tobrel::NewtonVerdict::absoluteResidual) {
            solver.VerboseWrite(2, "  Newton convergence reached with absolute error = " + ToString(iterate.residual) + "\n");
        } else if (verdict == tobrel::NewtonVerdict::smallCorrection) {
            solver.VerboseWrite(2, "  Newton convergence reached with a correction of " + ToString(iterate.correction)
                                       + " against the coordinates' size " + ToString(iterate.coordinateSize) + "\n");
        }
    }

    void AlgebraicAboveGoal(const tobrel::NewtonIterate& iterate) override
    {
        if (solver.IsVerboseCheck(2)) {
            solver.VerboseWrite(2, "    algebraic equations: residual = " + ToString(iterate.algebraicResidual) + " above its goal "
                                       + ToString(iterate.algebraicGoal) + "; iterating on\n");
        }
    }

    void DivergedWithFullNewton(const tobrel::NewtonNorms& norms) override
    {
        if (solver.IsVerboseCheck(1)) { solver.VerboseWrite(1, "  solution did not converge with full Newton\n"); }
        if (solver.IsVerboseCheck(4)) {
            // Limit and norms are stored as squares, hence the roots. An iterate over the limit
            // fails the quick test in FillNorms, so the values shown are the sums in order.
            solver.VerboseWrite(4, "  Reasons for Newton divergence(maximum value=" + ToString(std::sqrt(solver.newton.maximumSolutionNorm))
                                       + "): \n    normU = " + ToString(std::sqrt(norms.squaredPositions)) + "\n    normV = "
                                       + ToString(std::sqrt(norms.squaredVelocities)) + "\n    normLambda = "
                                       + ToString(std::sqrt(norms.squaredMultipliers)) + "\n");
        }
    }

    void DivergedWithModifiedNewton() override
    {
        if (solver.IsVerboseCheck(2)) { solver.VerboseWrite(2, "    ... full Newton requested because of diverged solution\n"); }
    }

    void Contractivity(Real contractivity, Real lastResidual) override
    {
        if (solver.newton.useModifiedNewton && solver.IsVerboseCheck(3)) {
            solver.VerboseWrite(3, "    contractivity = " + ToString(contractivity) + "\n    last residual = " + ToString(lastResidual) + "\n");
        }
    }

    void FullNewtonAfterRestart() override
    {
        if (solver.IsVerboseCheck(2)) { solver.VerboseWrite(2, "    ... switch to full Newton due to repeated bad contractivity\n"); }
    }

    void Restarted(bool diverged) override
    {
        // A restart caused by divergence is left out because DivergedWithModifiedNewton has the
        // text for it.
        if (solver.IsVerboseCheck(2) && !diverged) {
            solver.VerboseWrite(2, "    ... Newton restarted due to bad contractivity, divergence or iterations count\n");
        }
    }

    void Finished(bool converged, Index iterations, Real residual, Real startResidual) override
    {
        if (converged) {
            if (solver.IsVerboseCheck(2)) {
                solver.VerboseWrite(2, "  Newton: converged after " + std::to_string(iterations) + " steps; relative error = "
                                           + ToString(residual / startResidual) + "\n");
            }
        } else if (solver.IsVerboseCheck(1)) {
            // A failure is written from level 1 on, success only from level 2. The place is given
            // by the load factor in a static solve and by the time otherwise.
            const std::string where = solver.IsStaticSolver() ? ", load factor = " + ToString(system.GetLoadFactor())
                                                              : ", time = " + ToString(solver.it.currentTime);
            solver.VerboseWrite(1, "  Newton (time/load step #" + std::to_string(solver.it.currentStepIndex) + "): convergence failed after "
                                       + std::to_string(iterations) + " iterations; relative error = " + ToString(residual / startResidual)
                                       + where + "\n");
        }
    }

private:
    CSolverBase& solver;
    CSystem& system;
};

} // namespace

tobrel::NewtonLoopSettings CSolverBase::NewtonLoopSettingsOfRun() const
{
    return tobrel::NewtonLoopSettingsFrom(newton, newton.modifiedNewtonJacUpdatePerStep);
}

// Called by Factorize before it returns false. It relies on it.newtonSteps holding the current
// iteration, which IterationStarts has set by then.
void CSolverBase::ReportSingularJacobian(CSystem& computationalSystem, Index causingRow)
{
    std::string text = "CSolverBase::Newton: System Jacobian seems to be singular / not invertible!\n";
    text += "  time/load step #" + std::to_string(it.currentStepIndex);
    if (IsStaticSolver()) { text += ", load factor = " + ToString(computationalSystem.GetLoadFactor()); }
    text += ", time = " + ToString(it.currentTime) + "\n";
    // A row number at or beyond the matrix size names no equation, so the text leaves it out,
    // while conv still receives the raw value.
    if (causingRow < data.systemJacobian->NumberOfRows()) {
        text += "  causing system equation number (coordinate number) = " + std::to_string(causingRow) + "\n";
    }
    conv.linearSolverFailed = true;
    conv.linearSolverCausingRow = causingRow;
    // The matrix of the first iteration belongs to the state the step starts from (the last solution,
    // or the predictor of a time step): a smaller step changes its load factor or step size, not the
    // coordinate held by nothing or the repeated constraint, so the system is singular and the run
    // ends with this one report. At a later iterate the iteration has wandered to a singular
    // configuration: the step fails like a Newton iteration that does not converge, and a smaller
    // step may pass it.
    singularAtStepStart = it.newtonSteps == 1;
    // With newtonSteps = 1 the error goes out through SysError whatever the verbosity. With
    // newtonSteps = 3 it is only console text from level 1 on, and the caller can tell the two
    // cases apart by singularAtStepStart.
    if (singularAtStepStart) {
        SysError(text);
        KeepReportedError();
    } else if (IsVerboseCheck(1)) {
        VerboseWrite(1, text + "  at Newton iteration " + std::to_string(it.newtonSteps) + ", away from the state the step started from\n");
    }
}

bool CSolverBase::Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    timer.StartTimer(timer.overhead);
    // Results of the previous solve are cleared so that a caller cannot mistake them for those of
    // this one; a causing row of -1 means none. jacobianUpdateRequested is not among them: the
    // request goes into the loop below with the value it had.
    conv.linearSolverFailed = false;
    conv.linearSolverCausingRow = -1;
    conv.newtonConverged = false;
    conv.newtonSolutionDiverged = false;
    // Taken once for the solve. The equations receive the limit from the same settings, so the
    // quick divergence test in FillNorms and the judgement of the loop cannot use different
    // values.
    const tobrel::NewtonLoopSettings loop = NewtonLoopSettingsOfRun();
    SolverEquations equations(*this, computationalSystem, simulationSettings, loop.maximumSolutionNorm);
    SolverTrace trace(*this, computationalSystem);
    it.newtonSteps = 0;
    timer.StopTimer(timer.overhead);
    // within the loop a phase that follows another at once starts at the reading that ended it
    struct HandOverScope {
        const CSolverTimer& timer;
        explicit HandOverScope(const CSolverTimer& timer_) : timer(timer_) { timer.SetHandOver(true); }
        // Running this in a destructor also ends the hand-over when an exception, for instance
        // from a user function, leaves the loop; timers started outside it then take their own
        // readings again.
        ~HandOverScope() { timer.SetHandOver(false); }
    } handOver(timer);
    const tobrel::NewtonOutcome outcome = tobrel::RunNewton(
        equations, loop, trace,
        {conv.residual, conv.lastResidual, conv.contractivity, conv.newtonSolutionDiverged, conv.jacobianUpdateRequested});
    // During the loop this held the number of the current iteration; now it becomes the count the
    // loop reports. The switches to full Newton are added to a total that Newton does not reset.
    it.newtonSteps = outcome.iterations;
    it.rejectedModifiedNewtonSteps += outcome.switchesToFullNewton;
    conv.newtonConverged = outcome.converged;
    return outcome.converged;
}
