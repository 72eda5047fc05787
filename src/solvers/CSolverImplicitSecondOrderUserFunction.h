// The implicit second-order integrator with nine of its operations open to
// replacement by functions (from Python: the callables that a script stores
// through MainSolverImplicitSecondOrder). A replaced operation does only what
// its function does; an empty function leaves the standard operation.
#pragma once

#include "solvers/CSolverImplicitSecondOrder.h"

#include <functional>

class MainSolverImplicitSecondOrder;
class MainSystem;

class CSolverImplicitSecondOrderTimeIntUserFunction : public CSolverImplicitSecondOrderTimeInt
{
public:
    typedef std::function<bool(MainSolverImplicitSecondOrder&, MainSystem&, const SimulationSettings&)> BoolFunction;
    typedef std::function<bool(MainSolverImplicitSecondOrder&, MainSystem&, const SimulationSettings&, bool)> UpdateFunction;
    typedef std::function<Real(MainSolverImplicitSecondOrder&, MainSystem&, const SimulationSettings&)> RealFunction;

    BoolFunction userFunctionUpdateCurrentTime;
    BoolFunction userFunctionInitializeStep;
    BoolFunction userFunctionFinishStep;
    BoolFunction userFunctionDiscontinuousIteration;
    BoolFunction userFunctionNewton;
    UpdateFunction userFunctionComputeNewtonUpdate;
    RealFunction userFunctionComputeNewtonResidual;
    BoolFunction userFunctionComputeNewtonJacobian;
    RealFunction userFunctionPostNewton;
    MainSolverImplicitSecondOrder* mainSolver = nullptr; //!< handed to the functions; not owned
    MainSystem* mainSystem = nullptr;                    //!< handed to the functions outside a call of the owning solver; not owned

    CSolverImplicitSecondOrderTimeIntUserFunction() = default;

    // every setter stores both back references (for all nine functions), then the function
    virtual void SetUserFunctionUpdateCurrentTime(MainSolverImplicitSecondOrder& solver, MainSystem& system, const BoolFunction& f);
    virtual void SetUserFunctionInitializeStep(MainSolverImplicitSecondOrder& solver, MainSystem& system, const BoolFunction& f);
    virtual void SetUserFunctionFinishStep(MainSolverImplicitSecondOrder& solver, MainSystem& system, const BoolFunction& f);
    virtual void SetUserFunctionDiscontinuousIteration(MainSolverImplicitSecondOrder& solver, MainSystem& system, const BoolFunction& f);
    virtual void SetUserFunctionNewton(MainSolverImplicitSecondOrder& solver, MainSystem& system, const BoolFunction& f);
    virtual void SetUserFunctionComputeNewtonUpdate(MainSolverImplicitSecondOrder& solver, MainSystem& system, const UpdateFunction& f);
    virtual void SetUserFunctionComputeNewtonResidual(MainSolverImplicitSecondOrder& solver, MainSystem& system, const RealFunction& f);
    virtual void SetUserFunctionComputeNewtonJacobian(MainSolverImplicitSecondOrder& solver, MainSystem& system, const BoolFunction& f);
    virtual void SetUserFunctionPostNewton(MainSolverImplicitSecondOrder& solver, MainSystem& system, const RealFunction& f);

    void UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    void InitializeStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    void FinishStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    bool DiscontinuousIteration(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    bool Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    Real ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    void ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings& simulationSettings, bool initial) override;
    void ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;
    Real PostNewton(CSystem& computationalSystem, const SimulationSettings& simulationSettings) override;

private:
    //! the system handed to the functions: the one of the solver object's call in progress (the
    //! system being solved), else the one stored by the setters
    MainSystem& FunctionSystem() const;
    void SetBackReferences(MainSolverImplicitSecondOrder& solver, MainSystem& system)
    {
        mainSolver = &solver;
        mainSystem = &system;
    }
};
