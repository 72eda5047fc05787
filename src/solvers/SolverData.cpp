/*
 * Resets, switches, frees and prints the records a solver works with: timers, matrices and
 * vectors, iteration counts, convergence flags and output state. The matrices exist in a dense and
 * a sparse set, and three base pointers select the set in use, so code that goes through the
 * pointers need not know the storage. The Print methods write one line per field, mostly from
 * field-list macros, while the two ToString methods build the shorter statistics that
 * FinalizeSolver reports at the end of a run.
 */
#include "solvers/SolverData.h"
#include "foundation/Timer.h"

#include <new>
#include <sstream>

namespace {
//! one field line of a record's text: two blanks, name, " = ", value
template <typename T>
void PrintField(std::ostream& os, const char* name, const T& value)
{
    os << "  " << name << " = " << value << "\n";
}
// For an argument of type bool this overload wins over the template, and it prints 1 or 0 whatever
// boolalpha state the stream has.
void PrintField(std::ostream& os, const char* name, bool value)
{
    os << "  " << name << " = " << (value ? 1 : 0) << "\n";
}
// Matches the (type, name, value) entries of the field lists but uses only the name, as text and
// as member. It expects a stream called os in the calling method and brings its own semicolon,
// which is why the list calls have none.
#define TOBREL_PRINT_SOLVER_FIELD(type, name, value) PrintField(os, #name, name);
// A null matrix gives a line with an empty value.
void PrintMatrixField(std::ostream& os, const char* name, const GeneralMatrix* matrix)
{
    os << "  " << name << " = ";
    if (matrix) { matrix->Print(os); }
    os << "\n";
}
} // namespace

// ---------------------------------------------------------------- CSolverTimer

void CSolverTimer::Reset(bool useSolverTimer)
{
    *this = CSolverTimer();
    // Has to follow the assignment, which puts useTimer back to its default along with the times.
    useTimer = useSolverTimer;
}

// Adds neither total nor the four single jacobian timers (ODE2_t, ODE2, ODE1, AE), although
// ToString lists those four next to totalJacobian. The listed percentages can therefore add up to
// more than 100. A new timer that should count as measured time has to be added here and in the
// list of ToString.
Real CSolverTimer::Sum() const
{
    Real sum = newtonIncrement;
    sum += factorization;
    sum += integrationFormula;
    sum += ODE2RHS;
    sum += ODE1RHS;
    sum += AERHS;
    sum += totalJacobian;
    sum += massMatrix;
    sum += reactionForces;
    sum += postNewton;
    sum += errorEstimator;
    sum += writeSolution;
    sum += overhead;
    sum += python;
    sum += visualization;
    return sum;
}

std::string CSolverTimer::ToString() const
{
    if (!useTimer) { return ""; }
    std::ostringstream s;
    s.precision(3);
    s << "====================\nCPU-time statistics:\n";
    Real sum = Sum();
    // Leaves before the percentages, which would divide by zero.
    if (sum == 0.) {
        s << "  total CPU time is zero or not measured; no statistics available!\n\n";
        return s.str();
    }
    s << "  total time   = " << total << " seconds\n";
    s << "  measured time= " << sum << " seconds (=" << sum * 100. / total << "%) \n";
    // The shares refer to the measured sum, not to total. With total = 5 and sum = 4 seconds, the
    // line above shows 80%; percent is 0.04, and a factorization of 1 second shows as 25%.
    const Real percent = sum / 100.;
    const std::pair<const char*, Real> lines[] = {
        {"  factorization     = ", factorization}, {"  newtonIncrement   = ", newtonIncrement},
        {"  integrationFormula= ", integrationFormula}, {"  ODE2RHS           = ", ODE2RHS},
        {"  ODE1RHS           = ", ODE1RHS}, {"  AERHS             = ", AERHS},
        {"  totalJacobian     = ", totalJacobian}, {"  jacobianODE2_t    = ", jacobianODE2_t},
        {"  jacobianODE2      = ", jacobianODE2}, {"  jacobianODE1      = ", jacobianODE1},
        {"  jacobianAE        = ", jacobianAE}, {"  massMatrix        = ", massMatrix},
        {"  reactionForces    = ", reactionForces}, {"  postNewtonStep    = ", postNewton},
        {"  errorEstimator    = ", errorEstimator}, {"  writeSolution     = ", writeSolution},
        {"  overhead          = ", overhead}, {"  python            = ", python},
        {"  visualization/user= ", visualization},
    };
    for (const auto& line : lines) { s << line.first << line.second / percent << "%\n"; }
    return s.str();
}

void CSolverTimer::Print(std::ostream& os) const
{
    os << "CSolverTimer" << ":\n";
    TOBREL_CSOLVERTIMER_FIELDS(TOBREL_PRINT_SOLVER_FIELD)
    os << "\n";
}

// ------------------------------------------------------------- SolverLocalData

SolverLocalData::SolverLocalData()
    : systemJacobian(&systemJacobianDense), systemMassMatrix(&systemMassMatrixDense), jacobianAE(&jacobianAEdense)
{
}

void SolverLocalData::ResetTemporaryComputationData()
{
    // the record holds non-assignable members: destroy and construct in place
    tempCompData.~TemporaryComputationData();
    // The new record sits at the same address but starts empty, collected linear terms included;
    // references into the old content are no longer valid.
    new (&tempCompData) TemporaryComputationData();
}

