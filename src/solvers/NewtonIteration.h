// The Newton iteration of the solvers, written once: the static solver, the implicit
// integrators and the older generalized-alpha integrator run their solves through
// RunNewton. A solver brings its equations (start values, residual, jacobian,
// correction) through NewtonEquations and its console texts through NewtonTrace;
// the loop brings the convergence judgement (NewtonConvergence.h), the divergence
// test and the policy of modified Newton (NewtonRenewalPolicy): when the kept
// jacobian is renewed, when the solve restarts from its start values and when it
// goes on as full Newton.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "solvers/NewtonConvergence.h"

class NewtonSettings;

namespace tobrel {

//! the numbers of one Newton solve, taken from the NewtonSettings of the running solver
struct NewtonLoopSettings
{
    Real relativeTolerance = 1e-8;
    Real absoluteTolerance = 1e-10;
    bool useModifiedNewton = false;
    Real modifiedNewtonContractivity = 0.5;
    Index maxIterations = 25;
    Index maxModifiedNewtonIterations = 8;
    //! modified Newton goes on as full Newton after maxModifiedNewtonIterations + this many iterations
    Index restartSlack = 7;
    //! bound of the squared norms of the coordinates and velocities
    Real maximumSolutionNorm = 1e38;
    //! a first iterate whose residual grew above the start residual sets the reference of the contractivity
    bool adaptInitialResidual = true;
};

//! the numbers of a solve from a solver's NewtonSettings; jacobianPerStep: its step loop renews the
//! jacobian at every step (modifiedNewtonJacUpdatePerStep), so modified Newton goes on as full Newton
//! right after maxModifiedNewtonIterations
NewtonLoopSettings NewtonLoopSettingsFrom(const NewtonSettings& newton, bool jacobianPerStep);

//! the residual norms a solve starts from
struct NewtonStart
{
    Real residual = 0.;          //!< the reference of the relative test (the solver's rules for tiny residuals applied)
    Real algebraicResidual = 0.; //!< the norm of the algebraic equations' part, from which their goal is taken
};

//! the norms at the current iterate that the judgement and the divergence test need
struct NewtonNorms
{
    Real algebraicResidual = 0.; //!< norm of the algebraic equations' part of the residual
    Real correction = 0.;        //!< norm of the ODE2 (position level) and ODE1 parts of the last correction
    Real coordinateSize = 0.;    //!< norm of those coordinates plus the norm of their reference values
    Real squaredPositions = 0.;  //!< squared norm of the ODE2 coordinates
    Real squaredVelocities = 0.; //!< squared norm of the ODE2 velocities (0 for a static solve)
    Real squaredMultipliers = 0.;//!< squared norm of the algebraic coordinates
};

//! the parts of NewtonNorms, for NewtonEquations::FillNorms
enum NewtonNormParts : unsigned {
    algebraicNorm = 1,   //!< algebraicResidual
    correctionNorms = 2, //!< correction and coordinateSize
    divergenceNorms = 4, //!< squaredPositions, squaredVelocities and squaredMultipliers
};

//! what a Newton solve needs of the solver whose equations it solves
class NewtonEquations
{
public:
    virtual ~NewtonEquations() = default;
    //! sets the start values of the solve (predictor, multipliers) and fills the residual
    virtual NewtonStart Start() = 0;
    //! the start values again after a restart, residual refilled (its norm is not used)
    virtual void Restart() = 0;
    //! true where the system asks for a new jacobian
    virtual bool SystemRequestsJacobian() = 0;
    //! a new jacobian at the current state, factorized; false after the solver has reported a singular matrix
    virtual bool NewJacobian() = 0;
    //! where no new jacobian is due: the kept one made ready for the correction (a jacobian handed back
    //! to the solver between its computations is factorized as it was set); false as NewJacobian
    virtual bool KeptJacobian() { return true; }
    //! solves for the correction with the factorized jacobian and the current residual, and applies it
    virtual void Correct() = 0;
    //! fills the residual at the current state; returns its norm
    virtual Real Residual() = 0;
    //! at least the parts of the norms asked for (NewtonNormParts) into norms, at the current state and
    //! correction: the loop asks for those its judgement reads (an iterate its residual accepts needs only
    //! the algebraic part)
    virtual void FillNorms(unsigned parts, NewtonNorms& norms) = 0;
    //! at the start of each iteration, counted from 1 (the solver's counters, the render window of a long step)
    virtual void IterationStarts(Index /*iteration*/) {}
};

//! the events of a Newton solve, for the solver's trace; every event does nothing by default
class NewtonTrace
{
public:
    virtual ~NewtonTrace() = default;
    virtual void Started(const NewtonStart& /*start*/) {}
    virtual void IterationStarts(Index /*iteration*/) {}
    //! before a new jacobian, with the reasons: an open request, full Newton, the system's signal
    virtual void JacobianDue(bool /*requested*/, bool /*fullNewton*/, bool /*systemRequest*/) {}
    //! before the correction is solved, with a jacobian new or kept
    virtual void BeforeCorrection() {}
    virtual void Corrected() {}
    //! after the new residual; lastResidual is the reference of the contractivity
    virtual void ResidualComputed(Index /*iteration*/, Real /*residual*/, Real /*startResidual*/, Real /*lastResidual*/) {}
    virtual void ContractivityFromFirstIterate(Real /*residual*/, Real /*startResidual*/) {}
    virtual void Converged(NewtonVerdict /*verdict*/, const NewtonIterate& /*iterate*/) {}
    virtual void AlgebraicAboveGoal(const NewtonIterate& /*iterate*/) {}
    virtual void DivergedWithFullNewton(const NewtonNorms& /*norms*/) {}
    virtual void DivergedWithModifiedNewton() {}
    virtual void Contractivity(Real /*contractivity*/, Real /*lastResidual*/) {}
    virtual void FullNewtonAfterRestart() {}
    virtual void Restarted(bool /*diverged*/) {}
    //! the end of the solve
    virtual void Finished(bool /*converged*/, Index /*iterations*/, Real /*residual*/, Real /*startResidual*/) {}
};

//! the state of modified Newton within one solve, and its rules for renewing the kept jacobian,
//! restarting from the start values and going on as full Newton
class NewtonRenewalPolicy
{
public:
    explicit NewtonRenewalPolicy(const NewtonLoopSettings& settings);
    //! the full-Newton mode: a jacobian in every iteration
    bool FullNewton() const { return fullNewton; }
    //! the rules by iteration count (from 1), after an iterate that was not accepted: past
    //! maxModifiedNewtonIterations a jacobian in every iteration, past restartSlack more full Newton
    void AfterIterationCount(Index iteration, bool& jacobianRequest);
    //! the contractivity watch of modified Newton, after the rules by count: a diverged iterate, or
    //! one that contracts worse than modifiedNewtonContractivity after the second, renews the
    //! jacobian; repeated after a restart it switches to full Newton; true where the solve is to
    //! restart from its start values (divergence, contractivity above 2, or the switch)
    bool Watch(Index iteration, Real contractivity, bool diverged, bool stopped, bool& jacobianRequest);
    //! true where the last Watch switched to full Newton after a restart (for the trace)
    bool SwitchedAfterRestart() const { return switchedAfterRestart; }
    //! the switches to full Newton, for the run's statistics
    Index SwitchesToFullNewton() const { return switches; }

private:
    const NewtonLoopSettings& settings;
    bool fullNewton;
    bool restarted = false;
    bool switchedAfterRestart = false;
    Index switches = 0;
};

//! the solver's own record of the running solve, written by the loop as it goes (a solver's Python
//! functions may read it during the solve)
struct NewtonProgress
{
    Real& residual;          //!< the residual of the last iterate (the start residual after a restart)
    Real& lastResidual;      //!< the reference of the contractivity
    Real& contractivity;     //!< residual / lastResidual of the last iterate
    bool& diverged;          //!< the last iterate of modified Newton diverged
    bool& jacobianRequest;   //!< a new jacobian is due; kept between solves, set and cleared here
};

//! what a Newton solve has done
struct NewtonOutcome
{
    bool converged = false;          //!< accepted, and nothing stopped the solve
    bool stopped = false;            //!< a singular matrix or divergence under full Newton ended the solve
    bool linearSolverFailed = false; //!< the factorization of a jacobian failed
    Index iterations = 0;
    Index jacobians = 0;
    Index switchesToFullNewton = 0;
    Real startResidual = 0.;
};

//! the sum of the squares of x[0] .. x[n - 1] in eight lanes: not the norm (AddSquares adds them in the
//! order of the items), a bound for the test of diverged coordinates
Real SquaresInLanes(const Real* x, Index n);

//! true if the squares of n items, added in the order of the items, sum to less than limit, judged by
//! their sum in another order (SquaresInLanes): both orders lie within (n + 1) eps of the exact sum of
//! terms >= 0, far inside the margin; false for a NaN or inf sum, or a sum too near the limit to tell
inline bool SquaresSurelyBelow(Real sumInLanes, Index n, Real limit)
{
    return sumInLanes * (1. + 1e-15 * (static_cast<Real>(n) + 1.)) < limit;
}

//! one Newton solve of the equations
NewtonOutcome RunNewton(NewtonEquations& equations, const NewtonLoopSettings& settings, NewtonTrace& trace, NewtonProgress progress);

} // namespace tobrel
