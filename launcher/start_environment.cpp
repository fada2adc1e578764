#include "launcher/start_environment.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "launcher/environment.h"
#include "platform/platform.h"

namespace launcher {

RememberedEnvironment prepare_start_environment(const std::string& folder) {
    RememberedEnvironment remembered;
    for (size_t i = 0; i < start_variables.size(); ++i) {
        std::optional<std::string> v = platform::get_variable(start_variables[i]);
        if (v && !v->empty()) remembered[i] = std::move(v);
    }
    platform::set_process_variable("PATH", "/");
    platform::set_process_variable("PYTHONHOME", folder.c_str());
    for (const char* name : {"PYTHONMALLOC", "PYTHONTRACEMALLOC", "PYTHONDEVMODE"})
        platform::set_process_variable(name, nullptr);
    return remembered;
}

// os.environ keeps its entries in posix.environ (bytes to bytes), which the interpreter filled
// from the process environment during its start; os takes that very dict when it is imported, so
// changing the dict changes os.environ whether os is imported yet or not.
int restore_start_environment(const RememberedEnvironment& remembered) {
    Obj environ = posix_environ();
    if (!environ) return -1;
    for (size_t i = 0; i < start_variables.size(); ++i) {
        const std::optional<std::string>& v = remembered[i];
        platform::set_process_variable(start_variables[i], v ? v->c_str() : nullptr);
        Obj key = own(PyBytes_FromString(start_variables[i]));
        if (!key) return -1;
        if (v) {
            Obj value =
                own(PyBytes_FromStringAndSize(v->data(), static_cast<Py_ssize_t>(v->size())));
            if (!value || PyDict_SetItem(environ.get(), key.get(), value.get()) < 0) return -1;
        } else if (PyDict_DelItem(environ.get(), key.get()) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
            PyErr_Clear();
        }
    }
    return 0;
}

}  // namespace launcher
