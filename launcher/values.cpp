// Conversions between interpreter objects and the plain data of signature/ and pack_store/.
#include "launcher/values.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "signature/curve.h"

namespace launcher {

// Needs an error pending. Only errors derived from Exception are cleared; KeyboardInterrupt and
// SystemExit derive from BaseException alone, so they stay pending and the false tells the caller
// to pass them on.
bool absorb_ordinary() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

void set_os_error(int err, PyObject* filename) {
    // The PyErr_SetFromErrno functions read the number from errno, so it has to be set right
    // before them. They also pick the subclass: ENOENT raises FileNotFoundError.
    errno = err;
    if (filename)
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
    else
        PyErr_SetFromErrno(PyExc_OSError);
}

namespace {

// Builds the text through text_to_py, so that an encoded lone surrogate, which the strict decoding
// of PyErr_SetString rejects, still reaches the message.
void set_text_error(PyObject* type, const char* utf8) {
    Obj text = text_to_py(utf8);
    if (!text) {
        PyErr_Clear();
        PyErr_SetString(type, utf8);
        return;
    }
    PyErr_SetObject(type, text.get());
}

// std::system_error's text is "<what_arg>: <message>"; the what_arg the file layer gives is the
// path, which becomes the error's file name, as the interpreter's own file errors carry it.
void set_system_error(const std::system_error& e, const std::string* path) {
    std::string name;
    if (path) {
        name = *path;
    } else {
        std::string what = e.what(), tail = ": " + e.code().message();
        // With "/a/b: No such file or directory" the tail ": No such file or directory" is cut and
        // "/a/b" stays. A text that is nothing but the tail, or ends otherwise, leaves the name
        // empty, and the error then carries no file name.
        if (what.size() > tail.size() && what.ends_with(tail))
            name = what.substr(0, what.size() - tail.size());
    }
    Obj filename = name.empty() ? nullptr : path_to_py(name);
    // A path that cannot be converted costs only the file name: its own error is cleared so that
    // the OSError can take its place.
    if (!name.empty() && !filename) PyErr_Clear();
    set_os_error(e.code().value(), filename.get());
}

// OSError(number, message, path) from the platform's file error: the interpreter picks the
// subclass for the number (FileNotFoundError, ...), and the error's text is the file error's own.
void set_file_error(const platform::FileError& e) {
    Obj message = text_to_py(e.message);
    // The file name is null both for an empty path and for a failed conversion. The branches below
    // tell them apart by e.path: only the empty path gives the two-item form, while a failed
    // conversion leaves args null and ends in the fallback.
    Obj filename = message && !e.path.empty() ? path_to_py(e.path) : nullptr;
    Obj args;
    if (message && filename)
        args = own(Py_BuildValue("(iOO)", e.code().value(), message.get(), filename.get()));
    else if (message && e.path.empty())
        args = own(Py_BuildValue("(iO)", e.code().value(), message.get()));
    Obj error = args ? own(PyObject_Call(PyExc_OSError, args.get(), nullptr)) : nullptr;
    // Reached with the error of whichever step failed still pending. It is replaced by a plain
    // OSError, so that the number survives even when message or path does not.
    if (!error) {
        PyErr_Clear();
        set_os_error(e.code().value(), nullptr);
        return;
    }
    // Raised under the instance's own class, since the call of OSError may have returned a
    // subclass.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

}  // namespace

// Call it only inside a catch block: it rethrows the exception being handled to sort it by type,
// and a bare throw without one ends the process. The first matching handler wins, so derived types
// must stay ahead of their bases: filesystem_error before system_error, bad_alloc and
// invalid_argument before std::exception.
void set_error_from_current() {
    try {
        throw;
    } catch (const pack_store::Interrupted&) {
        // The interrupt check ran the signal handlers: their error (an interrupt, or an exit
        // request from a handler of the core's) is the one pending.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const pack_store::PackError& e) {
        PyObject* type =
            e.kind == pack_store::PackError::Kind::lookup ? PyExc_TypeError : PyExc_ValueError;
        set_text_error(type, e.what());
    } catch (const signature::BadPoint&) {
        PyErr_SetString(PyExc_ValueError, "bad point");
    } catch (const platform::FileError& e) {
        set_file_error(e);
    } catch (const std::filesystem::filesystem_error& e) {
        std::string path = e.path1().string();
        // Without a first path, null makes set_system_error look for a name in the error's text
        // instead.
        set_system_error(e, path.empty() ? nullptr : &path);
    } catch (const std::system_error& e) {
        set_system_error(e, nullptr);
    } catch (const pack_store::JsonError& e) {
        set_text_error(PyExc_ValueError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
        set_text_error(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        set_text_error(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected failure");
    }
}

// ---- integers of the curve arithmetic ----

Obj int_from_le(std::span<const uint8_t> le) {
    // The least significant byte comes first: the bytes 01 02 give 0x0201, which is 513.
    // from_bytes reads them as unsigned by default, so the result is never negative.
    Obj bytes = own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(le.data()),
                                              static_cast<Py_ssize_t>(le.size())));
    if (!bytes) return nullptr;
    return own(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "from_bytes", "Os",
                                   bytes.get(), "little"));
}

namespace {

// The field prime as an interpreter integer, made once and kept for the life of the process.
PyObject* prime() {
    static PyObject* p = nullptr;
    // A failed conversion leaves p null with the error set, so the next call tries again. Callers
    // get a borrowed reference and must not release it.
    if (!p) p = int_from_le(signature::curve().P).release();
    return p;
}

// The size must match exactly, because the copy fills all n bytes of out. to_bytes is looked up on
// the caller's object, and a subclass of int may override it, hence the check of its result.
bool copy_bytes(PyObject* bytes, uint8_t* out, size_t n) {
    if (!PyBytes_Check(bytes) || static_cast<size_t>(PyBytes_GET_SIZE(bytes)) != n) {
        PyErr_SetString(PyExc_SystemError, "to_bytes gave an unexpected result");
        return false;
    }
    std::memcpy(out, PyBytes_AS_STRING(bytes), n);
    return true;
}

bool require_int(PyObject* v, const char* what) {
    // Subclasses of int pass too, bool among them, so True counts as 1.
    if (PyLong_Check(v)) return true;
    PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.100s", what, Py_TYPE(v)->tp_name);
    return false;
}

}  // namespace

// Accepts 0 and p - 1, refuses -1 and p. The range is tested before to_bytes, whose own error for
// a negative number would be an OverflowError instead of this ValueError. On failure the error is
// set and false returned.
bool coordinate_from_py(PyObject* v, signature::Bytes32& out, const char* what) {
    if (!require_int(v, what)) return false;
    PyObject* p = prime();
    if (!p) return false;
    Obj zero = own(PyLong_FromLong(0));
    if (!zero) return false;
    int below_zero = PyObject_RichCompareBool(v, zero.get(), Py_LT);
    if (below_zero < 0) return false;
    int below_p = PyObject_RichCompareBool(v, p, Py_LT);
    if (below_p < 0) return false;
    if (below_zero || !below_p) {
        PyErr_Format(PyExc_ValueError, "%s must lie in 0 ... p - 1", what);
        return false;
    }
    Obj bytes = own(PyObject_CallMethod(v, "to_bytes", "is", 32, "little"));
    return bytes && copy_bytes(bytes.get(), out.data(), out.size());
}

// Unlike a coordinate, the scalar has no upper bound: out is resized to the fewest bytes that hold
// it, least significant first.
bool scalar_from_py(PyObject* v, std::vector<uint8_t>& out) {
    if (!require_int(v, "k")) return false;
    Obj zero = own(PyLong_FromLong(0));
    if (!zero) return false;
    int negative = PyObject_RichCompareBool(v, zero.get(), Py_LT);
    if (negative < 0) return false;
    if (negative) {
        PyErr_SetString(PyExc_ValueError, "k must not be negative");
        return false;
    }
    Obj bits = own(PyObject_CallMethod(v, "bit_length", nullptr));
    if (!bits) return false;
    Py_ssize_t n = PyLong_AsSsize_t(bits.get());
    // -1 is also the conversion's error return, so the pending error decides.
    if (n < 0 && PyErr_Occurred()) return false;
    // Rounds the bits up to whole bytes: 255 has 8 bits and takes 1 byte, 256 has 9 and takes 2,
    // and 0 has none, which leaves out empty.
    Py_ssize_t len = (n + 7) / 8;
    Obj bytes = own(PyObject_CallMethod(v, "to_bytes", "ns", len, "little"));
    if (!bytes) return false;
    out.resize(static_cast<size_t>(len));
    return copy_bytes(bytes.get(), out.data(), out.size());
}

Obj point_to_py(const signature::Point& pt) {
    Obj x = int_from_le(pt.X), y, z, t;
    // The chain stops at the first failed conversion, so no further interpreter call is made with
    // that error pending.
    if (!x || !(y = int_from_le(pt.Y)) || !(z = int_from_le(pt.Z)) || !(t = int_from_le(pt.T)))
        return nullptr;
    return own(PyTuple_Pack(4, x.get(), y.get(), z.get(), t.get()));
}

// Behaves like unpacking into four names: any iterable will do, and a wrong count raises
// ValueError. When a later coordinate is refused, the earlier ones have already been written to
// out, so out is of use only after true.
bool point_from_py(PyObject* v, signature::Point& out) {
    Obj seq = own(PySequence_Fast(v, ""));
    if (!seq) {
        // Only the TypeError of a non-iterable is reworded; an error raised by the iteration
        // itself under another type passes on unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.100s object",
                         Py_TYPE(v)->tp_name);
        }
        return false;
    }
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n > 4) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 4)");
        return false;
    }
    if (n < 4) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 4, got %zd)", n);
        return false;
    }
    // The items are borrowed from seq, which has to outlive the conversions below.
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    return coordinate_from_py(items[0], out.X, "X") && coordinate_from_py(items[1], out.Y, "Y") &&
           coordinate_from_py(items[2], out.Z, "Z") && coordinate_from_py(items[3], out.T, "T");
}

