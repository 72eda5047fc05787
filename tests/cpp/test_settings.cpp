// Simulation settings records in C++: printed texts, member-wise copies and the
// range checks of the attribute setters (what the solvers and bindings rely on).
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "settings/SimulationSettings.h"

namespace py = pybind11;

namespace {

// Works for any record with a `Print` that accepts a string stream, and returns its text
// unchanged, so the tests can compare whole blocks and embed one record's text in another's.
template <typename R>
std::string PrintText(const R& record)
{
    std::ostringstream os;
    record.Print(os);
    return os.str();
}

//! captures what the reporters print (through Python's print) and the pending error
class CapturedConsole
{
public:
    // Runs in the interpreter's global namespace, so a Python interpreter must already be running.
    // The previous stdout is kept in a single global: a second instance alive at the same time
    // would overwrite it with the first one's buffer, and stdout would never be restored.
    CapturedConsole()
    {
        py::exec("import io, sys\n_settingsTestSaved = sys.stdout\nsys.stdout = io.StringIO()\n");
    }
    ~CapturedConsole() { py::exec("import sys\nsys.stdout = _settingsTestSaved\n"); }
    // Relies on the `sys` import left behind by the constructor. The buffer is not emptied, so
    // each call returns everything printed since construction.
    std::string Text() const { return py::eval("sys.stdout.getvalue()").cast<std::string>(); }
    //! true if a Python error was pending; clears it
    static bool TakeError()
    {
        // `PyErr_Occurred` returns a borrowed reference, so there is nothing to release; only the
        // error indicator has to be cleared.
        const bool pending = PyErr_Occurred() != nullptr;
        PyErr_Clear();
        return pending;
    }
};

} // namespace

// Compares the complete text, so adding, renaming or reordering a printed member, or changing a
// default, fails here. Booleans appear as 0 or 1, an empty string leaves the blank after "=", and
// the block closes with an empty line.
TEST(SettingsPrint, SolutionSettingsDefaultText)
{
    const std::string expected =
        "SolutionSettings:\n"
        "  writeSolutionToFile = 1\n"
        "  appendToFile = 0\n"
        "  writeFileHeader = 1\n"
        "  writeFileFooter = 1\n"
        "  solutionWritePeriod = 0.01\n"
        "  exportVelocities = 1\n"
        "  exportAccelerations = 1\n"
        "  exportODE1Velocities = 1\n"
        "  exportAlgebraicCoordinates = 1\n"
        "  exportDataCoordinates = 1\n"
        "  coordinatesSolutionFileName = coordinatesSolution.txt\n"
        "  sensorsAppendToFile = 0\n"
        "  sensorsWriteFileHeader = 1\n"
        "  sensorsWritePeriod = 0.01\n"
        "  solverInformationFileName = solverInformation.txt\n"
        "  solutionInformation = \n"
        "  outputPrecision = 10\n"
        "  recordImagesInterval = -1\n"
        "\n";
    EXPECT_EQ(PrintText(SolutionSettings()), expected);
}

TEST(SettingsPrint, NestedBlocksAndScalarLines)
{
    const std::string discontinuous =
        "DiscontinuousSettings:\n  maxIterations = 5\n  ignoreMaxIterations = 1\n  iterationTolerance = 1\n\n";
    EXPECT_EQ(PrintText(DiscontinuousSettings()), discontinuous);

    const std::string explicitIntegration =
        "ExplicitIntegrationSettings:\n  eliminateConstraints = 1\n  useLieGroupIntegration = 1\n"
        "  dynamicSolverType = DOPRI5\n\n";
    const std::string generalizedAlpha =
        "GeneralizedAlphaSettings:\n  newmarkBeta = 0.25\n  newmarkGamma = 0.5\n  useIndex2Constraints = 0\n"
        "  useNewmark = 0\n  spectralRadius = 0.9\n  computeInitialAccelerations = 1\n\n";
    const std::string scalars =
        "  startTime = 0\n  endTime = 1\n  numberOfSteps = 100\n  adaptiveStep = 1\n"
        "  adaptiveStepRecoverySteps = 10\n  adaptiveStepIncrease = 2\n  adaptiveStepDecrease = 0.5\n"
        "  automaticStepSize = 1\n  minimumStepSize = 1e-08\n  initialStepSize = 0\n"
        "  absoluteTolerance = 1e-08\n  relativeTolerance = 1e-08\n  stepSizeSafety = 0.9\n"
        "  stepSizeMaxIncrease = 2\n  preStepPyExecute = \n  simulateInRealtime = 0\n  realtimeFactor = 1\n"
        "  verboseMode = 0\n  verboseModeFile = 0\n  stepInformation = 2\n";
    // A nested record is printed after its name with its own header and closing empty line, then
    // one more newline. The Newton text comes from `PrintText`, so this test fixes its position
    // but not its content.
    const std::string expected = "TimeIntegrationSettings:\n  newton = " + PrintText(NewtonSettings()) +
                                 "\n  discontinuous = " + discontinuous + "\n" + scalars +
                                 "  generalizedAlpha = " + generalizedAlpha + "\n" +
                                 "  explicitIntegration = " + explicitIntegration + "\n\n";
    EXPECT_EQ(PrintText(TimeIntegrationSettings()), expected);

    // Only the tail of the static solver's text is compared, which leaves out whatever is printed
    // before `numberOfLoadSteps`.
    const std::string staticScalars =
        "  numberOfLoadSteps = 1\n  loadStepDuration = 1\n  loadStepStart = 0\n  loadStepGeometric = 0\n"
        "  loadStepGeometricRange = 1000\n  useLoadFactor = 1\n  stabilizerODE2term = 0\n  adaptiveStep = 1\n"
        "  adaptiveStepRecoverySteps = 4\n  adaptiveStepIncrease = 2\n  adaptiveStepDecrease = 0.25\n"
        "  minimumStepSize = 1e-08\n  verboseMode = 1\n  verboseModeFile = 0\n  stepInformation = 2\n"
        "  preStepPyExecute = \n\n";
    const std::string staticText = PrintText(StaticSolverSettings());
    // Guards the unsigned subtraction below: with a shorter text it would wrap to a huge position
    // and `substr` would throw.
    ASSERT_GE(staticText.size(), staticScalars.size());
    EXPECT_EQ(staticText.substr(staticText.size() - staticScalars.size()), staticScalars);
}

