// When a Newton iterate counts as converged: one judgement for every Newton of the
// solvers (the static solver, the implicit integrators, the older generalized-alpha
// integrator and the solver classes' phases).
//
// An iterate is accepted when it solves its equations as far as floating point lets
// these forces be solved:
// - its residual has come down by relativeTolerance from the residual the solve started
//   from (that reference never grows with a diverging iterate), or below
//   absoluteTolerance; or
// - the Newton correction that led to it is below relativeTolerance times the size of
//   the coordinates (their norm plus the norm of their reference values), and that
//   correction was solved with a jacobian of the state it corrected. With such a
//   jacobian the error left after the correction is of the order of its square; and
//   a correction at the round-off of the coordinates cannot improve the state. This
//   accepts the state whose residual has reached the round-off of stiff internal
//   forces, where a residual test relative to a small load can never be met. A
//   jacobian kept from another state (modified Newton) gives no such bound: there the
//   residual tests decide, and a stalled residual renews the jacobian.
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
    smallCorrection,    //!< correction <= relativeTolerance * coordinate size, with a current jacobian
};

inline bool IsConverged(NewtonVerdict verdict) { return verdict >= NewtonVerdict::relativeResidual; }

//! the goal of the algebraic equations of a solve: relativeTolerance times their residual at its
//! start, or absoluteTolerance where that is larger
Real AlgebraicGoal(Real startAlgebraicResidual, Real relativeTolerance, Real absoluteTolerance);

//! the verdict on an iterate; NaN anywhere is never converged
NewtonVerdict JudgeNewtonIterate(const NewtonIterate& iterate, Real relativeTolerance, Real absoluteTolerance);

//! the verdict's name for the solver's trace ("relative residual", ...)
const char* NewtonVerdictText(NewtonVerdict verdict);

} // namespace tobrel
