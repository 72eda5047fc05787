/*
 * Runs one Newton solve until an iterate is accepted, a jacobian fails, full Newton diverges or
 * the iteration limit is reached. RunNewton takes the start values, then in each iteration settles
 * which jacobian to use, corrects, refills the residual and judges the result. An iterate that is
 * not accepted goes on to the divergence test and to NewtonRenewalPolicy, whose request for a
 * jacobian takes effect in the next iteration. The policy is new for each solve, while the request
 * lives with the caller through NewtonProgress and so carries over from one solve to the next.
 */
#include "solvers/NewtonIteration.h"

#include "settings/SimulationSettings.h"

#include <cmath>

namespace tobrel {

NewtonLoopSettings NewtonLoopSettingsFrom(const NewtonSettings& newton, bool jacobianPerStep)
{
    NewtonLoopSettings loop;
    loop.relativeTolerance = newton.relativeTolerance;
    loop.absoluteTolerance = newton.absoluteTolerance;
    loop.useModifiedNewton = newton.useModifiedNewton;
    loop.modifiedNewtonContractivity = newton.modifiedNewtonContractivity;
    loop.maxIterations = newton.maxIterations;
    loop.maxModifiedNewtonIterations = newton.maxModifiedNewtonIterations;
    // With a slack of 0 both limits in AfterIterationCount coincide: the iteration that first asks
    // for a jacobian by count also switches to full Newton.
    loop.restartSlack = jacobianPerStep ? 0 : newton.maxModifiedNewtonRestartIterations;
    loop.maximumSolutionNorm = newton.maximumSolutionNorm;
    loop.adaptInitialResidual = newton.adaptInitialResidual;
    return loop;
}

// Blocks of eight items feed eight independent sums, which a compiler can vectorize without
// reordering floating-point additions. The rest goes to lane 0: for n = 19 the blocks cover x[0]
// to x[15], and x[16] to x[18] are added singly. n = 0 gives 0.
Real SquaresInLanes(const Real* x, Index n)
{
    Real s[8] = {0., 0., 0., 0., 0., 0., 0., 0.};
    Index i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; k++) { s[k] += x[i + k] * x[i + k]; }
    }
    for (; i < n; i++) { s[0] += x[i] * x[i]; }
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// Only a reference to the settings is kept, so they must outlive the policy. Without modified
// Newton it starts in full mode, both rules return at once and the count of switches stays 0.
NewtonRenewalPolicy::NewtonRenewalPolicy(const NewtonLoopSettings& settings_)
    : settings(settings_), fullNewton(!settings_.useModifiedNewton)
{
}

// With the default limits 8 and 7, iterations 9 to 15 each request a jacobian for the iteration
// after them, and iteration 16 switches to full Newton. The early return then keeps the switch
// from being counted twice.
void NewtonRenewalPolicy::AfterIterationCount(Index iteration, bool& jacobianRequest)
{
    if (fullNewton) { return; }
    if (iteration > settings.maxModifiedNewtonIterations) { jacobianRequest = true; }
    if (iteration > settings.restartSlack + settings.maxModifiedNewtonIterations) {
        fullNewton = true;
        switches += 1;
    }
}

// A NaN contractivity fails its comparisons, so it triggers nothing here unless the iterate is
// also reported as diverged.
bool NewtonRenewalPolicy::Watch(Index iteration, Real contractivity, bool diverged, bool stopped, bool& jacobianRequest)
{
    switchedAfterRestart = false;
    if (fullNewton || !settings.useModifiedNewton) { return false; }
    if (!(diverged || (contractivity > settings.modifiedNewtonContractivity && iteration > 2))) { return false; }
    jacobianRequest = true;
    // restarted stays set for the rest of the solve. The second trigger after it switches to full
    // Newton and restarts once more, after which the first return above applies: a solve restarts
    // at most twice.
    if (restarted) {
        fullNewton = true;
        switches += 1;
        switchedAfterRestart = true;
    }
    // A contractivity of 0.7 against a limit of 0.5 only renews the jacobian and goes on from the
    // current state; 2.5 also goes back to the start values.
    if (stopped || !(diverged || contractivity > 2. || fullNewton)) { return false; }
    restarted = true;
    return true;
}