// ---- texts and paths ----

Obj text_to_py(std::string_view utf8) {
    // "surrogatepass" matches text_from_py, so a str with a lone surrogate survives the way out
    // and back: U+D800 travels as ED A0 80. Other malformed UTF-8 still fails with
    // UnicodeDecodeError.
    return own(
        PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"));
}

std::optional<std::string> text_from_py(PyObject* str) {
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %.100s", Py_TYPE(str)->tp_name);
        return std::nullopt;
    }
    Obj bytes = own(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    if (!bytes) return std::nullopt;
    // The size is passed along, so a NUL character inside the text does not cut it short.
    return std::string(PyBytes_AS_STRING(bytes.get()),
                       static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

std::optional<std::string> text_form(PyObject* v) {
    Obj s = own(PyObject_Str(v));
    if (!s) return std::nullopt;
    return text_from_py(s.get());
}

// After an ordinary failure of str() the text is empty and no error is pending; nullopt therefore
// means that an interrupt or exit request is.
std::optional<std::string> text_form_or_empty(PyObject* v) {
    auto text = text_form(v);
    if (!text && absorb_ordinary()) text.emplace();
    return text;
}

// A key that is not a str gives the empty string without an error; nullopt is left for a str that
// fails to encode.
std::optional<std::string> choice_key(PyObject* pub) {
    if (!PyUnicode_Check(pub)) return std::string();
    return text_from_py(pub);
}

// Takes str, bytes or an os.PathLike object and gives the file system's bytes. The converter
// refuses an embedded NUL, so the result can serve as a C string.
std::optional<std::string> path_from_py(PyObject* p) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(p, &bytes)) return std::nullopt;
    // The converter hands over a new reference; held releases it once the bytes are copied.
    Obj held = own(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

Obj path_to_py(std::string_view fs) {
    // Uses the file system encoding and its error handler, not text_to_py's UTF-8, as the
    // counterpart of path_from_py.
    return own(PyUnicode_DecodeFSDefaultAndSize(fs.data(), static_cast<Py_ssize_t>(fs.size())));
}

Obj join_text(PyObject* base, std::string_view name) {
    std::optional<std::string> b = text_from_py(base);
    if (!b) return nullptr;
    return text_to_py(platform::join(*b, name));
}

// ---- description values ----

Obj pyint_to_py(const pack_store::PyInt& v) {
    std::string text = (v.negative ? "-" : "") + v.digits;
    // With a null end pointer the whole text must be a number, or ValueError is raised. Negative
    // with the digits "12" is read as "-12".
    return own(PyLong_FromString(text.c_str(), nullptr, 10));
}

namespace {

// A scope that counts one level of nesting against the interpreter's recursion limit.
struct Nesting {
    // Whether the level was entered: a refused entry was not counted, so the destructor must not
    // leave it.
    bool ok;
    // The interpreter appends where to its RecursionError message, which is why the callers' texts
    // begin with a blank.
    explicit Nesting(const char* where) : ok(Py_EnterRecursiveCall(where) == 0) {}
    ~Nesting() {
        if (ok) Py_LeaveRecursiveCall();
    }
};

Obj array_to_py(const pack_store::Value& v) {
    Obj list = own(PyList_New(static_cast<Py_ssize_t>(v.items.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < v.items.size(); ++i) {
        Obj item = value_to_py(v.items[i]);
        if (!item) return nullptr;
        // PyList_SET_ITEM takes over the reference, hence release(). When an item fails earlier,
        // the list is freed with its remaining slots still null, which its deallocation allows.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

Obj object_to_py(const pack_store::Value& v) {
    Obj dict = own(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, member] : v.members) {
        Obj k = text_to_py(key), item;
        // PyDict_SetItem takes references of its own, so k and item keep theirs and release them
        // here. If a key occurs twice, the later value wins.
        if (!k || !(item = value_to_py(member)) ||
            PyDict_SetItem(dict.get(), k.get(), item.get()) < 0)
            return nullptr;
    }
    return dict;
}

}  // namespace

// Recurses through arrays and objects, each level counted by Nesting, so a description nested too
// deeply ends in RecursionError instead of exhausting the stack.
Obj value_to_py(const pack_store::Value& v) {
    using K = pack_store::Value::Kind;
    Nesting nesting(" while converting a description value");
    if (!nesting.ok) return nullptr;
    switch (v.kind) {
        case K::null: return share(Py_None);
        case K::boolean: return share(v.boolean ? Py_True : Py_False);
        // The number is kept as decimal text, so an integer beyond 64 bits converts exactly.
        case K::integer: return own(PyLong_FromString(v.number.c_str(), nullptr, 10));
        case K::real: return own(PyFloat_FromDouble(v.real));
        case K::text: return text_to_py(v.text);
        case K::array: return array_to_py(v);
        case K::object: return object_to_py(v);
    }
    PyErr_SetString(PyExc_SystemError, "unknown description value");
    return nullptr;
}

namespace {

bool items_from_py(PyObject* seq_obj, pack_store::Value& out) {
    Obj seq = own(PySequence_Fast(seq_obj, "expected a sequence"));
    if (!seq) return false;
    out.kind = pack_store::Value::Kind::array;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    // Sized up front so that each item is converted in place; after a failure the rest stay
    // default values and the caller gets false.
    out.items.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!value_from_py(PySequence_Fast_GET_ITEM(seq.get(), i),
                           out.items[static_cast<size_t>(i)]))
            return false;
    return true;
}

bool members_from_py(PyObject* dict, pack_store::Value& out) {
    out.kind = pack_store::Value::Kind::object;
    Py_ssize_t pos = 0;
    PyObject *key, *item;
    while (PyDict_Next(dict, &pos, &key, &item)) {
        // Keys must be str at every depth: {1: "a"} is refused with TypeError even inside a list.
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "expected string or bytes-like object, got '%.100s'",
                         Py_TYPE(key)->tp_name);
            return false;
        }
        auto k = text_from_py(key);
        if (!k) return false;
        pack_store::Value member;
        if (!value_from_py(item, member)) return false;
        out.members.emplace_back(std::move(*k), std::move(member));
    }
    return true;
}

// An integer keeps its decimal text; one too long for str() compares like any non-text.
bool integer_from_py(PyObject* v, pack_store::Value& out) {
    auto text = text_form(v);
    // An absorbed failure returns true and leaves out as the null value that value_from_py put
    // there; only an interrupt or exit request returns false.
    if (!text) return absorb_ordinary();
    out = pack_store::Value::make_integer(std::move(*text));
    return true;
}

}  // namespace

bool value_from_py(PyObject* v, pack_store::Value& out) {
    using K = pack_store::Value::Kind;
    Nesting nesting(" while converting a value");
    if (!nesting.ok) return false;
    // Reset before any test, so that the paths which return true without filling out yield null
    // whatever it held before.
    out = pack_store::Value{};
    if (v == Py_None) return true;
    // Must come before the integer test: bool is a subclass of int, and True would otherwise
    // become an integer with the text "True".
    if (PyBool_Check(v)) {
        out.kind = K::boolean;
        out.boolean = v == Py_True;
        return true;
    }
    if (PyLong_Check(v)) return integer_from_py(v, out);
    if (PyFloat_Check(v)) {
        out.kind = K::real;
        out.real = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (PyUnicode_Check(v)) {
        auto text = text_from_py(v);
        if (!text) return false;
        out = pack_store::Value::make_text(std::move(*text));
        return true;
    }
    // Tuples and lists both become arrays, so a tuple sent through value_to_py comes back as a
    // list.
    if (PyList_Check(v) || PyTuple_Check(v)) return items_from_py(v, out);
    if (PyDict_Check(v)) return members_from_py(v, out);
    return true;  // any other kind of value equals no text and no table: null serves
}

}  // namespace launcher
