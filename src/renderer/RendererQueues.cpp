// Request queues of the render window and their service on the Python thread
// (see RendererQueues.h), with the Python scripts of the dialogs.
#include <pybind11/pybind11.h>
#include <pybind11/eval.h>

#include "renderer/RendererQueues.h"
#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "pyinterface/PyConversions.h"
#include "graphics/RendererLink.h"
#include "renderer/GlfwRenderer.h"
#include "settings/VisualizationSettings.h"

#include <functional>
#include <vector>

namespace py = pybind11;

// The name goes into the warnings of ProcessPythonProcessQueue. The switch has no default, so a
// number cast to ProcessID that matches no enumerator reaches the last return.
const char* GetProcessIDString(ProcessID value)
{
    switch (value) {
    case ProcessID::_None: return "_None";
    case ProcessID::ShowVisualizationSettingsDialog: return "ShowVisualizationSettingsDialog";
    case ProcessID::ShowHelpDialog: return "ShowHelpDialog";
    case ProcessID::ShowPythonCommandDialog: return "ShowPythonCommandDialog";
    case ProcessID::ShowRightMouseSelectionDialog: return "ShowRightMouseSelectionDialog";
    }
    return "ProcessID::unknown";
}

namespace tobrel::renderer {

// Entries are {process id, value}, in the order of the requests. Each of the three queues has its
// own lock, so key events do not wait for a dialog request to be stored.
ResizableArray<SlimArray<int, 2>> pythonProcessQueue;
tobrel::LockFlag pythonProcessQueueLock{0};
// Pending code is kept as one text rather than as a list, so all of it runs in a single call.
std::string executableStringQueue;
tobrel::LockFlag executableStringQueueLock{0};
// Entries are {key, action, mods}, passed to the user function in this order.
ResizableArray<SlimArray<int, 3>> keyPressQueue;
tobrel::LockFlag keyPressQueueLock{0};

namespace {

//! sets deactivateGlobalPyRuntimeErrorFlag for its lifetime
struct QueuedWorkScope {
    // Setting the flag in a constructor and clearing it in the destructor also covers the paths
    // that leave through an exception or an early return.
    QueuedWorkScope() { deactivateGlobalPyRuntimeErrorFlag.store(true, std::memory_order_release); }
    ~QueuedWorkScope() { deactivateGlobalPyRuntimeErrorFlag.store(false, std::memory_order_release); }
};

//! the text of a Python error, and the error cleared
std::string TakePythonErrorText(py::error_already_set& error)
{
    // The text is copied first, then restore hands the error back to the interpreter and
    // PyErr_Clear removes it there. Without the clearing, the next Python call would start with an
    // error set.
    std::string text = error.what();
    error.restore();
    PyErr_Clear();
    return text;
}

// The integer 0 under the container key means that no container is attached, and the script then
// does nothing; the type test comes first so that a container object is not compared with 0. The
// imports stand outside the try block, so a missing module reaches the C++ handlers and their
// warning instead of the printed message.
const char* const settingsEditorScript =
    "import tobrel\n"
    "import numpy as np\n"
    "import tobrel.GUI\n"
    "try:\n"
    "    if 'currentRendererSystemContainer' not in tobrel.sys:\n"
    "        print('ERROR: problems with SystemContainer, probably not attached yet to renderer')\n"
    "    else:\n"
    "        guiSC = tobrel.sys['currentRendererSystemContainer']\n"
    "        if not (isinstance(guiSC, int) and guiSC == 0):\n"
    "            vis = guiSC.visualizationSettings.GetDictionaryWithTypeInfo()\n"
    "            guiSC.visualizationSettings.SetDictionary(tobrel.GUI.EditDictionaryWithTypeInfo(vis, tob, 'Visualization Settings'))\n"
    "except:\n"
    "    print('edit dialog for visualizationSettings failed')\n";

//! the help window: the help text in a scrolled text box, closed by Escape
std::string HelpScript()
{
    // The help text is pasted into a Python literal with triple single quotes. It must therefore
    // not contain three single quotes in a row or end with one, and a backslash in it is read as
    // an escape. The final mainloop returns when the window is closed, so the Python thread waits
    // in the script until then.
    return "import tkinter as tk\n"
           "_tobrelHelpText = '''" + GlfwRenderer::HelpText() + "'''\n"
           "_tobrelHelpRoot = tk.Tk()\n"
           "_tobrelHelpRoot.attributes('-topmost', True)\n"
           "_tobrelHelpRoot.title('Help on keyboard commands and mouse')\n"
           "_tobrelHelpRoot.lift()\n"
           "_tobrelHelpRoot.focus_force()\n"
           "_tobrelHelpRoot.bind('<Escape>', lambda event: _tobrelHelpRoot.destroy())\n"
           "_tobrelHelpScroll = tk.Scrollbar(_tobrelHelpRoot)\n"
           "_tobrelHelpBox = tk.Text(_tobrelHelpRoot, height=30, width=90)\n"
           "_tobrelHelpScroll.pack(side=tk.RIGHT, fill=tk.Y)\n"
           "_tobrelHelpBox.pack(side=tk.LEFT, fill=tk.Y)\n"
           "_tobrelHelpScroll.config(command=_tobrelHelpBox.yview)\n"
           "_tobrelHelpBox.config(yscrollcommand=_tobrelHelpScroll.set)\n"
           "_tobrelHelpBox.insert(tk.END, _tobrelHelpText)\n"
           "_tobrelHelpRoot.mainloop()\n";
}

// The typed text becomes the right side of an assignment. exec gets only globals(), so locals() is
// the same dictionary there and the value can be read back as a global: typing 1+2 stores 3 and
// prints it. A statement such as an import is a syntax error in that place and gives the failure
// message. The window is destroyed after a successful command; after a failed one it stays open
// for another try.
const char* const commandScript =
    "import tobrel\n"
    "import tkinter as tk\n"
    "from tkinter.scrolledtext import ScrolledText\n"
    "_tobrelCommandRoot = tk.Tk()\n"
    "_tobrelCommandRoot.focus_force()\n"
    "_tobrelCommandRoot.attributes('-topmost', True)\n"
    "_tobrelCommandRoot.bind('<Escape>', lambda event: _tobrelCommandRoot.destroy())\n"
    "tk.Label(_tobrelCommandRoot, text='Single command (press return to execute):', justify=tk.LEFT).grid(row=0, sticky=tk.W)\n"
    "_tobrelCommandEntry = tk.Entry(_tobrelCommandRoot, width=70)\n"
    "_tobrelCommandEntry.grid(row=1)\n"
    "def _tobrelExecuteCommand(event):\n"
    "    try:\n"
    "        _tobrelText = _tobrelCommandEntry.get()\n"
    "        print(_tobrelText)\n"
    "        exec(\"locals()['tempTOBRELexecute'] = \" + _tobrelText, globals())\n"
    "        if globals()['tempTOBRELexecute'] is not None:\n"
    "            print(globals()['tempTOBRELexecute'])\n"
    "        _tobrelCommandRoot.destroy()\n"
    "    except:\n"
    "        print('Execution of command failed. check your code!')\n"
    "_tobrelCommandEntry.bind('<Return>', _tobrelExecuteCommand)\n"
    "_tobrelCommandRoot.mainloop()\n";

// The dictionary is the one stored by SetSelectionDictionary. It is read before the try block, so
// a missing entry is raised to the caller, while a dictionary without a name ends in the printed
// message.
const char* const itemPropertiesScript =
    "import tobrel\n"
    "import numpy as np\n"
    "import tobrel.GUI\n"
    "d=tobrel.sys['currentRendererSelectionDict']\n"
    "try:\n"
    "    strName = 'properties of <' + d['name'] + '>'\n"
    "    tobrel.GUI.EditDictionary(d,False,dialogName=strName)\n"
    "except:\n"
    "    print('showing of dictionary failed')\n";

std::string KeyEventText(const SlimArray<int, 3>& event)
{
    // Matches the separator to the chosen print format: the event {65, 1, 0} becomes [65,1,0] with
    // the Python format and [65 1 0] without it.
    const char* separator = linalgPrintUsePythonFormat.load() ? "," : " ";
    return "[" + std::to_string(event[0]) + separator + std::to_string(event[1]) + separator + std::to_string(event[2]) + "]";
}

} // namespace

// The value is used by the right-mouse dialog, where it is the item id; the other dialogs ignore
// it.
void QueuePythonProcess(ProcessID id, int value)
{
    {
        tobrel::LockGuard guard(pythonProcessQueueLock);
        pythonProcessQueue.Append(SlimArray<int, 2>({(int)id, value}));
    }
    // the requests come from the window's callbacks: a dialog is never run inside one (single-threaded,
    // the pass serves the queues right after its event poll)
}

void QueueExecutableString(const std::string& code)
{
    {
        tobrel::LockGuard guard(executableStringQueueLock);
        // The line break in front keeps the code of several callers apart as statements: "a=1" and
        // "b=2" queued in turn give "\na=1\nb=2". Each piece must therefore start at indentation
        // zero.
        executableStringQueue += "\n";
        executableStringQueue += code;
    }
    // The guard's block has ended by now, which matters because the service takes the same lock.
    if (!GlfwRenderer::RunsOnOwnThread()) { ProcessExecutableStringQueue(); }
}

void QueueKeyPress(int key, int action, int mods)
{
    tobrel::LockGuard guard(keyPressQueueLock);
    keyPressQueue.Append(SlimArray<int, 3>({key, action, mods}));
}

void ExecutePythonCommand(const std::string& code)
{
    // Using the dictionary of __main__ for both globals and locals lets functions defined in a
    // script find its names, and names set by the code remain after the call.
    py::object mainNamespace = py::module_::import("__main__").attr("__dict__");
    // The destructor clears the flag even when the code raises. The error itself goes on to the
    // caller, which has to handle it.
    struct CommandScope {
        CommandScope() { GlfwRenderer::pythonCommandRunning.store(true, std::memory_order_release); }
        ~CommandScope() { GlfwRenderer::pythonCommandRunning.store(false, std::memory_order_release); }
    } scope;
    py::exec(code, mainNamespace, mainNamespace);
}

void RunRightMouseSelectionDialog(int itemID)
{
    // an item deleted since the click has no dictionary: no dialog, rather than the
    // dictionary of an earlier selection (or none at all)
    if (!GlfwRenderer::SetSelectionDictionary(itemID)) {
        globalOutputStream << "the selected item does not exist any more\n";
        return;
    }
    // Must follow SetSelectionDictionary, since the script takes the item's data from the entry
    // stored there.
    ExecutePythonCommand(itemPropertiesScript);
}

// Serves at most one request per call, so several queued dialogs open one after another over
// successive passes. The request is removed before its dialog runs; a failing dialog is not tried
// again.
void ProcessPythonProcessQueue()
{
    SlimArray<int, 2> request;
    {
        tobrel::LockGuard guard(pythonProcessQueueLock);
        if (pythonProcessQueue.NumberOfItems() == 0) { return; }
        request = pythonProcessQueue[0];
        const Index n = pythonProcessQueue.NumberOfItems();
        // Moves the remaining entries one place forward to keep their order: from [a, b, c] the
        // request a was copied, the loop leaves [b, c, c] and the new size 2 cuts off the last
        // one.
        for (Index i = 1; i < n; i++) { pythonProcessQueue[i - 1] = pythonProcessQueue[i]; }
        pythonProcessQueue.SetNumberOfItems(n - 1);
    }
    const ProcessID id = (ProcessID)request[0];
    const std::string name = GetProcessIDString(id);
    QueuedWorkScope scope;
    // The Python handler comes first because its error must also be fetched and cleared through
    // TakePythonErrorText. The last handler takes whatever is left, so an exception of the dialog
    // does not end the loop that serves the queues.
    try {
        switch (id) {
        case ProcessID::ShowVisualizationSettingsDialog: ExecutePythonCommand(settingsEditorScript); break;
        case ProcessID::ShowHelpDialog: ExecutePythonCommand(HelpScript()); break;
        case ProcessID::ShowPythonCommandDialog: ExecutePythonCommand(commandScript); break;
        case ProcessID::ShowRightMouseSelectionDialog: RunRightMouseSelectionDialog(request[1]); break;
        // An id without a dialog, such as _None, is taken from the queue without effect.
        default: break;
        }
    } catch (py::error_already_set& error) {
        PyWarning("Error when executing process " + name + "':\n" + TakePythonErrorText(error) + "\n; maybe a module is missing!");
    } catch (const std::runtime_error& error) {
        PyWarning("Error when executing process " + name + ":\n" + error.what() + "\n; maybe a module is missing!!");
    } catch (...) {
        PyWarning("Error when executing process " + name + "\nmaybe a module is missing and check your python code!!");
    }
}

void ProcessExecutableStringQueue()
{
    std::string code;
    {
        tobrel::LockGuard guard(executableStringQueueLock);
        if (executableStringQueue.empty()) { return; }
        // Swapping with an empty string takes the text and empties the queue in one short step.
        // Code that is queued while this text runs goes into a new batch and does not change the
        // one being executed.
        code.swap(executableStringQueue);
    }
    QueuedWorkScope scope;
    try {
        py::object mainNamespace = py::module_::import("__main__").attr("__dict__");
        // The whole batch is compiled and run as one text: a syntax error in one piece keeps all
        // of it from running, and an exception skips what comes after it.
        py::exec(code, mainNamespace, mainNamespace);
    } catch (py::error_already_set& error) {
        PyWarning("Error when executing '" + code + "':\n" + TakePythonErrorText(error) + "\n; maybe a module is missing!");
    } catch (const std::runtime_error& error) {
        PyWarning("Error when executing '" + code + "':\n" + error.what() + "\n; maybe a module is missing!!");
    } catch (...) {
        PyWarning("Error when executing '" + code + "'\nmaybe a module is missing and check your python code!!");
    }
}

void ProcessKeyPressQueue()
{
    std::vector<SlimArray<int, 3>> events;
    std::function<bool(int, int, int)> function;
    {
        tobrel::LockGuard guard(keyPressQueueLock);
        if (keyPressQueue.NumberOfItems() == 0) { return; }
        // The events are copied out so that the lock is free while the user function runs; the
        // window can go on adding keys meanwhile.
        for (const SlimArray<int, 3>& event : keyPressQueue) { events.push_back(event); }
        // The queue is emptied before the checks below, so keys pressed without an active renderer
        // do not pile up and are not delivered later.
        keyPressQueue.SetNumberOfItems(0);
        VisualizationSettings* settings = links.visualizationSettings.load(std::memory_order_acquire);
        if (GlfwRenderer::window.load(std::memory_order_acquire) == nullptr || !GlfwRenderer::RendererActive() || settings == nullptr) {
            return; // dropped
        }
        // If the user function assigns a new function to the setting, this copy stays valid and
        // the new one is used from the next batch on.
        function = settings->window.keyPressUserFunction; // copied once per batch (Python thread)
    }
    // With no function set, the events are discarded; calling an empty std::function would throw
    // for each of them.
    if (!function) { return; }
    QueuedWorkScope scope;
    for (const SlimArray<int, 3>& event : events) {
        try {
            // The returned bool is ignored here.
            function(event[0], event[1], event[2]);
        } catch (py::error_already_set& error) {
            PyWarning("Error when executing key press function with key " + KeyEventText(event) + "':\n" + TakePythonErrorText(error) +
                      "\n; check function parameters!");
            return; // the rest of the batch is dropped
        } catch (const std::runtime_error& error) {
            PyWarning("Error when executing key press function with key " + KeyEventText(event) + "':\n" + error.what() +
                      "\n; check function parameters!");
            return;
        } catch (...) {
            PyWarning("Error when executing key press function with key " + KeyEventText(event) + "\n; check function parameters!");
        }
    }
}

void ProcessAllRequestQueues()
{
    // a report of the operation that serves the queues may be pending (an item reported and
    // the solver goes on): it is set aside while the queued Python work runs and is pending
    // again afterwards, so no dialog or key function runs with an error set and the report
    // reaches the script unchanged
    PyErrorKeeper keeper;
    // One call opens at most one dialog but handles all code and keys pending when their turn
    // comes. Code queued by the dialog's script is thus already served in the same call.
    ProcessPythonProcessQueue();
    ProcessExecutableStringQueue();
    ProcessKeyPressQueue();
}

int NumberOfQueuedProcesses()
{
    // The count needs the lock as well, since the window thread may be appending at the same
    // moment. The result is a snapshot and can be outdated on return.
    tobrel::LockGuard guard(pythonProcessQueueLock);
    return (int)pythonProcessQueue.NumberOfItems();
}

int NumberOfQueuedKeyPresses()
{
    tobrel::LockGuard guard(keyPressQueueLock);
    return (int)keyPressQueue.NumberOfItems();
}

} // namespace tobrel::renderer
