// The computational system that a script assembles and the solvers drive: its
// system data, the post-processing record shared with the renderer, the load
// factor of static load stepping, the system-level Python user functions and
// the consistency flag. A system container creates each CSystem together with
// its MainSystem and owns both.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "system/CSystemData.h"
#include "system/PostProcessData.h"
#include "foundation/SpinLock.h"

#include <array>
#include <atomic>
#include <functional>
#include "foundation/Vector.h"

class MainSystem;

//! called by the solvers before each step with the MainSystem and the time; false stops the solver
typedef std::function<bool(const MainSystem&, Real)> PreStepUserFunction;
//! called by the solvers after each Newton solve with the MainSystem and the time;
//! returns an error and a recommended step size
typedef std::function<std::array<Real, 2>(const MainSystem&, Real)> PostNewtonUserFunction;

class TemporaryComputationData;
class GeneralMatrix;
class NumericalDifferentiationSettings;
class NewtonSettings;

class CSystem
{
protected:
    CSystemData cSystemData;
    PostProcessData postProcessData;          //!< hand-over record for the renderer
    Real loadFactor = 1.;                     //!< factor applied to every load without a user function
    bool solverSignalJacobianUpdate = false;  //!< request for a new jacobian in the next Newton iteration
    MainSystem* userFunctionMainSystem = nullptr; //!< stored when a system user function is set; not owned
    PreStepUserFunction preStepUserFunction;
    PostNewtonUserFunction postNewtonUserFunction;
    bool systemIsConsistent = false;          //!< result of the last assembly
    std::string changeNeedingAssembly;        //!< the first parameter change since the last assembly that needs a new one
    bool itemsAssembled = false;              //!< every item has its coordinates from the last (successful) assembly
    Index solveDepth = 0;                     //!< solver operations running on this system (nested: a user function calls a solver phase)
    //! the lock under which the render side reads the items, their coordinate numbers and the visualization
    //! state (the build lock of the system's visualization); null for a system without one. Not owned.
    tobrel::LockFlag* itemsLock = nullptr;
    //! the four lists of one object while they are built (ODE2, ODE1, AE, data); kept, so that a
    //! rebuild in a post-Newton step allocates nothing once sized
    ArrayIndex ltgScratch[4];

    //! holds itemsLock (if there is one) for its lifetime: the assembly steps rewrite what a render pass reads
    class ItemsLockGuard
    {
        tobrel::LockFlag* flag;

    public:
        explicit ItemsLockGuard(tobrel::LockFlag* lockFlag) : flag(lockFlag)
        {
            if (flag) { tobrel::TakeLock(*flag); }
        }
        ~ItemsLockGuard()
        {
            if (flag) { tobrel::ReleaseLock(*flag); }
        }
        ItemsLockGuard(const ItemsLockGuard&) = delete;
        ItemsLockGuard& operator=(const ItemsLockGuard&) = delete;
    };

public:
    //! empty system data, post-processing data reset, load factor 1, no user functions
    CSystem();
    CSystem(const CSystem&) = delete;
    CSystem& operator=(const CSystem&) = delete;
    virtual ~CSystem() = default;

    CSystemData& GetSystemData() { return cSystemData; }
    const CSystemData& GetSystemData() const { return cSystemData; }
    PostProcessData& GetPostProcessData() { return postProcessData; }
    const PostProcessData& GetPostProcessData() const { return postProcessData; }

    Real GetLoadFactor() const { return loadFactor; }
    void SetLoadFactor(Real factor) { loadFactor = factor; }
    bool GetSolverSignalJacobianUpdate() const { return solverSignalJacobianUpdate; }
    void SetSolverSignalJacobianUpdate(bool flag) { solverSignalJacobianUpdate = flag; }

