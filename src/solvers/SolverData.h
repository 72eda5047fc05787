// The working records of a solver: timings, sizes and work storage, iteration
// counters, convergence state, output state and the output streams. A solver
// holds one of each by value; the Python solver classes hand out copies.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/Timer.h"
#include "foundation/ItemTypes.h"
#include "solvers/SolverOutputFile.h"
#include "system/TemporaryComputationData.h"

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

// One field list per record (type, name, default), expanded into the member
// declarations, Print and the Python properties, so that they cannot drift apart.
#define TOBREL_DECLARE_SOLVER_FIELD(type, name, value) type name = value;

#define TOBREL_CSOLVERTIMER_FIELDS(F) \
    F(bool, useTimer, true) /* the counters change only while this is set */ \
    F(Real, total, 0.) /* whole solve (always measured) */ \
    F(Real, factorization, 0.) \
    F(Real, newtonIncrement, 0.) \
    F(Real, integrationFormula, 0.) \
    F(Real, ODE2RHS, 0.) \
    F(Real, ODE1RHS, 0.) \
    F(Real, AERHS, 0.) \
    F(Real, totalJacobian, 0.) \
    F(Real, jacobianODE1, 0.) /* part of totalJacobian */ \
    F(Real, jacobianODE2, 0.) /* part of totalJacobian */ \
    F(Real, jacobianODE2_t, 0.) /* part of totalJacobian */ \
    F(Real, jacobianAE, 0.) /* part of totalJacobian */ \
    F(Real, massMatrix, 0.) \
    F(Real, reactionForces, 0.) \
    F(Real, postNewton, 0.) \
    F(Real, errorEstimator, 0.) \
    F(Real, writeSolution, 0.) \
    F(Real, overhead, 0.) \
    F(Real, python, 0.) \
    F(Real, visualization, 0.)

#define TOBREL_SOLVERITERATIONDATA_FIELDS(F) \
    F(Real, maxStepSize, 0.) \
    F(Real, minStepSize, 0.) \
    F(Real, initialStepSize, 1e-6) \
    F(Real, lastStepSize, 0.) \
    F(Real, currentStepSize, 0.) \
    F(Real, recommendedStepSize, -1.) /* negative: no recommendation */ \
    F(Index, numberOfSteps, 0) \
    F(Index, currentStepIndex, 0) \
    F(bool, adaptiveStep, true) \
    F(bool, automaticStepSize, true) \
    F(Real, currentTime, 0.) \
    F(Real, startTime, 0.) \
    F(Real, endTime, 0.) \
    F(Index, discontinuousIteration, 0) \
    F(Index, newtonSteps, 0) /* iterations of the running Newton call */ \
    F(Index, newtonStepsCount, 0) /* iterations of the whole run */ \
    F(Index, newtonJacobiCount, 0) \
    F(Index, rejectedModifiedNewtonSteps, 0) \
    F(Index, discontinuousIterationsCount, 0) \
    F(Index, rejectedAutomaticStepSizeSteps, 0) \
    F(Real, automaticStepSizeError, 0.)

#define TOBREL_SOLVERCONVERGENCEDATA_FIELDS(F) \
    F(bool, stepReductionFailed, false) \
    F(bool, discontinuousIterationSuccessful, true) \
    F(bool, linearSolverFailed, false) \
    F(Index, linearSolverCausingRow, -1) \
    F(bool, newtonConverged, false) \
    F(bool, newtonSolutionDiverged, false) \
    F(bool, jacobianUpdateRequested, true) \
    F(bool, massMatrixNotInvertible, true) \
    F(Real, discontinuousIterationError, 0.) \
    F(Real, residual, 0.) \
    F(Real, lastResidual, 0.) \
    F(Real, contractivity, 0.) \
    F(Real, errorCoordinateFactor, 1.)

#define TOBREL_SOLVEROUTPUTDATA_FIELDS(F) \
    F(bool, finishedSuccessfully, false) \
    F(Index, verboseMode, 0) \
    F(Index, verboseModeFile, 0) \
    F(Index, stepInformation, 0) \
    F(bool, writeToSolutionFile, false) \
    F(bool, writeToSolverFile, false) \
    F(ResizableVector, sensorValuesTemp, ResizableVector()) /* values of one sensor */ \
    F(Real, lastSolutionWritten, 0.) /* time at which the next solution line is due */ \
    F(Real, lastSensorsWritten, 0.) \
    F(Real, lastImageRecorded, 0.) \
    F(Real, cpuStartTime, 0.) \
    F(Real, cpuLastTimePrinted, 0.)

//! wall-clock seconds spent in the parts of a solve
class CSolverTimer
{
public:
    TOBREL_CSOLVERTIMER_FIELDS(TOBREL_DECLARE_SOLVER_FIELD)

