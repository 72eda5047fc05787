// The working records of a solver: timings, sizes and work storage, iteration
// counters, convergence state, output state and the output streams. A solver
// holds one of each by value; the Python solver classes hand out copies.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "system/ItemTypes.h"
#include "solvers/TemporaryComputationData.h"

#include <fstream>
#include <ostream>
#include <string>

//! wall-clock seconds spent in the parts of a solve
class CSolverTimer
{
public:
    bool useTimer = true;          //!< the counters change only while this is set
    Real total = 0.;               //!< whole solve (always measured)
    Real factorization = 0.;
    Real newtonIncrement = 0.;
    Real integrationFormula = 0.;
    Real ODE2RHS = 0.;
    Real ODE1RHS = 0.;
    Real AERHS = 0.;
    Real totalJacobian = 0.;
    Real jacobianODE1 = 0.;        //!< part of totalJacobian
    Real jacobianODE2 = 0.;        //!< part of totalJacobian
    Real jacobianODE2_t = 0.;      //!< part of totalJacobian
    Real jacobianAE = 0.;          //!< part of totalJacobian
    Real massMatrix = 0.;
    Real reactionForces = 0.;
    Real postNewton = 0.;
    Real errorEstimator = 0.;
    Real writeSolution = 0.;
    Real overhead = 0.;
    Real python = 0.;
    Real visualization = 0.;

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
    //! sum of all counters except total and the four jacobian parts
    Real Sum() const;
    //! the CPU-time statistics table; empty if useTimer is false
    std::string ToString() const;

    virtual void Print(std::ostream& os) const;
};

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
    Real maxStepSize = 0.;
    Real minStepSize = 0.;
    Real initialStepSize = 1e-6;
    Real lastStepSize = 0.;
    Real currentStepSize = 0.;
    Real recommendedStepSize = -1.; //!< negative: no recommendation
    Index numberOfSteps = 0;
    Index currentStepIndex = 0;
    bool adaptiveStep = true;
    bool automaticStepSize = true;
    Real currentTime = 0.;
    Real startTime = 0.;
    Real endTime = 0.;
    Index discontinuousIteration = 0;
    Index newtonSteps = 0;           //!< iterations of the running Newton call
    Index newtonStepsCount = 0;      //!< iterations of the whole run
    Index newtonJacobiCount = 0;
    Index rejectedModifiedNewtonSteps = 0;
    Index discontinuousIterationsCount = 0;
    Index rejectedAutomaticStepSizeSteps = 0;
    Real automaticStepSizeError = 0.;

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
    bool stepReductionFailed = false;
    bool discontinuousIterationSuccessful = true;
    bool linearSolverFailed = false;
    Index linearSolverCausingRow = -1;
    bool newtonConverged = false;
    bool newtonSolutionDiverged = false;
    bool jacobianUpdateRequested = true;
    bool massMatrixNotInvertible = true;
    Real discontinuousIterationError = 0.;
    Real residual = 0.;
    Real lastResidual = 0.;
    Real contractivity = 0.;
    Real errorCoordinateFactor = 1.;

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
    bool finishedSuccessfully = false;
    Index verboseMode = 0;
    Index verboseModeFile = 0;
    Index stepInformation = 0;
    bool writeToSolutionFile = false;
    bool writeToSolverFile = false;
    ResizableVector sensorValuesTemp; //!< values of one sensor
    Real lastSolutionWritten = 0.;    //!< time at which the next solution line is due
    Real lastSensorsWritten = 0.;
    Real lastImageRecorded = 0.;
    Real cpuStartTime = 0.;
    Real cpuLastTimePrinted = 0.;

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
    std::ofstream solutionFile;
    std::ofstream solverFile;
    //! one stream per sensor, in sensor order; null for a sensor without file. The solver
    //! creates and deletes the streams; this record never owns them.
    ResizableArray<std::ofstream*> sensorFileList;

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
