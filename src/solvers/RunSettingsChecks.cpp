/*
 * Decides whether the settings of a run must be refused, and returns the reason as text, or an
 * empty string where nothing is refused. RefusedRunSetting collects the checks that matter for the
 * chosen method, each already evaluated, and reports the first one that failed. The order in which
 * checks are added therefore decides which message the user sees. RefusedFileName goes through the
 * file names the run would use and stops at the first with an embedded null character. Both only
 * read the settings and the system.
 */
#include "solvers/RunSettingsChecks.h"

#include "foundation/OutputStream.h"
#include "settings/SimulationSettings.h"
#include "system/CSensor.h"
#include "system/CSystemData.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tobrel {

namespace {

//! a residual norm, the square root of a sum of squares, is infinite beyond sqrt(largest double)
//! = 1.3e154: an absolute tolerance at or above this bound accepts every residual that can be computed
constexpr Real largestAbsoluteTolerance = 1e150;

// One tested setting. valid is computed when the entry is added, not when the list is read. key is
// not owned and must outlive the list, which string literals do.
struct Check {
    const char* key;       //!< below simulationSettings.
    Real value;
    bool valid;
    std::string condition; //!< what follows "must be", with the reason
};

// The parts join to a sentence such as "simulationSettings.timeIntegration.startTime must be
// finite (times and step sizes), but is ..." with the value at the end, so condition has to read
// on from "must be".
std::string Refusal(const Check& check)
{
    return std::string("simulationSettings.") + check.key + " must be " + check.condition + ", but is " + ToString(check.value);
}

// False for NaN and for both infinities.
bool Finite(Real value) { return std::isfinite(value); }

// isStatic only selects the key shown in the message; the limits are the same for both solvers.
void AddNewtonChecks(std::vector<Check>& checks, const NewtonSettings& newton, bool isStatic)
{
    const Real relative = newton.relativeTolerance;
    const Real absolute = newton.absoluteTolerance;
    checks.push_back({isStatic ? "staticSolver.newton.relativeTolerance" : "timeIntegration.newton.relativeTolerance", relative,
                      Finite(relative) && relative >= 0. && relative < 1.,
                      "at least 0 and below 1 (the factor by which Newton reduces the residual; 1 or more accepts an iterate that did not "
                      "improve)"});
    // 0 is allowed: acceptance then rests on the relative residual or on a small correction. The
    // explicit finiteness test belongs to the rule, though NaN would fail the comparisons as well.
    checks.push_back({isStatic ? "staticSolver.newton.absoluteTolerance" : "timeIntegration.newton.absoluteTolerance", absolute,
                      Finite(absolute) && absolute >= 0. && absolute < largestAbsoluteTolerance,
                      "at least 0 and below 1e150 (a residual norm is infinite beyond 1.3e154: a larger tolerance accepts every residual)"});
}

// The checks common to all time integration methods. olderIntegrator changes only whether 0 steps
// are accepted.
void AddTimeChecks(std::vector<Check>& checks, const TimeIntegrationSettings& s, bool olderIntegrator)
{
    // the step size is the time span divided by the number of steps: a negative number runs the time
    // backwards; 0 makes one step of the new solvers (warned), while the older integrators divide by it
    if (olderIntegrator) {
        checks.push_back({"timeIntegration.numberOfSteps", static_cast<Real>(s.numberOfSteps), s.numberOfSteps > 0,
                          "above 0 (the step size is (endTime - startTime) / numberOfSteps)"});
    } else {
        checks.push_back({"timeIntegration.numberOfSteps", static_cast<Real>(s.numberOfSteps), s.numberOfSteps >= 0,
                          "at least 0 (the step size is (endTime - startTime) / numberOfSteps; 0 makes one step)"});
    }
    // The divisor is kept at 1 or more because h is computed even if the number of steps has just
    // failed its check: refusals are returned only after the whole list is built. For 0 steps from
    // time 0 to 2 this gives h = 2, the single step of the new solvers.
    const Real h = (s.endTime - s.startTime) / static_cast<Real>(std::max<Index>(1, s.numberOfSteps));
    // times and step sizes must be finite: an infinite step survives every reduction
    checks.push_back({"timeIntegration.startTime", s.startTime, Finite(s.startTime), "finite (times and step sizes)"});
    checks.push_back({"timeIntegration.endTime", s.endTime, Finite(s.endTime), "finite (times and step sizes)"});
    checks.push_back({"timeIntegration.minimumStepSize", s.minimumStepSize, Finite(s.minimumStepSize), "finite (times and step sizes)"});
    checks.push_back({"timeIntegration.initialStepSize", s.initialStepSize, Finite(s.initialStepSize), "finite (times and step sizes)"});
    // Two finite times can still give an infinite step: from -1e308 to 1e308 the difference
    // exceeds the largest double. The key is the whole expression, since no single setting is at
    // fault.
    checks.push_back({"(timeIntegration.endTime - timeIntegration.startTime) / timeIntegration.numberOfSteps", h, Finite(h),
                      "finite (times and step sizes)"});
    // endTime appears a second time, after the finiteness checks, so that a NaN in either time is
    // reported as not finite and not as a wrong order. Equal times pass.
    checks.push_back({"timeIntegration.endTime", s.endTime, s.endTime >= s.startTime,
                      "at least timeIntegration.startTime = " + ToString(s.startTime) + " (the time runs forward)"});
    checks.push_back({"timeIntegration.initialStepSize", s.initialStepSize, s.initialStepSize >= 0.,
                      "at least 0 (0: the largest step size (endTime - startTime) / numberOfSteps)"});
}

} // namespace