    // ---- solving in progress: while a solver works on the system, a user function (or a key-press
    //      function, a dialog, preStepPyExecute) may not reset it, solve it again, assemble it or
    //      add or modify its items; reads, outputs and parameter setters stay allowed. The state is
    //      the system's own: a run of another system, or a solve of another system inside a run of
    //      this one, leaves what may be done with it unchanged
    bool IsBeingSolved() const { return solveDepth > 0; }
    //! marks the system as being solved for its lifetime (scopes nest: a solve of another system from a
    //! user function of this one, whose functions reach this system again, keeps it marked)
    class SolveScope
    {
        CSystem& system;

    public:
        explicit SolveScope(CSystem& solvedSystem) : system(solvedSystem) { system.solveDepth++; }
        SolveScope(const SolveScope&) = delete;
        SolveScope& operator=(const SolveScope&) = delete;
        ~SolveScope() { system.solveDepth--; }
    };
    //! true after a user error naming operation if system is being solved; false (nothing reported) otherwise
    static bool RefuseWhileBeingSolved(const CSystem* system, const std::string& operation);
    //! true while a drawing function of the system runs: the render pass over its items waits for it
    bool IsBeingDrawn() const { return postProcessData.OwnDrawingFunctionsRunning(); }
    //! true after a user error naming operation if system is being drawn; false (nothing reported) otherwise.
    //! The assembly renumbers the items whose list the waiting render pass took before the drawing function
    static bool RefuseWhileBeingDrawn(const CSystem* system, const std::string& operation);
    //! true after a user error naming operation while a drawing function runs (the render window
    //! waits for it): resetting or solving systems, adding systems, starting, stopping, attaching or
    //! serving the renderer and saving images would wait for the drawing or pull its data away
    static bool RefuseWhileDrawing(const std::string& operation);

    bool IsSystemConsistent() const { return systemIsConsistent; }
    //! true if a node's number of coordinates changed since the assembly (the states no longer match
    //! the nodes); message then says which node
    bool NodeCountsChangedSinceAssembly(std::string& message) const;
    //! false before the first successful assembly, after an add and after a failed assembly: the
    //! state vectors then do not cover every item, and outputs are refused
    bool AreItemsAssembled() const { return itemsAssembled; }
    void SetItemsAssembled(bool flag) { itemsAssembled = flag; }
    //! property setter: also writes cData.isConsistent; false also clears postProcessDataReady
    void SetSystemIsConsistent(bool flag);
    //! a parameter change that needs a new assembly (what: "parameter 'key' of node 3, set by ..."): the system is
    //! marked as inconsistent, and the solves' refusal names the first such change until the next assembly
    void NoteChangeNeedingAssembly(const std::string& what);
    //! the first change noted since the last assembly, or empty
    const std::string& ChangeNeedingAssembly() const { return changeNeedingAssembly; }

    // ---- system user functions
    //! user-function MainSystem becomes null, both functions empty
    void ResetUserFunctions();
    MainSystem* GetUserFunctionMainSystem() const { return userFunctionMainSystem; }
    void SetUserFunctionMainSystem(MainSystem* mainSystem) { userFunctionMainSystem = mainSystem; }
    const PreStepUserFunction& GetPreStepUserFunction() const { return preStepUserFunction; }
    void SetPreStepUserFunction(const PreStepUserFunction& function) { preStepUserFunction = function; }
    const PostNewtonUserFunction& GetPostNewtonUserFunction() const { return postNewtonUserFunction; }
    void SetPostNewtonUserFunction(const PostNewtonUserFunction& function) { postNewtonUserFunction = function; }

    //! links the lock of the render side's reads (set by the system container that creates the system)
    void SetItemsLock(tobrel::LockFlag* lockFlag) { itemsLock = lockFlag; }

