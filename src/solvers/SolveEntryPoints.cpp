// The container's one-call solve operations. Each call builds its solver (or the
// system matrix of an older integrator) on the stack, runs it once and destroys
// it, so no factorization, step size, statistics or open file is carried from
// one call to the next.
#include "solvers/SolveEntryPoints.h"

#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "settings/SimulationSettings.h"
#include "solvers/CSolverImplicitSecondOrder.h"
#include "solvers/CSolverStatic.h"
#include "solvers/LegacySolvers.h"
#include "solvers/MainSolver.h"
#include "solvers/RunSettingsChecks.h"
#include "system/CObject.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

//! dense linear algebra beyond this many unknowns gets a hint to use the sparse solver
constexpr Index denseUnknownsHintLimit = 1000;

//! the computational system behind mainSystem, or nullptr after a user error
CSystem* LinkedSystem(MainSystem& mainSystem, const char* functionName)
{
    if (!mainSystem.IsLinked()) {
        PyError(std::string("SystemContainer::") + functionName +
                ": the MainSystem is not linked to a system container (create it with SystemContainer.AddSystem())");
        return nullptr;
    }
    return mainSystem.GetCSystem();
}

//! runs body; a runtime error (a Python error passed on by the solver included) or any
//! other exception is reported as a system error of functionName and answered with false
template <typename Body>
bool GuardedSolve(const char* functionName, Body body)
{
    // a solve of no solver object: a solver object whose call it interrupts is not what runs innermost
    const MainSolverBase::ActivityScope solving(nullptr, false);
    try {
        return body();
    } catch (pybind11::error_already_set& e) {
        SysError(std::string("TOBREL raised internal error in ") + functionName + ":\n" + e.what() + "\n");
    } catch (const std::runtime_error& e) {
        SysError(std::string("TOBREL raised internal error in ") + functionName + ":\n" + e.what() + "\n");
    } catch (...) {
        SysError(std::string("Unexpected exception during ") + functionName + "!\n");
    }
    return false;
}

//! what the older explicit Euler integrator leaves out of a run on this system: it runs no post-Newton
//! step, so a contact would never switch its state, in a run reported as success; empty if it
//! integrates the whole system
std::string ExplicitEulerUnsupported(const CSystem& cSystem)
{
    const CSystemData& systemData = cSystem.GetSystemData();
    const ArrayIndex& switching = systemData.GetObjectsWithDiscontinuousIteration();
    const ResizableArray<CObject*>& objects = systemData.GetCObjects();
    for (Index i = 0; i < switching.NumberOfItems(); i++) {
        const Index number = switching[i];
        if (number < 0 || number >= objects.NumberOfItems() || !objects[number]->IsActive()) { continue; }
        return "this integrator runs no post-Newton step, which object " + std::to_string(number) +
               " (a contact or a connector with a switching state) needs after each step: its state would never switch (use "
               "MainSolverExplicit or the solver 'GeneralizedAlpha')";
    }
    return std::string();
}

