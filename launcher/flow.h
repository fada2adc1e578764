// The start-up flow: output streams, the pack branch with its roll-back, the hand-over to the core
// and the self-restart. Each returns 0, or -1 with the interpreter's error set (an exit request
// included); `module` is the launcher module, whose constants are read when a step needs them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

namespace launcher {

int streams();                                                                         // _streams
int run_core(PyObject* module, PyObject* core_dir, PyObject* pack_v, PyObject* back);  // _run
// _restart: the child gets `argv` without its first entry. Always -1 (SystemExit or an error).
int restart(PyObject* module, PyObject* env, PyObject* argv);
int start(PyObject* module);  // main

// How a process ends: with a status, or by a signal.
struct Ending {
    int status = 0;
    int signal = 0;
    bool fixed = false;  // no failure of the process's own shutdown may change it
};

// When `exit_request` is the one by which the restart passes its child's end on: that end, the
// child's status or the signal that ended it (whose exit code is minus the signal), which this
// process then ends with as well, whatever its own shutdown meets. nullopt for any other.
std::optional<Ending> passed_on(PyObject* exit_request);

}  // namespace launcher
