// The solver objects a script keeps between calls (Python classes
// MainSolverStatic, MainSolverImplicitSecondOrder, MainSolverExplicit). Each
// owns one computational solver, remembers the system sizes it was
// initialized for and checks them before it forwards an operation to the
// solver or to the system; the bindings add the conversions to Python values.
#pragma once

#include "foundation/SlimArray.h"
#include "solvers/CSolverExplicit.h"
#include "solvers/CSolverImplicitSecondOrderUserFunction.h"
#include "solvers/CSolverStatic.h"

#include <pybind11/pybind11.h>

#include <ostream>

class MainSystem;
class MainSolverBase;

//! what runs innermost on a thread: a phase of a solver object (solver, not ownFunction), one of the user
//! functions a solver object calls (solver, ownFunction), a solve without a solver object or nothing (null)
struct SolverActivity {
    const MainSolverBase* solver = nullptr;
    bool ownFunction = false;
};

class MainSolverBase
{
public:
    bool isInitialized = false;
    SlimArray<Index, 4> initializedSystemSizes{0, 0, 0, 0}; //!< nODE2, nODE1, nAE, nData at the last SetInitialized

    // ---- a call of the object in progress: while its loop or one of its phases runs (user functions
    //      of the solver and of the items may call back), whatever would re-initialize, re-size or
    //      restart the solver is refused, whatever system it names
    MainSystem* runningMainSystem = nullptr; //!< the system of the outermost call in progress, null between calls
    bool callRefusedDuringRun = false;       //!< a call was refused during the outermost call in progress

    typedef SolverActivity Activity;
    //! what runs innermost on this thread
    static inline thread_local Activity innermostActivity;
    //! makes {solver, ownFunction} the innermost activity for its lifetime (scopes nest)
    class ActivityScope
    {
        Activity outer;

    public:
        ActivityScope(const MainSolverBase* solver, bool ownFunction) : outer(innermostActivity)
        {
            innermostActivity = Activity{solver, ownFunction};
        }
        ActivityScope(const ActivityScope&) = delete;
        ActivityScope& operator=(const ActivityScope&) = delete;
        ~ActivityScope() { innermostActivity = outer; }
    };

    //! marks a call of the object on mainSystem in progress for its lifetime (scopes nest; the
    //! outermost one decides the running system and clears callRefusedDuringRun); the call is the
    //! innermost activity
    class RunScope
    {
        MainSolverBase& solver;
        MainSystem* outerSystem;
        ActivityScope activity;

    public:
        RunScope(MainSolverBase& runningSolver, MainSystem& mainSystem);
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        ~RunScope() { solver.runningMainSystem = outerSystem; }
    };
    //! true after a user error naming operation ("not allowed while the system is being solved")
    //! if a call of this object is in progress; false (nothing reported) otherwise
    bool RefuseWhileRunning(const std::string& operation);

    MainSolverBase() = default;
    MainSolverBase(const MainSolverBase&) = delete;
    MainSolverBase& operator=(const MainSolverBase&) = delete;
    virtual ~MainSolverBase() = default;

    //! the owned solver; the base class has none and throws
    virtual CSolverBase& GetCSolver();
    //! the owned solver; the base class returns a process-wide constructed solver that nothing modifies
    virtual const CSolverBase& GetCSolver() const;

    void SetTimer(const CSolverTimer& timer) { GetCSolver().timer = timer; }
    CSolverTimer& GetTimer() { return GetCSolver().timer; }
    void SetIt(const SolverIterationData& it) { GetCSolver().it = it; }
    SolverIterationData GetIt() const { return GetCSolver().it; }
    void SetConv(const SolverConvergenceData& conv) { GetCSolver().conv = conv; }
    SolverConvergenceData GetConv() const { return GetCSolver().conv; }
    void SetOutput(const SolverOutputData& output) { GetCSolver().output = output; }
    SolverOutputData GetOutput() const { return GetCSolver().output; }
    void SetNewton(const NewtonSettings& newton) { GetCSolver().newton = newton; }
    NewtonSettings GetNewton() const { return GetCSolver().newton; }

    //! numbers of ODE2, ODE1, AE and data coordinates recorded at the last initialization
    virtual void SetInitializedSystemSizes(const SlimArray<Index, 4>& sizes) { initializedSystemSizes = sizes; }
    virtual SlimArray<Index, 4> GetInitializedSystemSizes() const { return initializedSystemSizes; }

