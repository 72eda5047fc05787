// Static equilibrium with load stepping. The pseudo-time runs from
// staticSolver.loadStepStart over staticSolver.loadStepDuration; every load
// step is one step of the step loop with one Newton solve, and the loads that
// take part in load stepping are scaled by the load factor (linear or
// geometric series). An optional mass-proportional stabilizer, which fades
// out towards the end of the load stepping, helps badly conditioned problems.
#pragma once

#include "solvers/CSolverBase.h"

class CSolverStatic : public CSolverBase
{
public:
    Real loadStepGeometricFactor = 0.; //!< ratio of two successive load increments in geometric mode

    CSolverStatic() = default;

    bool IsStaticSolver() const override { return true; }
    bool ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                        Index severity, Real suggestedStepSize) override;
    void IncreaseStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                          Real suggestedStepSize) override;
    //! (t - t0) / loadStepDuration
    Real ComputeLoadFactor(const SimulationSettings& simulationSettings) const override;
    std::string GetSolverName() const override { return "nonlinear static solver"; }

    void PostInitializeSolverSpecific(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! the loads (changed since, or not) solved again from the solution reached: one load step to the
    //! full load (reduced where it fails), the files go on with the rows of that step
    bool SolveAgainFromEnd(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    void UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! r = f(q) + C_q^T lambda - (1 - s^2) sigma M (q - q_s) in the ODE2 part, g(q) in the AE part
    Real ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! q -= dq, lambda -= dlambda (no predictor)
    void ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings& simulationSettings, bool initial) override;
    void ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    //! multipliers of the first load step that are all zero start from the least-squares multipliers
    //! of the forces, C_q^T lambda = -f: without them a mechanism held by its joints has a singular
    //! first jacobian (the stiffness of the reaction forces is zero at lambda = 0)
    void StartNewtonMultipliers(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;

private:
    bool fullLoadInOneStep = false; //!< a solve again from the solution: its first load step goes to the full load
    bool fullLoadStepTaken = false; //!< that step has been tried (a retry has the reduced step size)
    //! the mass matrix M into data.systemMassMatrix; returns the stabilizer factor -(1 - s^2) sigma
    Real ComputeStabilizerMassMatrix(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
};