// progress is passed by value but consists of references, so every write to it reaches the
// caller's variables at once.
NewtonOutcome RunNewton(NewtonEquations& equations, const NewtonLoopSettings& settings, NewtonTrace& trace, NewtonProgress progress)
{
    NewtonOutcome outcome;
    const NewtonStart start = equations.Start();
    trace.Started(start);
    const Real startResidual = start.residual;
    // The goal is fixed for the whole solve, restarts included. With tolerances 1e-8 and 1e-10, a
    // start of 1e3 gives 1e-8, and a start of 1e-3 gives 1e-10 because 1e-11 lies below the
    // absolute tolerance.
    const Real algebraicGoal = AlgebraicGoal(start.algebraicResidual, settings.relativeTolerance, settings.absoluteTolerance);
    outcome.startResidual = startResidual;
    // jacobianRequest is deliberately absent from these resets: a request left open by an earlier
    // solve must still be met in the first iteration.
    progress.residual = startResidual;
    progress.lastResidual = startResidual;
    progress.contractivity = 0.;
    progress.diverged = false;

    NewtonRenewalPolicy policy(settings);
    bool converged = false;
    // Iterations before a restart count towards the same limit, so restarts cannot prolong the
    // solve beyond maxIterations.
    while (!converged && !outcome.stopped && outcome.iterations < settings.maxIterations) {
        outcome.iterations += 1;
        const Index iteration = outcome.iterations;
        equations.IterationStarts(iteration);
        trace.IterationStarts(iteration);

        // ---- jacobian
        const bool systemRequest = equations.SystemRequestsJacobian();
        const bool newJacobian = progress.jacobianRequest || policy.FullNewton() || systemRequest;
        if (newJacobian) {
            trace.JacobianDue(progress.jacobianRequest, policy.FullNewton(), systemRequest);
            const bool factorized = equations.NewJacobian();
            outcome.jacobians += 1;
            progress.jacobianRequest = !factorized; // a failed factorization is none to keep
            if (!factorized) {
                outcome.linearSolverFailed = true;
                outcome.stopped = true;
                break;
            }
        } else if (!equations.KeptJacobian()) {
            // The request outlasts this solve, so the next one computes a new jacobian instead of
            // trying the kept one again.
            progress.jacobianRequest = true;
            outcome.linearSolverFailed = true;
            outcome.stopped = true;
            break;
        }

        // ---- correction and new residual
        trace.BeforeCorrection();
        equations.Correct();
        trace.Corrected();
        // Must be read before progress.residual is overwritten, as the stall test compares the
        // residuals on both sides of the correction.
        const Real previousResidual = progress.residual;
        const Real residual = equations.Residual();
        progress.residual = residual;
        trace.ResidualComputed(iteration, residual, startResidual, progress.lastResidual);

        // a first iterate whose residual grew sets the reference of the contractivity; the reference of
        // the relative test stays the residual the solve started from
        if (settings.adaptInitialResidual && residual > startResidual && iteration <= 1) {
            // For a start residual of 2 and a first iterate of 6, the first contractivity becomes
            // 6 / 6 = 1 instead of 3.
            progress.lastResidual = residual;
            trace.ContractivityFromFirstIterate(residual, startResidual);
        }

        // ---- convergence: the norms of the correction only where the judgement reads them
        NewtonNorms norms;
        equations.FillNorms(algebraicNorm, norms);
        NewtonIterate iterate;
        iterate.residual = residual;
        iterate.startResidual = startResidual;
        iterate.previousResidual = previousResidual;
        iterate.algebraicResidual = norms.algebraicResidual;
        iterate.algebraicGoal = algebraicGoal;
        iterate.correctionWithCurrentJacobian = newJacobian;
        // When this is skipped, correction and coordinateSize stay 0. That cannot pass for a small
        // correction, because JudgeNewtonIterate checks the same conditions before it reads them.
        if (JudgementReadsCorrection(iterate, settings.relativeTolerance, settings.absoluteTolerance)) {
            equations.FillNorms(correctionNorms, norms);
            iterate.correction = norms.correction;
            iterate.coordinateSize = norms.coordinateSize;
        }
        const NewtonVerdict verdict = JudgeNewtonIterate(iterate, settings.relativeTolerance, settings.absoluteTolerance);
        if (IsConverged(verdict)) {
            converged = true;
            trace.Converged(verdict, iterate);
            // Skips the divergence test and the policy, so an accepted iterate neither requests a
            // jacobian nor restarts; the loop condition then ends the solve.
            continue;
        }
        if (verdict == NewtonVerdict::algebraicAboveGoal) { trace.AlgebraicAboveGoal(iterate); }

        // ---- divergence
        equations.FillNorms(divergenceNorms, norms);
        progress.diverged = false;
        // The limit applies to squares: 1e38 is reached at a norm of 1e19. NaN fails both >= tests
        // and needs its own. The multipliers are tested for NaN only, so their size alone never
        // counts as divergence.
        const bool diverged = norms.squaredPositions >= settings.maximumSolutionNorm || norms.squaredVelocities >= settings.maximumSolutionNorm
                              || std::isnan(norms.squaredPositions) || std::isnan(norms.squaredVelocities)
                              || std::isnan(norms.squaredMultipliers);
        if (diverged) {
            // Full Newton has no stronger mode to fall back on, so divergence ends the solve.
            // Modified Newton passes the flag to Watch, which can restart it.
            if (policy.FullNewton()) {
                outcome.stopped = true;
                trace.DivergedWithFullNewton(norms);
            } else {
                progress.diverged = true;
                trace.DivergedWithModifiedNewton();
            }
        }

        // ---- modified Newton: renewal of the kept jacobian, restart, full Newton
        policy.AfterIterationCount(iteration, progress.jacobianRequest);
        // Must be formed before lastResidual moves on to this iterate, or the ratio would always
        // compare the residual with itself.
        progress.contractivity = residual / progress.lastResidual;
        trace.Contractivity(progress.contractivity, progress.lastResidual);
        progress.lastResidual = residual;
        const bool restart = policy.Watch(iteration, progress.contractivity, progress.diverged, outcome.stopped, progress.jacobianRequest);
        if (policy.SwitchedAfterRestart()) { trace.FullNewtonAfterRestart(); }
        if (restart) {
            progress.jacobianRequest = true;
            // Restart returns no norm, so the start residual is put back by hand; the next stall
            // test and contractivity then compare with the state the solve really resumes from.
            progress.residual = startResidual;
            progress.lastResidual = startResidual;
            equations.Restart();
            trace.Restarted(progress.diverged);
        }
    }
    outcome.converged = converged && !outcome.stopped;
    outcome.switchesToFullNewton = policy.SwitchesToFullNewton();
    trace.Finished(outcome.converged, outcome.iterations, progress.residual, startResidual);
    return outcome;
}

} // namespace tobrel
