#include "solvers/NewtonConvergence.h"

#include <algorithm>

namespace tobrel {

Real AlgebraicGoal(Real startAlgebraicResidual, Real relativeTolerance, Real absoluteTolerance)
{
    // relative to where the solve started, but never looser than relativeTolerance in the equations' own
    // units: a start far off the constraints (an Euler parameter set to 2^31) must not accept their
    // error at a large share of that start
    return std::max(relativeTolerance * std::min(startAlgebraicResidual, 1.), absoluteTolerance);
}

namespace {
bool ResidualAccepts(const NewtonIterate& iterate, Real relativeTolerance, Real absoluteTolerance, NewtonVerdict& verdict)
{
    if (iterate.residual <= relativeTolerance * iterate.startResidual) {
        verdict = NewtonVerdict::relativeResidual;
    } else if (iterate.residual <= absoluteTolerance) {
        verdict = NewtonVerdict::absoluteResidual;
    } else {
        return false;
    }
    return true;
}

bool StalledWithCurrentJacobian(const NewtonIterate& iterate)
{
    return iterate.correctionWithCurrentJacobian && iterate.residual > newtonStalledResidualRatio * iterate.previousResidual;
}
} // namespace

bool JudgementReadsCorrection(const NewtonIterate& iterate, Real relativeTolerance, Real absoluteTolerance)
{
    NewtonVerdict verdict = NewtonVerdict::iterate;
    return !ResidualAccepts(iterate, relativeTolerance, absoluteTolerance, verdict) && StalledWithCurrentJacobian(iterate);
}

NewtonVerdict JudgeNewtonIterate(const NewtonIterate& iterate, Real relativeTolerance, Real absoluteTolerance)
{
    // written so that a NaN in any norm fails every comparison
    NewtonVerdict verdict = NewtonVerdict::iterate;
    if (!ResidualAccepts(iterate, relativeTolerance, absoluteTolerance, verdict) && StalledWithCurrentJacobian(iterate)
        && iterate.correction <= relativeTolerance * iterate.coordinateSize) {
        verdict = NewtonVerdict::smallCorrection;
    }
    if (verdict != NewtonVerdict::iterate && !(iterate.algebraicResidual <= iterate.algebraicGoal)) {
        verdict = NewtonVerdict::algebraicAboveGoal;
    }
    return verdict;
}

const char* NewtonVerdictText(NewtonVerdict verdict)
{
    switch (verdict) {
    case NewtonVerdict::iterate: return "not converged";
    case NewtonVerdict::algebraicAboveGoal: return "algebraic equations above their goal";
    case NewtonVerdict::relativeResidual: return "relative residual";
    case NewtonVerdict::absoluteResidual: return "absolute residual";
    case NewtonVerdict::smallCorrection: return "small correction";
    }
    return "";
}

} // namespace tobrel