    //! reports (SysError) the first failing test: system consistent, solver initialized for
    //! its own sizes, its sizes equal to the system's, its work data built for this system and
    //! for its present assembly; true if all pass
    bool CheckInitialized(const MainSystem& mainSystem) const;
    //! initialized for the owned solver's sizes, else reported
    bool CheckSolverInitialized() const;
    //! flag set, sizes taken from the system
    void SetInitialized(const MainSystem& mainSystem);
    //! the system's CSystem after a passed CheckInitialized; nullptr (reported) otherwise
    CSystem* CheckedSystem(MainSystem& mainSystem) const;

    //! marks initialized, runs the solver's InitializeSolver; false clears the flag
    bool InitializeSolver(MainSystem& mainSystem, const SimulationSettings& simulationSettings);
    //! marks initialized, runs the solver's SolveSystem
    bool SolveSystem(MainSystem& mainSystem, const SimulationSettings& simulationSettings);
    //! result of a run of the outermost call; false (warned) if a call was refused during it
    bool EndOfRun(bool result);

    // ---- matrices and vectors of the owned solver
    ResizableMatrix GetSystemJacobian() const;
    ResizableMatrix GetSystemMassMatrix() const;
    //! copies matrix into the solver's jacobian (mass matrix) of size nODE2 + nODE1 + nAE; during a call of the
    //! object only from one of its own user functions and only of the running solve's size (the way such a
    //! function hands its matrix back), else refused and the run ends as a failure
    void SetSystemJacobian(const Matrix& matrix);
    void SetSystemMassMatrix(const Matrix& matrix);
    void SetSystemResidual(const Vector& residual);
    void ComputeMassMatrix(MainSystem& mainSystem, Real scalarFactor);
    void ComputeJacobianODE2RHS(MainSystem& mainSystem, Real scalarFactor);
    void ComputeJacobianODE2RHS_t(MainSystem& mainSystem, Real scalarFactor);
    void ComputeJacobianAE(MainSystem& mainSystem, Real scalarFactorODE2, Real scalarFactorODE2_t, bool velocityLevel);
    void ComputeODE2RHS(MainSystem& mainSystem);
    void ComputeODE1RHS(MainSystem& mainSystem);
    void ComputeAlgebraicEquations(MainSystem& mainSystem, bool velocityLevel);

    virtual void Print(std::ostream& os) const;

protected:
    //! nODE2 + nODE1 + nAE of the recorded sizes
    Index InitializedSystemSize() const;
    //! nODE2 + nODE1 + nAE of the owned solver's data (the running solve's size)
    Index SolverSystemSize() const;
    //! size check of SetSystemJacobian and SetSystemMassMatrix, then the copy into target
    void SetSystemMatrix(GeneralMatrix& target, const Matrix& matrix, const char* name);
    //! the lines isInitialized and initializedSystemSizes
    void PrintInitialization(std::ostream& os) const;
};

class MainSolverStatic : public MainSolverBase
{
public:
    CSolverStatic cSolver;
    CSolverBase& GetCSolver() override { return cSolver; }
    const CSolverBase& GetCSolver() const override { return cSolver; }
    void Print(std::ostream& os) const override;
};

class MainSolverImplicitSecondOrder : public MainSolverBase
{
public:
    CSolverImplicitSecondOrderTimeIntUserFunction cSolver;
    //! the Python object of the system handed to the user functions, kept alive while they are stored
    pybind11::object userFunctionMainSystem;

    CSolverBase& GetCSolver() override { return cSolver; }
    const CSolverBase& GetCSolver() const override { return cSolver; }
    CSolverImplicitSecondOrderTimeIntUserFunction& GetCSolverImplicitSecondOrder() { return cSolver; }
    const CSolverImplicitSecondOrderTimeIntUserFunction& GetCSolverImplicitSecondOrder() const { return cSolver; }
    void Print(std::ostream& os) const override;
};

class MainSolverExplicit : public MainSolverBase
{
public:
    CSolverExplicitTimeInt cSolver;
    CSolverBase& GetCSolver() override { return cSolver; }
    const CSolverBase& GetCSolver() const override { return cSolver; }
    void Print(std::ostream& os) const override;
};