// Any type other than TOBdense selects the sparse set. The three pointers switch together, so
// Jacobian and mass matrix share one storage type. No content is carried over: the newly selected
// matrices hold whatever they held before.
void SolverLocalData::SetLinearSolverType(LinearSolverType type)
{
    if (type == LinearSolverType::TOBdense) {
        systemJacobian = &systemJacobianDense;
        systemMassMatrix = &systemMassMatrixDense;
        jacobianAE = &jacobianAEdense;
    } else {
        systemJacobian = &systemJacobianSparse;
        systemMassMatrix = &systemMassMatrixSparse;
        jacobianAE = &jacobianAEsparse;
    }
    linearSolverType = type;
}

void SolverLocalData::CleanUpMemory()
{
    nODE2 = nODE1 = nAE = nData = nSys = startAE = 0;
    // The matrices are emptied in place, so the three base pointers stay valid and the chosen
    // linear solver type is kept.
    systemJacobianDense = GeneralMatrixTOBdense();
    systemMassMatrixDense = GeneralMatrixTOBdense();
    jacobianAEdense = GeneralMatrixTOBdense();
    systemJacobianSparse.CleanUpMemory();
    systemMassMatrixSparse.CleanUpMemory();
    jacobianAEsparse.CleanUpMemory();
    // The list holds addresses, since a list of the vectors themselves would reset copies.
    for (ResizableVector* v : {&systemResidual, &newtonSolution, &tempODE2, &temp2ODE2, &tempODE2F0, &tempODE2F1,
                               &startOfStepStateAAlgorithmic, &aAlgorithmic}) {
        v->Reset();
    }
}

void SolverLocalData::Print(std::ostream& os) const
{
    os << "SolverLocalData" << ":\n";
    PrintField(os, "nODE2", nODE2);
    PrintField(os, "nODE1", nODE1);
    PrintField(os, "nAE", nAE);
    PrintField(os, "nData", nData);
    PrintField(os, "nSys", nSys);
    PrintField(os, "startAE", startAE);
    // Printed through the base pointers, these are the matrices in use; the same ones appear again
    // below under their dense or sparse names.
    PrintMatrixField(os, "systemJacobian", systemJacobian);
    PrintMatrixField(os, "systemMassMatrix", systemMassMatrix);
    PrintMatrixField(os, "jacobianAE", jacobianAE);
    PrintField(os, "systemResidual", systemResidual);
    PrintField(os, "newtonSolution", newtonSolution);
    PrintField(os, "tempODE2", tempODE2);
    PrintField(os, "temp2ODE2", temp2ODE2);
    PrintField(os, "tempODE2F0", tempODE2F0);
    PrintField(os, "tempODE2F1", tempODE2F1);
    PrintField(os, "tempODE1F0", tempODE1F0);
    PrintField(os, "tempODE1F1", tempODE1F1);
    PrintField(os, "startOfStepStateAAlgorithmic", startOfStepStateAAlgorithmic);
    PrintField(os, "aAlgorithmic", aAlgorithmic);
    PrintField(os, "linearSolverType", linearSolverType);
    PrintMatrixField(os, "systemJacobianDense", &systemJacobianDense);
    PrintMatrixField(os, "systemMassMatrixDense", &systemMassMatrixDense);
    PrintMatrixField(os, "jacobianAEdense", &jacobianAEdense);
    PrintMatrixField(os, "systemJacobianSparse", &systemJacobianSparse);
    PrintMatrixField(os, "systemMassMatrixSparse", &systemMassMatrixSparse);
    PrintMatrixField(os, "jacobianAEsparse", &jacobianAEsparse);
    os << "\n";
}

// --------------------------------------------------------- SolverIterationData

std::string SolverIterationData::ToString() const
{
    std::ostringstream s;
    s << "Solver iteration statistics:\n";
    s << "total number of steps:        " << NumberOfStepsDone() << "\n";
    s << "total number of Newton iterations: " << newtonStepsCount << "\n";
    s << "total number of Newton Jacobians:  " << newtonJacobiCount << "\n";
    // The line appears only if such steps were rejected, so other runs get a shorter text.
    if (rejectedModifiedNewtonSteps != 0) {
        s << "rejected modified Newton steps:      " << rejectedModifiedNewtonSteps << "\n";
    }
    return s.str();
}

void SolverIterationData::Print(std::ostream& os) const
{
    os << "SolverIterationData" << ":\n";
    TOBREL_SOLVERITERATIONDATA_FIELDS(TOBREL_PRINT_SOLVER_FIELD)
    os << "\n";
}

// ------------------------------------------------------- SolverConvergenceData

void SolverConvergenceData::Print(std::ostream& os) const
{
    os << "SolverConvergenceData" << ":\n";
    TOBREL_SOLVERCONVERGENCEDATA_FIELDS(TOBREL_PRINT_SOLVER_FIELD)
    os << "\n";
}

// ------------------------------------------------------------ SolverOutputData

void SolverOutputData::InitializeData()
{
    *this = SolverOutputData();
}

void SolverOutputData::Print(std::ostream& os) const
{
    os << "SolverOutputData" << ":\n";
    TOBREL_SOLVEROUTPUTDATA_FIELDS(TOBREL_PRINT_SOLVER_FIELD)
    os << "\n";
}

// -------------------------------------------------------------- SolverFileData

void SolverFileData::Print(std::ostream& os) const
{
    // Prints the title only, without the state of the files.
    os << "SolverFileData" << ":\n";
    os << "\n";
}
