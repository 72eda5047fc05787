// Requests of the render window to the Python thread: dialogs (process queue),
// Python code given by C++ callers (executable-string queue) and key events for
// the key-press user function (key queue). Producers: the window thread and, in
// single-threaded rendering, the Python thread; the consumer is the Python
// thread only. A queue lock is held only while elements are appended, copied or
// removed, never while Python runs.
//
// Everything crosses as data: a request is a number, a key event three numbers.
// No Python source is ever built from text of the window (prints go through
// QueuePythonPrint of the graphics links).
#pragma once

#include "foundation/ResizableArray.h"
#include "foundation/SlimArray.h"
#include "foundation/SpinLock.h"

#include <string>

enum class ProcessID : int {
    _None = 0,
    ShowVisualizationSettingsDialog = 1,
    ShowHelpDialog = 2,
    ShowPythonCommandDialog = 3,
    ShowRightMouseSelectionDialog = 4,
};

const char* GetProcessIDString(ProcessID value);

namespace tobrel::renderer {

extern ResizableArray<SlimArray<int, 2>> pythonProcessQueue;
extern tobrel::LockFlag pythonProcessQueueLock;
extern std::string executableStringQueue;
extern tobrel::LockFlag executableStringQueueLock;
extern ResizableArray<SlimArray<int, 3>> keyPressQueue;
extern tobrel::LockFlag keyPressQueueLock;

//! queues a dialog request (from the window's callbacks); served with the other queues, never inside a callback
void QueuePythonProcess(ProcessID id, int value);
//! queues Python code from a C++ caller; served at once when the renderer has no thread of its own
void QueueExecutableString(const std::string& code);
//! queues a key event (no immediate service: the key callback decides)
void QueueKeyPress(int key, int action, int mods);

// Python thread only; each reports its own errors as warnings and lets none through
// (a failing dialog or key function never ends a running script or solve).
void ProcessPythonProcessQueue();
void ProcessExecutableStringQueue();
void ProcessKeyPressQueue();
//! the three in their order
void ProcessAllRequestQueues();

//! runs code as statements in __main__'s namespace with pythonCommandRunning set (Python thread)
void ExecutePythonCommand(const std::string& code);
//! item dialog of a right-clicked item (Python thread)
void RunRightMouseSelectionDialog(int itemID);

//! number of pending entries of the three queues (tests)
int NumberOfQueuedProcesses();
int NumberOfQueuedKeyPresses();

} // namespace tobrel::renderer