// Settings that the chosen method does not use are not judged, so a bad endTime does not refuse a
// static run. numberOfAlgebraicCoordinates matters for LegacyExplicitEuler only.
std::string RefusedRunSetting(const SimulationSettings& simulationSettings, RunMethod method, Index numberOfAlgebraicCoordinates)
{
    std::vector<Check> checks;
    const TimeIntegrationSettings& ti = simulationSettings.timeIntegration;

    if (method == RunMethod::Static) {
        const StaticSolverSettings& s = simulationSettings.staticSolver;
        checks.push_back({"staticSolver.numberOfLoadSteps", static_cast<Real>(s.numberOfLoadSteps), s.numberOfLoadSteps > 0,
                          "above 0 (the load step is loadStepDuration / numberOfLoadSteps)"});
        // As for the time step, the divisor stays at 1 or more even where the number of load steps
        // is about to be refused.
        const Real h = s.loadStepDuration / static_cast<Real>(std::max<Index>(1, s.numberOfLoadSteps));
        checks.push_back({"staticSolver.loadStepStart", s.loadStepStart, Finite(s.loadStepStart), "finite (times and step sizes)"});
        checks.push_back({"staticSolver.loadStepDuration", s.loadStepDuration, Finite(s.loadStepDuration), "finite (times and step sizes)"});
        checks.push_back({"staticSolver.minimumStepSize", s.minimumStepSize, Finite(s.minimumStepSize), "finite (times and step sizes)"});
        checks.push_back({"staticSolver.loadStepDuration / staticSolver.numberOfLoadSteps", h, Finite(h), "finite (times and step sizes)"});
        AddNewtonChecks(checks, s.newton, true);
        // The factor is judged only with adaptive steps, so an unsuitable value does not refuse a
        // run with fixed steps. A factor of 0.5 retries a failed step of 0.1 with 0.05.
        if (s.adaptiveStep) {
            checks.push_back({"staticSolver.adaptiveStepDecrease", s.adaptiveStepDecrease,
                              s.adaptiveStepDecrease > 0. && s.adaptiveStepDecrease < 1.,
                              "above 0 and below 1 (the factor of a step reduction after a failed step; 1 or more repeats the failed step "
                              "for ever)"});
        }
    } else {
        // These two methods count as the older integrators, for which 0 steps are refused.
        AddTimeChecks(checks, ti, method == RunMethod::LegacyExplicitEuler || method == RunMethod::LegacyGeneralizedAlpha);
    }

    const GeneralizedAlphaSettings& ga = ti.generalizedAlpha;
    // With useNewmark set, the spectral radius is not checked at all: a value of 1.5 then refuses
    // nothing.
    const bool spectralRadiusUsed =
        (method == RunMethod::ImplicitSecondOrder || method == RunMethod::LegacyGeneralizedAlpha) && !ga.useNewmark;
    if (spectralRadiusUsed) {
        checks.push_back({"timeIntegration.generalizedAlpha.spectralRadius", ga.spectralRadius,
                          ga.spectralRadius >= 0. && ga.spectralRadius <= 1.,
                          "at least 0 and at most 1 (above 1 the generalized-alpha method is unstable)"});
    }
    // The explicit methods get no Newton checks, so their Newton tolerances may hold any value.
    if (method == RunMethod::ImplicitSecondOrder || method == RunMethod::LegacyGeneralizedAlpha) { AddNewtonChecks(checks, ti.newton, false); }
    // Narrower than the condition before it: LegacyGeneralizedAlpha is not held to the reduction
    // factor, even if adaptiveStep is set.
    if (method == RunMethod::ImplicitSecondOrder && ti.adaptiveStep) {
        checks.push_back({"timeIntegration.adaptiveStepDecrease", ti.adaptiveStepDecrease,
                          ti.adaptiveStepDecrease > 0. && ti.adaptiveStepDecrease < 1.,
                          "above 0 and below 1 (the factor of a step reduction after a failed step; 1 or more repeats the failed step for "
                          "ever)"});
    }
    if (method == RunMethod::Explicit) {
        const DynamicSolverType type = ti.explicitIntegration.dynamicSolverType;
        // Only these two types are held to the error control settings. As an example for the
        // growth limit, 0.5 would allow steps of h, h/2, h/4 and so on, whose sum stays below 2h
        // however many are made.
        if (type == DynamicSolverType::ODE23 || type == DynamicSolverType::DOPRI5) {
            // the error control takes the new step size from these factors: a growth limit below 1
            // shrinks every accepted step, so that the time converges to a point before the end time,
            // and a safety factor outside (0, 1] can repeat a rejected step with an unchanged size
            checks.push_back({"timeIntegration.stepSizeMaxIncrease", ti.stepSizeMaxIncrease, ti.stepSizeMaxIncrease >= 1.,
                              ">= 1 (the largest growth of the step size per step)"});
            checks.push_back({"timeIntegration.stepSizeSafety", ti.stepSizeSafety, ti.stepSizeSafety > 0. && ti.stepSizeSafety <= 1.,
                              "> 0 and <= 1"});
            checks.push_back({"timeIntegration.absoluteTolerance", ti.absoluteTolerance, Finite(ti.absoluteTolerance) && ti.absoluteTolerance > 0.,
                              "finite and above 0 (the error of a coordinate near 0 is measured against it)"});
            // 0 is allowed here because the absolute tolerance has to be above 0, so the two can
            // never both vanish.
            checks.push_back({"timeIntegration.relativeTolerance", ti.relativeTolerance, Finite(ti.relativeTolerance) && ti.relativeTolerance >= 0.,
                              "finite and at least 0"});
        }
    }

    // The first failure in the order of adding wins. Single settings come before values derived
    // from them, so an infinite startTime is reported under its own name and not as an infinite
    // step size.
    for (const Check& check : checks) {
        if (!check.valid) { return Refusal(check); }
    }
    // Kept apart from the list because it concerns the system and not a setting, and needs its own
    // wording. It is reached only when all settings have passed.
    if (method == RunMethod::LegacyExplicitEuler && numberOfAlgebraicCoordinates > 0) {
        return "explicit time integration does not support algebraic coordiantes (constraints); the system has " +
               std::to_string(numberOfAlgebraicCoordinates) + " (use the solver 'GeneralizedAlpha', or MainSolverExplicit for constraints it "
               "can eliminate)";
    }
    return std::string();
}