// Values cast from integers without a matching enumerator must still print. They give the
// qualified "invalid" text, whereas a valid value prints its bare name, such as DOPRI5.
TEST(SettingsPrint, EnumerationValuesWithoutName)
{
    ExplicitIntegrationSettings e;
    for (int value : {0, 11}) {
        e.dynamicSolverType = static_cast<DynamicSolverType>(value);
        EXPECT_NE(PrintText(e).find("  dynamicSolverType = DynamicSolverType::invalid\n"), std::string::npos);
    }
    SimulationSettings s;
    s.linearSolverType = static_cast<LinearSolverType>(3);
    EXPECT_NE(PrintText(s).find("  linearSolverType = LinearSolverType::invalid\n"), std::string::npos);
}

TEST(SettingsCopy, MemberWiseAndIndependent)
{
    SimulationSettings original;
    original.timeIntegration.preStepPyExecute = "print('step')";
    original.timeIntegration.newton.numericalDifferentiation.relativeEpsilon = 1e-4;
    original.staticSolver.numberOfLoadSteps = 0; // internal assignments are not checked
    SimulationSettings copy(original);
    EXPECT_EQ(PrintText(copy), PrintText(original));
    // Changes strings and a number three levels down in the copy; storage shared with the original
    // would show up in the checks that follow.
    copy.timeIntegration.preStepPyExecute += "\nprint('again')";
    copy.solutionSettings.coordinatesSolutionFileName = "other.txt";
    copy.timeIntegration.newton.numericalDifferentiation.relativeEpsilon = 0.5;
    EXPECT_EQ(original.timeIntegration.preStepPyExecute, "print('step')");
    EXPECT_EQ(original.solutionSettings.coordinatesSolutionFileName, "coordinatesSolution.txt");
    EXPECT_EQ(original.timeIntegration.newton.numericalDifferentiation.relativeEpsilon, 1e-4);
    EXPECT_EQ(original.staticSolver.numberOfLoadSteps, 0);

    SimulationSettings moved(std::move(copy));
    EXPECT_EQ(moved.timeIntegration.preStepPyExecute, "print('step')\nprint('again')");
    EXPECT_EQ(moved.staticSolver.newton.relativeTolerance, 1e-8); // the two Newton records are apart
}

// Tests the edges of the accepted ranges: 0 where only negatives are refused, 1 as the smallest
// positive integer, 1e-300 to show that no tolerance is applied, and infinity because there is no
// upper limit.
TEST(SettingsChecks, InRangeValuesPassUnreported)
{
    CapturedConsole console;
    EXPECT_EQ(CheckUInt(0, "a"), 0);
    EXPECT_EQ(CheckPInt(1, "a"), 1);
    EXPECT_EQ(CheckUReal(0., "a"), 0.);
    EXPECT_EQ(CheckPReal(1e-300, "a"), 1e-300);
    EXPECT_EQ(CheckUReal(std::numeric_limits<Real>::infinity(), "a"), std::numeric_limits<Real>::infinity());
    EXPECT_FALSE(CapturedConsole::TakeError());
    EXPECT_EQ(console.Text(), "");
}

TEST(SettingsChecks, OutOfRangeReportsAndReturnsFallback)
{
    // Every ordered comparison with NaN is false, so a check written as "reject if value < 0"
    // would let it through. These cases need the check to reject whatever fails the accepting
    // comparison.
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    struct Case {
        Real result;
        Real fallback;
        std::string message;
    };
    // Must be constructed before the table, because the checks run and print while the array is
    // being initialised.
    CapturedConsole console;
    const Case cases[] = {
        {Real(CheckUInt(-1, "outputPrecision")), 0., "integer parameter 'outputPrecision' may not be negative, but received: -1"},
        {Real(CheckPInt(0, "numberOfSteps")), 1., "integer parameter 'numberOfSteps' must be positive (> 0), but received: 0"},
        {CheckUReal(-0.1, "startTime"), 0., "Real parameter 'startTime' may not be negative, but received: -0.1"},
        {CheckPReal(0., "minimumStepSize"), 1., "Real parameter 'minimumStepSize' must be positive (> 0), but received: 0"},
        {CheckUReal(nan, "endTime"), 0., "Real parameter 'endTime' may not be negative, but received: nan"},
        {CheckPReal(nan, "realtimeFactor"), 1., "Real parameter 'realtimeFactor' must be positive (> 0), but received: nan"},
        {CheckPReal(-123456789., "pivotTreshold"), 1., "Real parameter 'pivotTreshold' must be positive (> 0), but received: -1.23457e+08"},
    };
    // Comes before `Text`, since Python code should not be run with an error pending. One call
    // covers the whole table, so it shows that at least one check raised an error, not that each
    // did.
    EXPECT_TRUE(CapturedConsole::TakeError());
    const std::string text = console.Text();
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.fallback) << c.message;
        // The appended newline ties the match to the end of the line, so a received value of -1
        // cannot be satisfied by a longer number starting with the same digits.
        EXPECT_NE(text.find(c.message + "\n"), std::string::npos) << c.message;
    }
}
