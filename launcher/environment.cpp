// os.environ on this platform wraps the very dict posix.environ (file-system-encoded bytes to
// bytes, filled from the process environment at the interpreter's start): a read decodes the
// dict's value, a write encodes the text, passes it to putenv and stores it in the dict. Doing the
// same here gives exactly what os.environ would. Once os has been imported, its mapping is used
// instead, whatever a core or a library has made of it; so is any value that is not an exact str,
// whose own methods os.environ would call.
#include "launcher/environment.h"

#include <cstring>

#include "platform/platform.h"

namespace launcher {
namespace {

// os.environ when os is in sys.modules; null, with no error, when it is not.
Obj imported_environ() {
    Obj name = own(PyUnicode_FromString("os"));
    Obj os = name ? own(PyImport_GetModule(name.get())) : nullptr;
    if (!os) return nullptr;
    return attr(os.get(), "environ");
}

Obj os_environ() {
    Obj os = import_module("os");
    return os ? attr(os.get(), "environ") : nullptr;
}

Obj mapping_get(PyObject* env, const char* name, PyObject* fallback) {
    return own(PyObject_CallMethod(env, "get", "sO", name, fallback ? fallback : Py_None));
}

int mapping_set(PyObject* env, const char* name, PyObject* value) {
    Obj key = own(PyUnicode_FromString(name));
    return key ? PyObject_SetItem(env, key.get(), value) : -1;
}

// os.environ's encodevalue and os.putenv's checks: a str, encoded with surrogateescape, without a
// null byte. The encoded value, or null with the error set.
Obj encoded_value(PyObject* value) {
    Obj encoded = own(PyUnicode_EncodeFSDefault(value));
    if (!encoded) return nullptr;
    const char* bytes = PyBytes_AS_STRING(encoded.get());
    if (std::strlen(bytes) != static_cast<size_t>(PyBytes_GET_SIZE(encoded.get()))) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return nullptr;
    }
    return encoded;
}

}  // namespace

Obj posix_environ() {
    Obj posix = import_module("posix");
    Obj environ = posix ? attr(posix.get(), "environ") : nullptr;
    if (environ && !PyDict_Check(environ.get())) {
        PyErr_SetString(PyExc_TypeError, "posix.environ is not a dict");
        return nullptr;
    }
    return environ;
}

// Through os.environ once os is imported; before, the dict's bytes value, decoded, or fallback.
Obj env_get(const char* name, PyObject* fallback) {
    if (Obj env = imported_environ()) return mapping_get(env.get(), name, fallback);
    if (PyErr_Occurred()) return nullptr;
    Obj environ = posix_environ();
    Obj key = environ ? own(PyBytes_FromString(name)) : nullptr;
    if (!key) return nullptr;
    PyObject* value = PyDict_GetItemWithError(environ.get(), key.get());  // borrowed
    if (!value) return PyErr_Occurred() ? nullptr : share(fallback ? fallback : Py_None);
    if (PyBytes_Check(value))
        return own(
            PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value)));
    Obj env = os_environ();  // an entry that is no bytes: os.environ's own error
    return env ? mapping_get(env.get(), name, fallback) : nullptr;
}

// Through os.environ once os is imported, and for a str subclass; a value that is no str is a
// TypeError, as os.environ gives. Otherwise the value is encoded, checked and audited as putenv
// does, set in the process environment, then stored in the dict.
int env_set(const char* name, PyObject* value) {
    if (Obj env = imported_environ()) return mapping_set(env.get(), name, value);
    if (PyErr_Occurred()) return -1;
    if (!PyUnicode_CheckExact(value)) {
        if (!PyUnicode_Check(value)) {
            Obj type = own(PyType_GetName(Py_TYPE(value)));
            if (type) PyErr_Format(PyExc_TypeError, "str expected, not %U", type.get());
            return -1;
        }
        Obj env = os_environ();
        return env ? mapping_set(env.get(), name, value) : -1;
    }
    Obj environ = posix_environ();
    Obj key = environ ? own(PyBytes_FromString(name)) : nullptr;
    Obj encoded = key ? encoded_value(value) : nullptr;
    if (!encoded || PySys_Audit("os.putenv", "OO", key.get(), encoded.get()) < 0) return -1;
    platform::set_process_variable(name, PyBytes_AS_STRING(encoded.get()));
    return PyDict_SetItem(environ.get(), key.get(), encoded.get());
}

}  // namespace launcher
