// Interim: until the start-up flow is in place, main() hands over to the installed core in `core`.
#include "launcher/launcher_module.h"

namespace launcher {
namespace {

PyObject* interim_main(PyObject* module, PyObject*) {
    PyObject* here = PyObject_GetAttrString(module, "HERE");
    if (!here) return nullptr;
    PyObject* core = PyUnicode_FromFormat("%U/core", here);
    Py_DECREF(here);
    if (!core) return nullptr;
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (!path || PyList_Insert(path, 0, core) < 0) {
        Py_DECREF(core);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "sys.path is missing");
        return nullptr;
    }
    Py_DECREF(core);
    PyObject* app = PyImport_ImportModule("app");
    if (!app) return nullptr;
    PyObject* result = PyObject_CallMethod(app, "main", nullptr);
    Py_DECREF(app);
    if (!result) return nullptr;
    Py_DECREF(result);
    Py_RETURN_NONE;
}

PyMethodDef interim_methods[] = {
    {"main", interim_main, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_operations(PyObject* module) {
    return PyModule_AddFunctions(module, interim_methods);
}

}  // namespace launcher
