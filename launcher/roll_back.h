// The roll-back of a pack whose core failed before its screen came up: the pack is marked bad with
// the failure's trace and the executable starts again on the installed core. The core ran with its
// folder first on sys.path and may have changed the import system, the modules, the streams and
// the command line before it failed; so whatever the roll-back uses is made ready before the core
// starts, held here, and put back before it is used.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "launcher/values.h"

namespace launcher {

struct RollBackKit {
    Obj modules;    // sys.modules as it was, the roll-back's own modules among them
    Obj meta_path;  // sys.meta_path as it was
    Obj import;     // builtins.__import__ as it was
    Obj argv;       // the command line as the process entry made it
};

// Imports what the trace and the restart use and fills the kit. 0, or -1 with the error set.
int prepare_roll_back(RollBackKit& kit);

// The pack's core failed, its error pending. An exit request or an interrupt passes on; so does
// any other error once the core confirmed its screen by removing .trying. Otherwise the pack is
// marked bad with the trace and the executable restarted. `unconfirmable`: the start count could
// not be raised and no .trying was there when the core was handed over, so the core had no way to
// confirm, and its failure counts as one before its screen. Always -1.
int roll_back(PyObject* module, const RollBackKit& kit, const std::string& folder,
              PyObject* version, bool unconfirmable);

}  // namespace launcher