    CSolverTimer() = default;
    CSolverTimer(const CSolverTimer&) = default;
    CSolverTimer& operator=(const CSolverTimer&) = default;
    virtual ~CSolverTimer() = default;

    //! useTimer = useSolverTimer, all twenty counters 0
    void Reset(bool useSolverTimer);
    //! counter -= current time, if useTimer
    void StartTimer(Real& value) const;
    //! counter += current time, if useTimer
    void StopTimer(Real& value) const;
    //! StopTimer(stopped) and StartTimer(started) at one reading of the clock
    void SwitchTimer(Real& stopped, Real& started) const;
    //! StopTimer of both counters at one reading of the clock
    void StopTimers(Real& first, Real& second) const;
    //! StopTimer, and while hand-overs are on, the phase next that follows at once starts at the same
    //! reading: the next StartTimer takes it if it starts next, else it reads the clock (another phase
    //! came first, or none of next: a solver whose step has no such phase)
    void StopTimerHandingOver(Real& value, const Real& next) const;
    //! StopTimers, the reading handed over to next as by StopTimerHandingOver
    void StopTimersHandingOver(Real& first, Real& second, const Real& next) const;
    //! hand-overs on (the Newton loop, where the phases follow each other) or off; a reading not taken is dropped
    void SetHandOver(bool on) const
    {
        handOverOn = on;
        handOverTarget = nullptr;
    }
    //! the next StartTimer reads the clock (code that is no phase runs before it, a user function)
    void DropHandOver() const { handOverTarget = nullptr; }
    //! sum of all counters except total and the four jacobian parts
    Real Sum() const;
    //! the CPU-time statistics table; empty if useTimer is false
    std::string ToString() const;

    virtual void Print(std::ostream& os) const;

private:
    mutable Real handedOverReading = 0.;             //!< the clock reading a StopTimerHandingOver left
    mutable const Real* handOverTarget = nullptr;    //!< the counter whose StartTimer takes it, if it starts next
    mutable bool handOverOn = false;
};

// the clock readings of the phases, inline: the Newton loop takes about twenty per iteration
inline void CSolverTimer::StartTimer(Real& value) const
{
    const Real* target = handOverTarget;
    handOverTarget = nullptr;
    if (!useTimer) { return; }
    value -= (target == &value) ? handedOverReading : GetTimeInSeconds();
}

inline void CSolverTimer::StopTimer(Real& value) const
{
    if (useTimer) { value += GetTimeInSeconds(); }
}

inline void CSolverTimer::SwitchTimer(Real& stopped, Real& started) const
{
    if (!useTimer) { return; }
    const Real now = GetTimeInSeconds();
    stopped += now;
    started -= now;
}

inline void CSolverTimer::StopTimers(Real& first, Real& second) const
{
    if (!useTimer) { return; }
    const Real now = GetTimeInSeconds();
    first += now;
    second += now;
}

inline void CSolverTimer::StopTimerHandingOver(Real& value, const Real& next) const
{
    if (!useTimer) { return; }
    const Real now = GetTimeInSeconds();
    value += now;
    handedOverReading = now;
    handOverTarget = handOverOn ? &next : nullptr;
}

inline void CSolverTimer::StopTimersHandingOver(Real& first, Real& second, const Real& next) const
{
    if (!useTimer) { return; }
    const Real now = GetTimeInSeconds();
    first += now;
    second += now;
    handedOverReading = now;
    handOverTarget = handOverOn ? &next : nullptr;
}

//! sizes, work vectors and system matrices of one solve
class SolverLocalData
{
public:
    Index nODE2 = 0;
    Index nODE1 = 0;
    Index nAE = 0;
    Index nData = 0;
    Index nSys = 0;    //!< nODE2 + nODE1 + nAE
    Index startAE = 0; //!< first algebraic unknown in the Newton vectors (nODE2 + nODE1 if nAE > 0)
    std::uint64_t systemIdentity = 0;     //!< CSystemData::GetSystemIdentity of the system the sizes were taken from
    std::uint64_t assemblyGeneration = 0; //!< its CSystemData::GetAssemblyGeneration at that time

    ResizableVector systemResidual;               //!< size nSys
    ResizableVector newtonSolution;               //!< Newton increment, size nSys
    ResizableVector tempODE2;
    ResizableVector temp2ODE2;
    ResizableVector tempODE2F0;                   //!< work vectors of the numerical jacobians
    ResizableVector tempODE2F1;
    ResizableVector tempODE1F0;
    ResizableVector tempODE1F1;
    ResizableVector startOfStepStateAAlgorithmic; //!< aAlgorithmic at the start of the running step
    ResizableVector aAlgorithmic;                 //!< algorithmic accelerations of the generalized-alpha method

