/*
 * Implements the state-keeping side of the system: the consistency flags, the refusal of calls
 * during solving or drawing, and the hand-over of the current state to the post-processing record.
 * A parameter change goes through NoteChangeNeedingAssembly, which keeps its description and
 * clears the flags through SetSystemIsConsistent. The Refuse functions return true after reporting
 * an error, so a caller asks them first and gives up its operation on true.
 */
#include "system/CSystem.h"
#include "foundation/ErrorReporting.h"

// The consistency and assembled flags keep their false initializers, so a new system counts as not
// assembled.
CSystem::CSystem()
{
    // cSystemData and postProcessData are constructed (and the latter reset) by their members
    postProcessData.Reset();
    loadFactor = 1.;
    solverSignalJacobianUpdate = false;
    ResetUserFunctions();
}

void CSystem::SetSystemIsConsistent(bool flag)
{
    systemIsConsistent = flag;
    cSystemData.GetCData().isConsistent.store(flag, std::memory_order_release);
    // Only false touches the ready flag; setting the system consistent does not declare
    // post-processing data ready.
    if (!flag) { postProcessData.postProcessDataReady.store(false, std::memory_order_release); }
}

void CSystem::NoteChangeNeedingAssembly(const std::string& what)
{
    // The first description wins: after changes to node 3 and then node 5, the text still names
    // node 3. The flags are cleared on each call regardless.
    if (changeNeedingAssembly.empty()) { changeNeedingAssembly = what; }
    SetSystemIsConsistent(false);
}

namespace {

void ReportNotAllowedWhileSolved(const std::string& operation)
{
    PyError(operation + ": not allowed while the system is being solved (called from a user function, a key-press function, a "
                        "dialog or preStepPyExecute); resetting, assembling and solving the system and adding or modifying its items "
                        "must wait until the solver has returned");
}

} // namespace

bool CSystem::RefuseWhileBeingSolved(const CSystem* system, const std::string& operation)
{
    // A null system counts as not being solved, so callers may pass one without testing it.
    if (system == nullptr || !system->IsBeingSolved()) { return false; }
    ReportNotAllowedWhileSolved(operation);
    return true;
}

namespace {

//! reports a call refused from a drawing function; the refusal itself does not close the window: the
//! drawing goes on (a drawing function that lets the error through is reported as failing, as any
//! other error it raises)
void ReportNotAllowedWhileDrawing(const std::string& text)
{
    // The exchange sets the flag and fetches its former value in one step, so a flag that was
    // already true stays true afterwards.
    const bool flagDeactivated = deactivateGlobalPyRuntimeErrorFlag.exchange(true, std::memory_order_acq_rel);
    struct Restore {
        bool flag;
        // Restoring in a destructor also covers PyError leaving by an exception.
        ~Restore() { deactivateGlobalPyRuntimeErrorFlag.store(flag, std::memory_order_release); }
    } restore{flagDeactivated};
    PyError(text);
}

} // namespace

bool CSystem::RefuseWhileBeingDrawn(const CSystem* system, const std::string& operation)
{
    // Asks only about this system's own drawing functions, so another system can still be
    // assembled meanwhile.
    if (system == nullptr || !system->IsBeingDrawn()) { return false; }
    ReportNotAllowedWhileDrawing(operation + ": not allowed while the render window draws (called from a graphics user function of "
                                             "this system); its assembly must wait until the drawing function has returned (other "
                                             "systems may be assembled)");
    return true;
}

bool CSystem::RefuseWhileDrawing(const std::string& operation)
{
    // Takes no system: a running drawing function of any system blocks the operation.
    if (!PostProcessData::DrawingFunctionsRunning()) { return false; }
    ReportNotAllowedWhileDrawing(operation + ": not allowed while the render window draws (called from a graphics user function); "
                                             "resetting and solving systems, adding systems, adding and modifying items, starting, "
                                             "stopping and serving the renderer and saving images must wait until the drawing "
                                             "function has returned");
    return true;
}

bool CSystem::NodeCountsChangedSinceAssembly(std::string& message) const
{
    const ResizableArray<CNode*>& nodes = cSystemData.GetCNodes();
    for (Index i = 0; i < nodes.NumberOfItems(); i++) {
        Index count = 0, assembled = 0;
        // Null entries are skipped. The call fills count and assembled, and message is written
        // only when a difference is found, for example 7 coordinates now against 6 at assembly.
        if (nodes[i] && nodes[i]->CoordinateCountChangedSinceAssembly(count, assembled)) {
            message = "node " + std::to_string(i) + " has " + std::to_string(count) + " coordinates, but had " + std::to_string(assembled) +
                      " when the system was assembled; call Assemble() after changing the number of coordinates";
            return true;
        }
    }
    return false;
}

void CSystem::ResetUserFunctions()
{
    userFunctionMainSystem = nullptr;
    // Assigning a default-constructed std::function leaves it empty, which a caller can test
    // before calling it.
    preStepUserFunction = PreStepUserFunction();
    postNewtonUserFunction = PostNewtonUserFunction();
}

void CSystem::UpdatePostProcessData(bool recordImage)
{
    postProcessData.PostState(cSystemData.GetCData().currentState, recordImage);
}