    // ---- assembly: each step below takes itemsLock while it rewrites the items' coordinate numbers,
    //      the object lists and the states, so that a render pass never reads them half-written; no
    //      function of the script runs under it (the integrity check, which may, runs outside it)
    //! integrity check, then numbering, local-to-global lists and initial state; the result is
    //! stored in systemIsConsistent (also cData.isConsistent and postProcessDataReady). The
    //! consistency flags are cleared first, so a step that throws leaves the system inconsistent.
    bool Assemble(const MainSystem& mainSystem);
    //! numbers the ODE2, ODE1, AE and data coordinates of the nodes in node order, then the
    //! equations of the constraints (AE space) in object order
    void AssembleCoordinates();
    //! local-to-global lists of all objects, then PreComputeItemLists
    void AssembleLTGLists();
    //! fills the four lists (emptied first) of object objectNumber
    void AssembleObjectLTGLists(Index objectNumber, ArrayIndex& ltgODE2, ArrayIndex& ltgODE1,
                                ArrayIndex& ltgAE, ArrayIndex& ltgData);
    //! builds the four lists of object objectNumber again (a connector moved to other elements in a
    //! post-Newton step); allocates nothing while the lists keep their lengths
    void RebuildObjectLTGLists(Index objectNumber);
    //! the eight object lists of the evaluation loops; false if an object fits none of them (reported)
    bool PreComputeItemLists();
    //! initial and reference states from the nodes; current and visualization state = initial state
    void AssembleInitializeSystemCoordinates(const MainSystem& mainSystem);
    //! AssembleCoordinates and AssembleLTGLists for a caller that holds itemsLock
    void AssembleCoordinatesUnlocked();
    //! false if PreComputeItemLists reported an object it cannot place
    bool AssembleLTGListsUnlocked();

    //! reports every problem of the model through PyError/PyWarning; true if it may be assembled
    bool CheckSystemIntegrity(const MainSystem& mainSystem) const;

    // ---- constants of a solver run
    //! collects the objects with a constant linear left-hand side into temp.linearODE2Terms
    //! (see LinearODE2Terms); the residuals and ODE2 jacobians with temp then use them
    void PrepareLinearODE2Terms(TemporaryComputationData& temp);
    //! a prepared temp.linearODE2Terms that was built from another system or from outdated items
    //! (assembled again, reset, a body's parameters changed) is collected again from this system
    //! and a new jacobian is requested; on a system that is not assembled it is dropped. Nothing
    //! happens (and nothing is allocated) while the record is current.
    void RefreshLinearODE2Terms(TemporaryComputationData& temp);
    //! evaluates the left-hand sides of the collected objects once on the current state, so that
    //! their work data show it as after an evaluation of every object (end of a run)
    void EvaluateCollectedODE2LHS(TemporaryComputationData& temp);
    //! true if every body with ODE2 coordinates reports a constant mass matrix
    bool HasConstantMassMatrix() const;

    // ---- residuals and loads, evaluated on the current state; vectors are
    //      overwritten (the caller sizes them), matrices are added into
    void ComputeMassMatrix(TemporaryComputationData& temp, GeneralMatrix& massMatrix);
    void ComputeSystemODE2RHS(TemporaryComputationData& temp, Vector& systemODE2Rhs);
    void ComputeODE2Loads(TemporaryComputationData& temp, Vector& systemODE2Rhs);
    void ComputeSystemODE1RHS(TemporaryComputationData& temp, Vector& systemODE1Rhs);
    void ComputeODE1Loads(TemporaryComputationData& temp, Vector& systemODE1Rhs);
    //! constraintsEvaluated: the caller evaluated the constraints at the current state just before
    //! (EvaluateConstraints, ComputeODE2ProjectedReactionForces) and has changed no state or item since: the
    //! position-level equations come from temp.constraintEvaluations without the comparison of the state
    void ComputeAlgebraicEquations(TemporaryComputationData& temp, Vector& algebraicEquations, bool velocityLevel = false,
                                   bool constraintsEvaluated = false);
    Real PostNewtonStep(TemporaryComputationData& temp, Real& recommendedStepSize);
    //! the switching states (contacts open or closed, current elements of sliding joints) of the current
    //! configuration, whatever the data coordinates were started with: the post-Newton steps of the
    //! connectors, repeated until no state changes (at most a few passes); called before a run's first step
    void InitializeDiscontinuousStates(TemporaryComputationData& temp);
    //! the post-Newton steps of the connectors (only those whose step follows the configuration, if asked)
    Real ConnectorPostNewtonSteps(TemporaryComputationData& temp, Real& recommendedStepSize, bool onlyStatesOfConfiguration);