    GeneralMatrix* systemJacobian;                //!< not owned: one of the matrices below
    GeneralMatrix* systemMassMatrix;              //!< not owned
    GeneralMatrix* jacobianAE;                    //!< not owned

    TemporaryComputationData tempCompData;        //!< scratch record of the system evaluations

    LinearSolverType linearSolverType = LinearSolverType::_None;

    GeneralMatrixTOBdense systemJacobianDense;
    GeneralMatrixTOBdense systemMassMatrixDense;
    GeneralMatrixTOBdense jacobianAEdense;
    GeneralMatrixEigenSparse systemJacobianSparse;
    GeneralMatrixEigenSparse systemMassMatrixSparse;
    GeneralMatrixEigenSparse jacobianAEsparse;

    //! empty storage; the matrix pointers designate the dense set
    SolverLocalData();
    //! not copyable: the sparse LU and the scratch record own non-copyable state
    SolverLocalData(const SolverLocalData& other) = delete;
    SolverLocalData& operator=(const SolverLocalData& other) = delete;
    virtual ~SolverLocalData() = default;

    //! replaces tempCompData by a freshly constructed record (its storage is released)
    void ResetTemporaryComputationData();

    //! TOBdense: the pointers designate the dense matrices, any other value the sparse ones; stores type
    void SetLinearSolverType(LinearSolverType type);
    LinearSolverType GetLinearSolverType() const { return linearSolverType; }
    //! sizes 0, matrices emptied, work vectors (except tempODE1F0/F1) released
    void CleanUpMemory();

    virtual void Print(std::ostream& os) const;
};

//! step sizes, times and counters of the step loop
class SolverIterationData
{
public:
    TOBREL_SOLVERITERATIONDATA_FIELDS(TOBREL_DECLARE_SOLVER_FIELD)

    SolverIterationData() = default;
    SolverIterationData(const SolverIterationData&) = default;
    SolverIterationData& operator=(const SolverIterationData&) = default;
    virtual ~SolverIterationData() = default;

    //! iteration statistics of a run
    std::string ToString() const;
    //! the Newton and discontinuous-iteration counters of a run to 0
    void ResetIterationCounters()
    {
        newtonStepsCount = newtonJacobiCount = rejectedModifiedNewtonSteps = 0;
        discontinuousIterationsCount = discontinuousIteration = newtonSteps = 0;
    }
    //! steps done by the last run (the step index ends one above them); 0 when no step loop ran
    Index NumberOfStepsDone() const { return currentStepIndex > 0 ? currentStepIndex - 1 : 0; }
    virtual void Print(std::ostream& os) const;
};

//! convergence state of the running step
class SolverConvergenceData
{
public:
    TOBREL_SOLVERCONVERGENCEDATA_FIELDS(TOBREL_DECLARE_SOLVER_FIELD)

    SolverConvergenceData() = default;
    SolverConvergenceData(const SolverConvergenceData&) = default;
    SolverConvergenceData& operator=(const SolverConvergenceData&) = default;
    virtual ~SolverConvergenceData() = default;

    //! all thirteen fields to their defaults
    void InitializeData() { *this = SolverConvergenceData(); }
    virtual void Print(std::ostream& os) const;
};

//! output state of a solve
class SolverOutputData
{
public:
    TOBREL_SOLVEROUTPUTDATA_FIELDS(TOBREL_DECLARE_SOLVER_FIELD)

    SolverOutputData() = default;
    SolverOutputData(const SolverOutputData&) = default;
    SolverOutputData& operator=(const SolverOutputData&) = default;
    virtual ~SolverOutputData() = default;

    //! a freshly constructed record (sensorValuesTemp emptied)
    void InitializeData();
    virtual void Print(std::ostream& os) const;
};

//! the output streams of a solve
class SolverFileData
{
public:
    SolverOutputFile solutionFile;
    SolverOutputFile solverFile;
    //! one stream per sensor, in sensor order; null for a sensor without file. The solver
    //! creates and deletes the streams; this record never owns them.
    ResizableArray<SolverOutputFile*> sensorFileList;

    SolverFileData() = default;
    SolverFileData(const SolverFileData&) = delete;
    SolverFileData& operator=(const SolverFileData&) = delete;
    virtual ~SolverFileData() = default;

    virtual void Print(std::ostream& os) const;
};

inline std::ostream& operator<<(std::ostream& os, const CSolverTimer& r) { r.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const SolverLocalData& r) { r.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const SolverIterationData& r) { r.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const SolverConvergenceData& r) { r.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const SolverOutputData& r) { r.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const SolverFileData& r) { r.Print(os); return os; }
