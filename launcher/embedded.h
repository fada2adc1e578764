// Python code that the build compiled and placed inside the executable.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace launcher {

// Marshalled code of a module (or, for _deps, of one function).
struct EmbeddedModule {
    const char* name;
    const unsigned char* code;
    int size;
    bool is_package;
};

// The start modules as frozen-module rows, ending with a row of zeros.
extern const struct _frozen start_modules[];
extern const int start_module_count;

extern const EmbeddedModule build_info_module;
extern const EmbeddedModule cloud_key_module;  // one per executable: its own public key
extern const EmbeddedModule deps_code;

}  // namespace launcher
