// The start-up flow: output streams, the pack branch with its roll-back, the hand-over to the core
// and the self-restart. Each returns 0, or -1 with the interpreter's error set (an exit request
// included); `module` is the launcher module, whose constants are read when a step needs them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace launcher {

int streams();                                                                       // _streams
int run_core(PyObject* module, PyObject* core_dir, PyObject* pack_v, PyObject* back);  // _run
int restart(PyObject* module, PyObject* env);  // _restart: always -1 (SystemExit or an error)
int start(PyObject* module);                   // main

}  // namespace launcher
