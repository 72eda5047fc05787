// Implicit time integration of second-order systems with the generalized-alpha
// method (Chung and Hulbert) or the Newmark method; first-order coordinates
// follow the trapezoidal rule, and the Lagrange multipliers of the constraints
// are unknowns of the same nonlinear system. The Newton unknowns are q, y and
// the scaled multipliers h^2 beta lambda; v, a and y_t follow the Newmark and
// trapezoidal relations.
#pragma once

#include <cstdint>

#include "solvers/CSolverBase.h"

class CSolverImplicitSecondOrderTimeInt : public CSolverBase
{
public:
    Real newmarkBeta = 0.;
    Real newmarkGamma = 0.;
    Real alphaM = 0.;
    Real alphaF = 0.;
    Real spectralRadius = 0.;        //!< in use (1 in Newmark mode)
    Real factJacAlgorithmic = 0.;    //!< (1 - alphaF)/(1 - alphaM)
    bool scaleODE2Residual = false;  //!< ODE2 equations scaled by h^2 beta
    bool keepMassMatrix = false;     //!< every body has a constant mass matrix: built once per run (again after a body parameter change)
    bool massMatrixKept = false;     //!< systemMassMatrix holds the kept mass matrix
    std::uint64_t keptMassMatrixGeneration = 0; //!< CSystemData::GetCachedTermsGeneration when it was built
    bool massMatrixComputed = false; //!< systemMassMatrix holds a mass matrix computed since the initialization (not the factors of the initial accelerations)

    //! nodes whose rotation velocity coordinates are the body-frame angular velocity (Lie-group
    //! nodes): the global index of their first rotation coordinate. Their rotation vector is not
    //! advanced by q += dq but by composing the rotation of the step start with the increment.
    ArrayIndex lieGroupRotationIndices;
    ResizableVector lieGroupStart;      //!< rotation coordinates at the step start, 3 per Lie-group node
    ResizableVector lieGroupIncrements; //!< rotation increments of the running step (body frame), 3 per node

    CSolverImplicitSecondOrderTimeInt() = default;

    bool IsStaticSolver() const override { return false; }
    bool ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                        Index severity, Real suggestedStepSize) override;
    void IncreaseStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                          Real suggestedStepSize) override;
    std::string GetSolverName() const override { return "implicit second order time integration"; }

    //! integration parameters from timeIntegration.generalizedAlpha
    void PreInitializeSolverSpecific(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! parameter report
    void PostInitializeSolverSpecific(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! base initial conditions, then the initial accelerations
    void InitializeSolverInitialConditions(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! the initial accelerations again first where a parameter changed since they were computed
    //! and no step was taken, then the base step loop
    bool SolveSteps(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    void UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! r = [M a - f + C_q^T lambda; f1 - y_t; g]; the ODE2 part scaled by h^2 beta
    Real ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! predictor (initial) or corrector
    void ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings& simulationSettings, bool initial) override;
    void ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! aAlg += (1 - alphaF)/(1 - alphaM) a
    void UpdateAAlgorithmic(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;

protected:
    bool atInitialState = false;                      //!< initialized, and SolveSteps has not run since
    std::uint64_t initialAccelerationsGeneration = 0; //!< CSystemData::GetCachedTermsGeneration of the initial accelerations

    //! a = M^-1 f at the current state (with the constraints and, dense, their velocity term) if
    //! timeIntegration.generalizedAlpha.computeInitialAccelerations, else 0; lambda = 0; aAlg = a
    void ComputeInitialAccelerations(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! rotation coordinates of every Lie-group node = step start composed with its increment
    void ComposeLieGroupRotations(CSystem& computationalSystem);
    //! after a new mass matrix: marks it as kept for the run if every body has a constant one
    void KeepMassMatrix(const CSystem& computationalSystem, GeneralMatrix& massMatrix);
    //! computes the system mass matrix into systemMassMatrix and keeps it (KeepMassMatrix)
    void RefreshMassMatrix(CSystem& computationalSystem);
};
