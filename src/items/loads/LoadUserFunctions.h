// Calls of the Python user functions of loads, inside the guarded user-function
// call. If the guarded call ends without a result (an error it does not rethrow),
// the load delivers its stored value.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/SlimVector.h"
#include "pyinterface/ItemConversions.h"

class MainSystem;

//! the MainSystem as the Python object user functions receive (the script's own object when alive)
py::object MainSystem2PyObject(const MainSystem& mainSystem);

//! function(mbs, t, loadVector as list) converted to a 3D vector
Vector3D EvaluateLoadVectorUserFunction(const PythonUserFunction& function, const MainSystem& mainSystem, Real t,
                                        const Vector3D& loadVector, const char* label);
//! function(mbs, t, load) converted to a float
Real EvaluateLoadUserFunction(const PythonUserFunction& function, const MainSystem& mainSystem, Real t, Real load, const char* label);
