// The modules that the installation provides: the code in the archive beside the executable and
// inside the executable, and the extension modules under the executable folder that the archive's
// index lists, served by one finder that sits before the interpreter's path finder, so that a file
// of the same name on sys.path never replaces them. The finder also gives the installation's
// package metadata first to importlib.metadata.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace launcher {

// The archive's file name in the executable folder.
inline constexpr const char* archive_name = "modules.dat";

// Maps the archive of `folder` and puts the finder into sys.meta_path.
// Returns 0, or -1 with the interpreter's error set.
int install_carried_modules(const std::string& folder);

// A function made from code compiled into the executable, with `globals` as its module namespace
// and the launcher's file as its code's file name. New reference, or nullptr with the error set.
PyObject* embedded_function(const struct EmbeddedModule& code, PyObject* globals,
                            PyObject* filename);

}  // namespace launcher