// A std::string can hold a null character, but a C string ends there: a name such as "out", null,
// ".txt" would open the file "out" without notice. Names are judged only where the run would write
// to them.
std::string RefusedFileName(const SimulationSettings& simulationSettings, const CSystemData& systemData, RunMethod method)
{
    const SolutionSettings& s = simulationSettings.solutionSettings;
    // Comes before the return for the older integrators, so this check applies to every method.
    if (s.writeSolutionToFile && HasEmbeddedNull(s.coordinatesSolutionFileName)) {
        return EmbeddedNullText("simulationSettings.solutionSettings.coordinatesSolutionFileName", s.coordinatesSolutionFileName);
    }
    // the older integrators write the solution file only
    if (method == RunMethod::LegacyExplicitEuler || method == RunMethod::LegacyGeneralizedAlpha) { return std::string(); }
    // The static solver and the time integration each have their own level, and only that of the
    // running one decides whether the information file matters.
    const Index verboseModeFile =
        method == RunMethod::Static ? simulationSettings.staticSolver.verboseModeFile : simulationSettings.timeIntegration.verboseModeFile;
    if (verboseModeFile > 0 && HasEmbeddedNull(s.solverInformationFileName)) {
        return EmbeddedNullText("simulationSettings.solutionSettings.solverInformationFileName", s.solverInformationFileName);
    }
    const ResizableArray<CSensor*>& sensors = systemData.GetCSensors();
    for (Index i = 0; i < sensors.NumberOfItems(); i++) {
        const CSensor* sensor = sensors[i];
        // Empty entries and sensors that write no file are passed over, so their names cannot
        // refuse a run.
        if (sensor == nullptr || !sensor->GetWriteToFileFlag()) { continue; }
        // Despite its name, the text this call returns is what is judged and reported here as the
        // sensor's fileName.
        const std::string name = sensor->FileWritingInterval();
        // The index in the message is the position in the system's sensor list, counted from 0.
        if (HasEmbeddedNull(name)) { return EmbeddedNullText("sensor " + std::to_string(i) + ": parameter 'fileName'", name); }
    }
    return std::string();
}

} // namespace tobrel
