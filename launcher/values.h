// Conversions between the interpreter's objects and the plain C++ data of signature/ and
// pack_store/, and the mapping of C++ failures onto the interpreter's error classes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack_store/json.h"
#include "pack_store/py_text.h"
#include "signature/curve.h"

namespace launcher {

// An owned reference: released when it goes out of scope.
struct Unref {
    void operator()(PyObject* o) const { Py_XDECREF(o); }
};
using Obj = std::unique_ptr<PyObject, Unref>;
inline Obj own(PyObject* o) { return Obj(o); }
inline Obj share(PyObject* o) {
    Py_XINCREF(o);
    return Obj(o);
}

// import name; getattr(o, name). Owned, or null with the error set.
inline Obj import_module(const char* name) { return own(PyImport_ImportModule(name)); }
inline Obj attr(PyObject* o, const char* name) { return own(PyObject_GetAttrString(o, name)); }

// True, with the error cleared, when the pending error is an ordinary one (class Exception);
// false, with the error left pending, for an exit request, an interrupt or any other BaseException.
bool absorb_ordinary();

// Sets the interpreter's error for the C++ exception being handled (call inside a catch block).
void set_error_from_current();

// Runs f (returning a new reference or nullptr with the error set) and turns every C++ exception
// into the matching interpreter error, so that none crosses into the interpreter.
template <class F>
PyObject* guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        set_error_from_current();
        return nullptr;
    }
}

// Integers of the curve arithmetic: 32-byte little-endian values, 0 <= v < p.
Obj int_from_le(std::span<const uint8_t> le);
bool coordinate_from_py(PyObject* v, signature::Bytes32& out, const char* what);
// A scalar: any non-negative integer, as many little-endian bytes as it needs.
bool scalar_from_py(PyObject* v, std::vector<uint8_t>& out);
Obj point_to_py(const signature::Point& pt);
bool point_from_py(PyObject* v, signature::Point& out);

// Texts. UTF-8 with a lone surrogate kept as its 3-byte form ("surrogatepass").
Obj text_to_py(std::string_view utf8);
std::optional<std::string> text_from_py(PyObject* str);  // str only; TypeError otherwise
// str(v) as UTF-8; nullopt with the error of str() pending.
std::optional<std::string> text_form(PyObject* v);
// str(v) as UTF-8, the empty text when str() fails with an ordinary error (a value with no text
// form has the empty version key); nullopt with an exit request or an interrupt pending.
std::optional<std::string> text_form_or_empty(PyObject* v);
// The pack-signing key of a choice as text: a str's UTF-8; a key of any other kind is the empty
// text, with which every pack fails its signature check. nullopt with the error set.
std::optional<std::string> choice_key(PyObject* pub);

// Paths: the file system encoding (UTF-8 with surrogateescape here), as os.fsencode does.
std::optional<std::string> path_from_py(PyObject* p);  // str, bytes or os.PathLike
Obj path_to_py(std::string_view fs);
// os.path.join(base, name) of a str base by the platform's rule (platform::join). Both cross as
// UTF-8 with surrogates kept, so that every str joins and comes back unchanged around the
// separator.
Obj join_text(PyObject* base, std::string_view name);

// Description values and integers of any size.
Obj pyint_to_py(const pack_store::PyInt& v);
Obj value_to_py(const pack_store::Value& v);
bool value_from_py(PyObject* v, pack_store::Value& out);

// OSError (the subclass that matches the error number) for a failed file operation.
void set_os_error(int err, PyObject* filename);

}  // namespace launcher
