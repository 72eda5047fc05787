// When a Newton iterate counts as converged: one judgement for every Newton of the
// solvers (the static solver, the implicit integrators, the older generalized-alpha
// integrator and the solver classes' phases).
//
// An iterate is accepted when it solves its equations as far as floating point lets
// these forces be solved:
// - its residual has come down by relativeTolerance from the residual the solve started
//   from (that reference never grows with a diverging iterate), or below
//   absoluteTolerance; or
// - its residual has stopped decreasing (it is more than half the residual before the
//   correction), the Newton correction that led to it is below relativeTolerance times
//   the size of the coordinates (their norm plus the norm of their reference values),
//   and that correction was solved with a jacobian of the state it corrected. This is
//   the state whose residual has reached the round-off of its forces (of stiff internal
//   forces, say, where a residual test relative to a small load can never be met): a
//   correction at the round-off of the coordinates cannot improve it. While the
//   residual still decreases, the residual tests decide: a correction that is small
//   because the step is small, or whose jacobian is inexact (the iteration then
//   contracts only linearly, and the error left is not bounded by the correction in
//   the velocities of a time step), is no proof of a solved state. A jacobian kept from
//   another state (modified Newton) gives no bound either: there the residual tests
//   decide, and a stalled residual renews the jacobian.
// The algebraic equations (constraints) have a goal of their own, which must be met
// in every case: a constraint error is a length or a velocity, not a force, and beside
// large forces a relative decrease of the whole residual would accept it far from
// satisfied. The Lagrange multipliers are not judged by their correction: the
// equations are linear in them, and near the solution a correction of small
// multipliers is round-off against the forces they balance.
#pragma once

#include "foundation/BasicDefinitions.h"

namespace tobrel {

//! what one Newton iterate has reached, in the norms the solver computes
struct NewtonIterate
{
    Real residual = 0.;          //!< norm of the residual at the iterate
    Real startResidual = 0.;     //!< norm of the residual the solve started from: the reference of the relative test
    Real previousResidual = 0.;  //!< norm of the residual before the correction that led to the iterate
    Real algebraicResidual = 0.; //!< norm of the algebraic equations' part of the residual
    Real algebraicGoal = 0.;     //!< what that part must have come down to
    Real correction = 0.;        //!< norm of the ODE2 (position level) and ODE1 parts of the correction that led to the iterate
    Real coordinateSize = 0.;    //!< norm of those coordinates at the iterate plus the norm of their reference values
    bool correctionWithCurrentJacobian = false; //!< the correction was solved with a jacobian of the state it corrected
};

enum class NewtonVerdict {
    iterate,            //!< not converged
    algebraicAboveGoal, //!< converged but for the algebraic equations, which are above their goal
    relativeResidual,   //!< residual <= relativeTolerance * start residual
    absoluteResidual,   //!< residual <= absoluteTolerance
    smallCorrection,    //!< residual stalled, correction <= relativeTolerance * coordinate size, with a current jacobian
};

//! a residual above this share of the one before has stopped decreasing: quadratic or fast linear
//! convergence reduces it far more per iteration, a residual at its round-off goes up and down by chance
constexpr Real newtonStalledResidualRatio = 0.5;

inline bool IsConverged(NewtonVerdict verdict) { return verdict >= NewtonVerdict::relativeResidual; }

//! the goal of the algebraic equations of a solve: relativeTolerance times their residual at its
//! start (at most relativeTolerance itself), or absoluteTolerance where that is larger
Real AlgebraicGoal(Real startAlgebraicResidual, Real relativeTolerance, Real absoluteTolerance);

//! true where the verdict on iterate reads its correction and coordinateSize: its residual tests do not
//! accept it, its residual has stalled and its correction was solved with a current jacobian
bool JudgementReadsCorrection(const NewtonIterate& iterate, Real relativeTolerance, Real absoluteTolerance);

//! the verdict on an iterate; NaN anywhere is never converged
NewtonVerdict JudgeNewtonIterate(const NewtonIterate& iterate, Real relativeTolerance, Real absoluteTolerance);

//! the verdict's name for the solver's trace ("relative residual", ...)
const char* NewtonVerdictText(NewtonVerdict verdict);

} // namespace tobrel