//! runs one of the two older integrators with a fresh dense or sparse system matrix of its own
template <template <typename> class Integrator>
bool OlderIntegratorSolve(CSystem& cSystem, const std::string& classText, const SimulationSettings& simulationSettings)
{
    const CSystemData& systemData = cSystem.GetSystemData();
    // a setting that makes the method meaningless refuses the run before state, time or files change
    const tobrel::RunMethod method = std::is_same_v<Integrator<GeneralMatrixTOBdense>, SolverRK1<GeneralMatrixTOBdense>>
                                         ? tobrel::RunMethod::LegacyExplicitEuler
                                         : tobrel::RunMethod::LegacyGeneralizedAlpha;
    std::string refused = tobrel::RefusedRunSetting(simulationSettings, method, systemData.GetNumberOfCoordinatesAE());
    if (refused.empty()) { refused = tobrel::RefusedFileName(simulationSettings, systemData, method); }
    if (!refused.empty()) {
        PyError(classText + "::SolveSystem: " + refused);
        return false;
    }
    if (method == tobrel::RunMethod::LegacyExplicitEuler) {
        const std::string unsupported = ExplicitEulerUnsupported(cSystem);
        if (!unsupported.empty()) {
            PyError(classText + "::SolveSystem: " + unsupported);
            return false;
        }
    }
    const Index nUnknowns = systemData.GetNumberOfCoordinatesODE2() + systemData.GetNumberOfCoordinatesODE1() +
                            systemData.GetNumberOfCoordinatesAE();
    switch (simulationSettings.linearSolverType) {
    case LinearSolverType::TOBdense: {
        if (nUnknowns > denseUnknownsHintLimit) {
            PyWarning("The number of total coordinates (unknowns) is larger than 1000. Consider a sparse solver "
                      "(SimulationSettings().linearSolverType) to reduce memory consumption and computation time.");
        }
        GeneralMatrixTOBdense matrix;
        return Integrator<GeneralMatrixTOBdense>().SolveSystem(cSystem, simulationSettings, matrix);
    }
    case LinearSolverType::EigenSparse: {
        if (simulationSettings.numberOfThreads < 1 || simulationSettings.numberOfThreads > 100) {
            PyError("simulationSettings.numberOfThreads is out of range(1..100)!");
        }
        GeneralMatrixEigenSparse matrix;
        return Integrator<GeneralMatrixEigenSparse>().SolveSystem(cSystem, simulationSettings, matrix);
    }
    default:
        PyError(classText + "::SolveSystem: Invalid simulationSettings.linearSolverType");
        return false;
    }
}

} // namespace

bool SystemContainerTimeIntegrationSolve(MainSystem& mainSystem, const std::string& solverName,
                                         const SimulationSettings& simulationSettings)
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::TimeIntegrationSolve")) { return false; }
    globalOutputStream.precision(ClampedOutputPrecision(simulationSettings.outputPrecision));
    return GuardedSolve("TimeIntegrationSolve", [&]() -> bool {
        if (solverName == "RungeKutta1" || solverName == "GeneralizedAlphaOldSolver") {
            CSystem* cSystem = LinkedSystem(mainSystem, "TimeIntegrationSolve");
            if (cSystem == nullptr || CSystem::RefuseWhileBeingSolved(cSystem, "SystemContainer::TimeIntegrationSolve")) { return false; }
            CSystem::SolveScope solving(*cSystem);
            if (solverName == "RungeKutta1") { return OlderIntegratorSolve<SolverRK1>(*cSystem, "SolverRK1", simulationSettings); }
            return OlderIntegratorSolve<SolverGeneralizedAlpha>(*cSystem, "SolverGeneralizedAlpha", simulationSettings);
        }
        if (solverName == "GeneralizedAlpha") {
            CSystem* cSystem = LinkedSystem(mainSystem, "TimeIntegrationSolve");
            if (cSystem == nullptr || CSystem::RefuseWhileBeingSolved(cSystem, "SystemContainer::TimeIntegrationSolve")) { return false; }
            CSystem::SolveScope solving(*cSystem);
            CSolverImplicitSecondOrderTimeInt solver;
            return solver.SolveSystem(*cSystem, simulationSettings);
        }
        PyError("SystemContainer::TimeIntegrationSolve: invalid solverName '" + solverName + "'; options are: RungeKutta1 or GeneralizedAlpha");
        return false;
    });
}

bool SystemContainerStaticSolve(MainSystem& mainSystem, const SimulationSettings& simulationSettings)
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::StaticSolve")) { return false; }
    globalOutputStream.precision(ClampedOutputPrecision(simulationSettings.outputPrecision));
    return GuardedSolve("StaticSolve", [&]() -> bool {
        CSystem* cSystem = LinkedSystem(mainSystem, "StaticSolve");
        if (cSystem == nullptr || CSystem::RefuseWhileBeingSolved(cSystem, "SystemContainer::StaticSolve")) { return false; }
        CSystem::SolveScope solving(*cSystem);
        CSolverStatic solver;
        return solver.SolveSystem(*cSystem, simulationSettings);
    });
}
