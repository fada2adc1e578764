// The process environment as the interpreter's os.environ shows it, reached without importing os:
// importing os costs a fifth of the whole start, and a core whose main returns at once never
// needs it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "launcher/values.h"

namespace launcher {

// os.environ.get(name, fallback): the value as text; fallback (None when null) when unset.
Obj env_get(const char* name, PyObject* fallback = nullptr);

// os.environ[name] = value, with its errors. 0, or -1 with the interpreter's error set.
int env_set(const char* name, PyObject* value);

// posix.environ: the dict of file-system-encoded bytes that os.environ wraps (TypeError when it is
// no dict). Owned, or null with the error set.
Obj posix_environ();

}  // namespace launcher
