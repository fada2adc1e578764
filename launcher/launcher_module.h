// The launcher module: a real module object whose constants and operations are C++.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "launcher/values.h"

namespace launcher {

// The module's __file__: "wisp", named after the launcher's source, directly in the executable
// folder. Owned, or null with the error set.
Obj launcher_file();

// Makes the launcher module, "__main__" or for a worker start "__parents_main__", registers it in
// sys.modules and runs its body: identity, constants, operations, then main() or the worker start.
// Returns 0, or -1 with the interpreter's error set.
int run_launcher_module(bool worker);

// Adds the operations (curve arithmetic, verification, pack store, start-up flow, main) to the
// module as Python callables. Returns 0, or -1 with the interpreter's error set.
int add_operations(PyObject* module);

}  // namespace launcher