    // ---- jacobians and reaction forces
    void NumericalJacobianODE2RHS(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor = 1.);
    void NumericalJacobianODE2RHS_t(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor = 1.);
    void NumericalJacobianODE1RHS(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor = 1.);
    void ComputeObjectJacobianAE(Index objectNumber, TemporaryComputationData& temp, bool& objectUsesVelocityLevel, bool& flagAE_ODE2filled, bool& flagAE_ODE2_tFilled, bool& flagAE_ODE1filled, bool& flagAE_AEfilled);
    //! AE rows, their transposed blocks (reaction forces) and the AE_AE block; with factorReactionForces != 0 also
    //! factorReactionForces * d(C_q^T lambda)/dq (see JacobianODE2ReactionForces)
    void JacobianAE(TemporaryComputationData& temp, const NewtonSettings& newton, GeneralMatrix& jacobian, Real factorAE_ODE2 = 1., Real factorAE_ODE2_t = 0., bool velocityLevel = false, Real factorODE2_AE = 1., Real factorAE_AE = 1., Real factorReactionForces = 0.);
    void NumericalJacobianAE(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factorAE_ODE2 = 1., Real factorAE_ODE2_t = 0., bool velocityLevel = false, Real factorODE2_AE = 1., Real factorAE_AE = 1.);
    //! ode2ReactionForces += C_q^T reactionForces; first computes the constraints at the current state
    //! into temp.constraintEvaluations (EvaluateConstraints)
    void ComputeODE2ProjectedReactionForces(TemporaryComputationData& temp, const Vector& reactionForces, Vector& ode2ReactionForces);
    //! every constraint's marker data (with jacobians), position-level equations and AE jacobian at the
    //! current state into temp.constraintEvaluations, unless it is current already
    void EvaluateConstraints(TemporaryComputationData& temp);
    //! jacobian(ODE2, ODE2) += factor * d(C_q^T lambda)/dq at the current multipliers, object-wise for
    //! the objects with algebraic equations on ODE2 coordinates; nothing without such objects
    void JacobianODE2ReactionForces(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, GeneralMatrix& jacobian, Real factor = 1.);
    //! jacobian(ODE2, ODE2) += factor * d(loads)/dq: the derivative of the generalized forces J^T f of the loads
    //! that change with the coordinates (see LoadDerivatives), each scaled as the right-hand side scales it
    //! (static loads by the load factor), with the load vectors at the current time; in closed form for
    //! planar rigid bodies, otherwise by differences of the load alone over the coordinates its marker
    //! depends on (reference, if not null, enters the step size). Part of NumericalJacobianODE2RHS when
    //! that differences object by object.
    void JacobianODE2Loads(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, const Vector* reference,
                           GeneralMatrix& jacobian, Real factor = 1.);
    void ComputeConstraintJacobianTimesVector(TemporaryComputationData& temp, const Vector& v, Vector& result);
    void ComputeConstraintJacobianDerivative(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0, Vector& f1, const Vector& v, GeneralMatrix& jacobian, Real factor = 1.);
    //! result = factor * d(C_q v)/dq v (nAE items): the velocity terms of the second time derivative
    //! C_q a + d(C_q v)/dq v of the position-level constraints, by central differences along v (no
    //! coordinate moves by more than its difference step of numDiff). qSaved (nODE2 items) and f (nAE)
    //! are work vectors; the coordinates are restored bit for bit
    void ComputeConstraintVelocityTerms(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& qSaved, Vector& f, const Vector& v, Vector& result, Real factor = 1.);

    // ---- post-processing
    //! posts the current state for the renderer; recordImage asks for an image of it
    void UpdatePostProcessData(bool recordImage = false);
};
