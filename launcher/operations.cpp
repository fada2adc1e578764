// The launcher module's operations as Python callables over the C++ of signature/, pack_store/ and
// the start-up flow. The shell itself calls the C++ directly; these names make the module complete
// and let a core or a test reach each operation with its own parameters and defaults.
#include <string>

#include "launcher/flow.h"
#include "launcher/launcher_module.h"
#include "launcher/values.h"
#include "pack_store/pack_store.h"
#include "signature/curve.h"
#include "signature/signature.h"

namespace launcher {
namespace {

using Kw = const char*[];

// Returns false with the interpreter's error set. `names` must end with a null entry, and the text
// after the colon in `format` is the function name used in error messages. The outputs are
// borrowed references; an optional one that the caller leaves out keeps the value it had before
// the call.
bool parse(PyObject* args, PyObject* kw, const char* format, const char* const* names,
           auto... out) {
    return PyArg_ParseTupleAndKeywords(args, kw, format, const_cast<char**>(names), out...) != 0;
}

// A new reference to None as an expression, so that it can stand in a conditional or end a lambda
// passed to guarded.
PyObject* none() { Py_RETURN_NONE; }

// ---- curve arithmetic ----

PyObject* op_xrec(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"y", "sign", nullptr};
    PyObject *y, *sign;
    if (!parse(args, kw, "OO:_xrec", names, &y, &sign)) return nullptr;
    signature::Bytes32 y_le;
    if (!coordinate_from_py(y, y_le, "y")) return nullptr;
    // bool is a subclass of int, so True and False pass here and count as 1 and 0.
    if (!PyLong_Check(sign)) return PyErr_Format(PyExc_TypeError, "sign must be an integer");
    int overflow = 0;
    long s = PyLong_AsLongAndOverflow(sign, &overflow);
    if (s == -1 && PyErr_Occurred()) return nullptr;
    // An integer too big for a long sets `overflow` and gives -1 without raising. So 2**70 passes
    // the error test above and gets its ValueError here, as a plain -1 or 2 does.
    if (overflow || (s != 0 && s != 1))
        return PyErr_Format(PyExc_ValueError, "sign must be 0 or 1");
    // The work runs inside guarded because no C++ exception may cross the interpreter's C frames.
    // release() gives the caller the new reference it expects.
    return guarded(
        [&] { return int_from_le(signature::xrec(y_le, static_cast<int>(s))).release(); });
}

PyObject* op_add(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"a", "b", nullptr};
    PyObject *a, *b;
    if (!parse(args, kw, "OO:_add", names, &a, &b)) return nullptr;
    signature::Point pa, pb;
    if (!point_from_py(a, pa) || !point_from_py(b, pb)) return nullptr;
    return guarded([&] { return point_to_py(signature::add(pa, pb)).release(); });
}

PyObject* op_mul(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"k", "pt", nullptr};
    PyObject *k, *pt;
    if (!parse(args, kw, "OO:_mul", names, &k, &pt)) return nullptr;
    // Unlike a coordinate, which fills a fixed Bytes32, the scalar is held in a vector.
    std::vector<uint8_t> k_le;
    signature::Point p;
    if (!scalar_from_py(k, k_le) || !point_from_py(pt, p)) return nullptr;
    return guarded([&] { return point_to_py(signature::mul(k_le, p)).release(); });
}

PyObject* op_enc(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"pt", nullptr};
    PyObject* pt;
    if (!parse(args, kw, "O:_enc", names, &pt)) return nullptr;
    signature::Point p;
    if (!point_from_py(pt, p)) return nullptr;
    return guarded([&] {
        signature::Bytes32 e = signature::enc(p);
        // The bytes object copies the 32 bytes, so the local array may end with the lambda.
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e.data()), e.size());
    });
}

// A view of a bytes-like argument, released with the scope.
struct View {
    // `buf` must stay declared before `ok`. Members are initialised in declaration order, and
    // initialising `ok` is what fills `buf`; the other way round, the `{}` here would wipe the
    // view just taken and the release would miss its owner.
    Py_buffer buf{};
    bool ok = false;
    explicit View(PyObject* o) : ok(PyObject_GetBuffer(o, &buf, PyBUF_SIMPLE) == 0) {}
    ~View() {
        // After a failed request there is nothing to release, and the interpreter's error is still
        // set for the caller to pass on or absorb.
        if (ok) PyBuffer_Release(&buf);
    }
    // Valid only while this View lives, since the span points into the exporter's own memory.
    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t*>(buf.buf), static_cast<size_t>(buf.len)};
    }
};

PyObject* op_dec(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"bs", nullptr};
    PyObject* bs;
    if (!parse(args, kw, "O:_dec", names, &bs)) return nullptr;
    View view(bs);
    // Here an argument that is not bytes-like, such as a str, raises TypeError, whereas ed_verify
    // answers False.
    if (!view.ok) return nullptr;
    return guarded([&] { return point_to_py(signature::dec(view.bytes())).release(); });
}

// Never raises for bad input: whatever is not bytes-like is simply no valid signature.
PyObject* op_ed_verify(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"pub", "msg", "sig", nullptr};
    PyObject *pub, *msg, *sig;
    if (!parse(args, kw, "OOO:ed_verify", names, &pub, &msg, &sig)) return nullptr;
    // False once the error could be absorbed; otherwise null, with the error still set. Each view
    // is tested before the next is taken, so that no further request runs with an error pending. A
    // wrong number of arguments still raises, as parse comes first.
    auto not_bytes = [] { return absorb_ordinary() ? Py_NewRef(Py_False) : nullptr; };
    View p(pub);
    if (!p.ok) return not_bytes();
    View m(msg);
    if (!m.ok) return not_bytes();
    View s(sig);
    if (!s.ok) return not_bytes();
    return PyBool_FromLong(signature::ed_verify(p.bytes(), m.bytes(), s.bytes()));
}

// ---- data folder, version keys, digests ----

PyObject* op_data_dir(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"name", nullptr};
    PyObject* name;
    // The format `U` accepts only a str, so any other type raises TypeError before the path
    // conversion.
    if (!parse(args, kw, "U:_data_dir", names, &name)) return nullptr;
    auto n = path_from_py(name);
    if (!n) return nullptr;
    return guarded([&] { return path_to_py(pack_store::data_dir(*n)).release(); });
}

// An empty key gives the empty tuple. Python compares tuples part by part, so a key with the parts
// 1 and 10 ranks above one with 1 and 9, which a comparison as text would get wrong.
Obj key_to_py(const pack_store::VersionKey& key) {
    Obj tuple = own(PyTuple_New(static_cast<Py_ssize_t>(key.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < key.size(); ++i) {
        Obj part = pyint_to_py(key[i]);
        // Leaving half-way is allowed: the unfilled slots are null, and a tuple can be freed in
        // that state.
        if (!part) return nullptr;
        // PyTuple_SET_ITEM takes over the reference, hence the release().
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), part.release());
    }
    return tuple;
}

// The key of str(v); a value whose text form cannot be made has the empty key.
PyObject* op_vnum(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"v", nullptr};
    PyObject* v;
    if (!parse(args, kw, "O:_vnum", names, &v)) return nullptr;
    auto text = text_form_or_empty(v);
    if (!text) return nullptr;
    return guarded([&] { return key_to_py(pack_store::vnum(std::string_view(*text))).release(); });
}

PyObject* op_sha(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"p", nullptr};
    PyObject* p;
    if (!parse(args, kw, "O:_sha", names, &p)) return nullptr;
    auto path = path_from_py(p);
    if (!path) return nullptr;
    // Has its own handlers in place of guarded, because the operating system's error is to be
    // raised together with the path object `p`, which guarded does not get. The system_error
    // handler must stay ahead of the catch-all, or it would never be reached.
    try {
        return text_to_py(signature::sha_file(*path)).release();
    } catch (const std::system_error& e) {
        set_os_error(e.code().value(), p);
        return nullptr;
    } catch (...) {
        set_error_from_current();
        return nullptr;
    }
}

// ---- pack checks ----

PyObject* op_check_files(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"d", "files", nullptr};
    PyObject *d, *files;
    if (!parse(args, kw, "OO:check_files", names, &d, &files)) return nullptr;
    auto dir = path_from_py(d);
    pack_store::Value table;
    // The table is converted in full before the check starts, so a value that cannot be converted
    // raises before check_files runs.
    if (!dir || !value_from_py(files, table)) return nullptr;
    return guarded([&] {
        // None means only that the check came back without an exception.
        pack_store::check_files(*dir, table);
        return none();
    });
}

// The key as text: no key (none, the empty text) is the empty text, as the check tests truth; a
// key of another kind is nullopt, and only its decoding fails.
std::optional<std::string> pub_from_py(PyObject* pub, bool& wrong_kind) {
    // `wrong_kind` separates two cases that both return the empty text: None or b"" leaves it
    // false and counts as no key, while b"ab" sets it to true. nullopt means that an error is set,
    // from the text conversion or from the truth test, which can run the object's own code.
    wrong_kind = false;
    if (PyUnicode_Check(pub)) return text_from_py(pub);
    int truth = PyObject_IsTrue(pub);
    if (truth < 0) return std::nullopt;
    wrong_kind = truth != 0;
    return std::string();
}

// A key that is no text fails where its decoding comes, after both files were read: the check
// with no key gets exactly that far.
PyObject* check_with_wrong_key(const std::string& dir, PyObject* pub) {
    try {
        // The empty text stands for no key here, so faults found before the key is needed are
        // reported ahead of its wrong type.
        pack_store::check_pack(dir, "");
    } catch (const pack_store::PackError& e) {
        // A PackError of another kind goes on unchanged to the guarded call in op_check_pack, as
        // does an exception of another type, which this handler does not catch. The value kind is
        // dropped in favour of the TypeError below.
        if (e.kind != pack_store::PackError::Kind::value) throw;
    }
    return PyErr_Format(PyExc_TypeError, "fromhex() argument must be str, not %.100s",
                        Py_TYPE(pub)->tp_name);
}

// self: the tuple (SHELL, PY_TAG) as the module held them when check_pack was defined.
PyObject* op_check_pack(PyObject* self, PyObject* args, PyObject* kw) {
    static Kw names = {"d", "pub", "shell", "py", nullptr};
    // `shell` and `py` start as borrowed entries of the `self` tuple, which the function object
    // keeps alive; parse overwrites them only when the caller passes them.
    PyObject *d, *pub, *shell = PyTuple_GET_ITEM(self, 0), *py = PyTuple_GET_ITEM(self, 1);
    if (!parse(args, kw, "OO|OO:check_pack", names, &d, &pub, &shell, &py)) return nullptr;
    auto dir = path_from_py(d);
    if (!dir) return nullptr;
    bool wrong_kind = false;
    auto key = pub_from_py(pub, wrong_kind);
    if (!key) return nullptr;
    // The shell number goes to the check as text, so a caller may pass 3 or "3" with the same
    // effect.
    auto shell_text = text_form(shell);
    if (!shell_text) return nullptr;
    std::optional<std::string> tag;
    // A `py` that is not a str, None for example, is no error here: the tag stays nullopt and
    // check_pack receives that. Only a str that cannot be converted stops the call.
    if (PyUnicode_Check(py) && !(tag = text_from_py(py))) return nullptr;
    return guarded([&] {
        // Tested inside guarded because check_with_wrong_key can rethrow. The conversions of
        // `shell` and `py` are already done, so their errors come before the key's.
        if (wrong_kind) return check_with_wrong_key(*dir, pub);
        return value_to_py(pack_store::check_pack(*dir, *key, *shell_text, tag)).release();
    });
}

// ---- markers ----

// Never raises an ordinary error. A text form that fails leaves an empty marker, as opening the
// file comes before forming the text.
PyObject* op_mark_bad(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"d", "why", nullptr};
    PyObject *d, *why;
    if (!parse(args, kw, "OO:_mark_bad", names, &d, &why)) return nullptr;
    auto dir = path_from_py(d);
    // With no usable path there is no folder to mark, so an ordinary error ends as None and
    // nothing is written.
    if (!dir) return absorb_ordinary() ? none() : nullptr;
    auto text = text_form(why);
    // When the error can be absorbed, this block is skipped and `text` is still nullopt, which the
    // last call passes on for the empty marker.
    if (!text && !absorb_ordinary()) {  // the file is emptied first; then the error leaves
        // Takes the error out of the interpreter, so that the write below runs with none pending
        // and a failure of its own can be told apart.
        Obj pending = own(PyErr_GetRaisedException());
        PyObject* marked = guarded([&] {
            pack_store::mark_bad(*dir, std::nullopt);
            return none();
        });
        // The new error is the one that leaves; the pending one is dropped with its owner.
        if (!marked) return nullptr;  // an interrupt of the write itself
        Py_DECREF(marked);
        // PyErr_SetRaisedException takes over the reference, hence the release().
        PyErr_SetRaisedException(pending.release());
        return nullptr;
    }
    return guarded([&] {
        pack_store::mark_bad(*dir, text);
        return none();
    });
}

PyObject* op_tries(PyObject*, PyObject* args, PyObject* kw) {
    static Kw names = {"d", nullptr};
    PyObject* d;
    if (!parse(args, kw, "O:_tries", names, &d)) return nullptr;
    auto dir = path_from_py(d);
    // A path that cannot be converted counts as 0 starts, unless the error is one that cannot be
    // absorbed.
    if (!dir) return absorb_ordinary() ? PyLong_FromLong(0) : nullptr;
    return guarded([&] { return pyint_to_py(pack_store::tries(*dir)).release(); });
}

// ---- the choice ----

// The named tuple PackChoice(folder, info, back), made at the first call of choose and kept for
// the life of the process.
PyObject* pack_choice_type(PyObject* module) {
    // Holds a strong reference that is never given back. It stays null when making the type fails,
    // so the next call tries again.
    static PyObject* type = nullptr;
    if (type) return type;
    Obj collections = import_module("collections");
    if (!collections) return nullptr;
    Obj make = attr(collections.get(), "namedtuple");
    // Each step runs only if the one before it succeeded, so no interpreter call is made with an
    // error pending and the single test of `kwargs` covers the whole chain.
    Obj module_name = make ? own(PyModule_GetNameObject(module)) : nullptr;
    // Builds the arguments ("PackChoice", ["folder", "info", "back"]); the order of the names must
    // match the order in which choice_to_py passes the values.
    Obj args = module_name ? own(Py_BuildValue("(s[sss])", "PackChoice", "folder", "info", "back"))
                           : nullptr;
    // Without an explicit module, namedtuple takes the name from the calling Python frame, which a
    // call from C++ does not provide for this module.
    Obj kwargs = args ? own(Py_BuildValue("{sO}", "module", module_name.get())) : nullptr;
    if (!kwargs) return nullptr;
    type = PyObject_Call(make.get(), args.get(), kwargs.get());
    return type;
}

Obj choice_to_py(PyObject* module, const pack_store::PackChoice& c) {
    // Borrowed from the static in pack_choice_type, so it is not released here.
    PyObject* type = pack_choice_type(module);
    if (!type) return nullptr;
    Obj folder = c.folder ? path_to_py(*c.folder) : share(Py_None);
    if (!folder) return nullptr;
    Obj info = c.info ? value_to_py(*c.info) : share(Py_None);
    // A failed `info` leaves `back` null too, so one test covers both.
    Obj back = info ? path_to_py(c.back) : nullptr;
    if (!back) return nullptr;
    // The closing nullptr ends the variable argument list.
    return own(PyObject_CallFunctionObjArgs(type, folder.get(), info.get(), back.get(), nullptr));
}

PyObject* op_choose(PyObject* module, PyObject* args, PyObject* kw) {
    static Kw names = {"root", "core_v", "pub", "same", nullptr};
    PyObject *root, *core_v, *pub, *same = Py_False;
    if (!parse(args, kw, "OOO|O:choose", names, &root, &core_v, &pub, &same)) return nullptr;
    // The truth test accepts any object and may run its code, so it can raise; it is done before
    // any folder is looked at.
    int same_v = PyObject_IsTrue(same);
    if (same_v < 0) return nullptr;
    auto dir = path_from_py(root);
    if (!dir) {  // a folder that cannot be named cannot be listed: no pack
        if (!absorb_ordinary()) return nullptr;
        return choice_to_py(module, pack_store::PackChoice{}).release();
    }
    auto core = text_form_or_empty(core_v);
    // A failed `core` also leaves `key` empty, so the test below covers both, and `*core` is read
    // only when it holds a value.
    auto key = core ? choice_key(pub) : std::nullopt;
    if (!key) return nullptr;
    return guarded([&] {
        return choice_to_py(module, pack_store::choose(*dir, *core, *key, same_v != 0)).release();
    });
}

// ---- start-up flow ----

PyObject* op_run(PyObject* module, PyObject* args, PyObject* kw) {
    static Kw names = {"core_dir", "pack_v", "back", nullptr};
    PyObject *core_dir, *pack_v, *back;
    if (!parse(args, kw, "OOO:_run", names, &core_dir, &pack_v, &back)) return nullptr;
    return guarded([&] { return run_core(module, core_dir, pack_v, back) < 0 ? nullptr : none(); });
}

PyObject* op_restart(PyObject* module, PyObject* args, PyObject* kw) {
    static Kw names = {"env", nullptr};
    PyObject* env;
    if (!parse(args, kw, "O:_restart", names, &env)) return nullptr;
    PyObject* argv = PySys_GetObject("argv");  // borrowed
    // PySys_GetObject returns null without setting an error, so the missing name has to be raised
    // here.
    if (!argv) return PyErr_Format(PyExc_AttributeError, "module 'sys' has no attribute 'argv'");
    return guarded([&] { return restart(module, env, argv) < 0 ? nullptr : none(); });
}

// Under METH_NOARGS the interpreter passes null as the second argument, and any argument from the
// caller is refused before this runs.
PyObject* op_streams(PyObject*, PyObject*) {
    return guarded([&] { return streams() < 0 ? nullptr : none(); });
}

// The first parameter is the launcher module because add_all binds it as `self`; start reads its
// constants from there.
PyObject* op_main(PyObject* module, PyObject*) {
    return guarded([&] { return start(module) < 0 ? nullptr : none(); });
}

// The keyword functions take three parameters while PyCFunction has two. The flags in KW make the
// interpreter call them with three, so this cast must be used only together with KW. The step
// through void (*)() keeps the compiler from warning about the differing types.
#define KW_FN(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))
constexpr int KW = METH_VARARGS | METH_KEYWORDS;

// The interpreter splits such a text at the "--" line: what comes before it becomes the text
// signature, the rest __doc__. The name before the bracket must equal the method's name for that
// to work. The definitions have static storage because a function object keeps a pointer to its
// definition.
PyMethodDef xrec_def = {
    "_xrec", KW_FN(op_xrec), KW,
    "_xrec(y, sign)\n--\n\nx of the curve point with this y and x's parity sign."};
PyMethodDef add_def = {"_add", KW_FN(op_add), KW, "_add(a, b)\n--\n\nSum of two points."};
PyMethodDef mul_def = {"_mul", KW_FN(op_mul), KW, "_mul(k, pt)\n--\n\nk times the point."};
PyMethodDef enc_def = {"_enc", KW_FN(op_enc), KW, "_enc(pt)\n--\n\n32-byte encoding of a point."};
PyMethodDef dec_def = {"_dec", KW_FN(op_dec), KW, "_dec(bs)\n--\n\nPoint of a 32-byte encoding."};
PyMethodDef ed_verify_def = {"ed_verify", KW_FN(op_ed_verify), KW,
                             "ed_verify(pub, msg, sig)\n--\n\nTrue for a valid Ed25519 signature."};
PyMethodDef data_dir_def = {"_data_dir", KW_FN(op_data_dir), KW,
                            "_data_dir(name)\n--\n\nThe per-user data folder of a product."};
PyMethodDef vnum_def = {"_vnum", KW_FN(op_vnum), KW, "_vnum(v)\n--\n\nVersion key of a value."};
PyMethodDef sha_def = {"_sha", KW_FN(op_sha), KW, "_sha(p)\n--\n\nSHA-256 of a file, hexadecimal."};
PyMethodDef check_files_def = {"check_files", KW_FN(op_check_files), KW,
                               "check_files(d, files)\n--\n\nChecks a pack folder's file list."};
// The text is null until add_check_pack sets it, as it shows values that are known only at run
// time.
PyMethodDef check_pack_def = {"check_pack", KW_FN(op_check_pack), KW, nullptr};
PyMethodDef mark_bad_def = {"_mark_bad", KW_FN(op_mark_bad), KW,
                            "_mark_bad(d, why)\n--\n\nMarks a pack folder bad."};
PyMethodDef tries_def = {"_tries", KW_FN(op_tries), KW,
                         "_tries(d)\n--\n\nUnconfirmed starts of a pack folder."};
PyMethodDef choose_def = {"choose", KW_FN(op_choose), KW,
                          "choose(root, core_v, pub, same=False)\n--\n\nChooses the pack to run."};
PyMethodDef run_def = {"_run", KW_FN(op_run), KW,
                       "_run(core_dir, pack_v, back)\n--\n\nHands over to a core."};
PyMethodDef restart_def = {
    "_restart", KW_FN(op_restart), KW,
    "_restart(env)\n--\n\nStarts the executable again and ends with its code."};
PyMethodDef streams_def = {"_streams", op_streams, METH_NOARGS,
                           "_streams()\n--\n\nSettles the output streams."};
PyMethodDef main_def = {"main", op_main, METH_NOARGS, "main()\n--\n\nThe start-up flow."};

// `self` is what the C++ function gets as its first parameter: the module, or for check_pack the
// tuple of defaults. The module's name becomes the function's __module__. PyModule_AddObjectRef
// takes a reference of its own, so `fn` can drop its own at the end.
int add_function(PyObject* module, PyMethodDef* def, PyObject* self) {
    Obj name = own(PyModule_GetNameObject(module));
    if (!name) return -1;
    Obj fn = own(PyCMethod_New(def, self, name.get(), nullptr));
    if (!fn) return -1;
    return PyModule_AddObjectRef(module, def->ml_name, fn.get());
}

// Takes the number as 32 little-endian bytes, least significant first, and adds it as an ordinary
// Python int.
int add_int(PyObject* module, const char* name, const signature::Bytes32& le) {
    Obj v = int_from_le(le);
    if (!v) return -1;
    return PyModule_AddObjectRef(module, name, v.get());
}

// check_pack's defaults are SHELL and PY_TAG as the module holds them now; its text signature
// shows them.
int add_check_pack(PyObject* module) {
    // Both names must already be on the module; run_launcher_module sets them in set_constants
    // before it calls add_operations.
    Obj shell = attr(module, "SHELL");
    Obj tag = shell ? attr(module, "PY_TAG") : nullptr;
    if (!tag) return -1;
    Obj shell_repr = own(PyObject_Repr(shell.get()));
    Obj tag_repr = shell_repr ? own(PyObject_Repr(tag.get())) : nullptr;
    if (!tag_repr) return -1;
    // The UTF-8 text belongs to the string object, so both repr objects must outlive the use of
    // `s` and `t`.
    const char *s = PyUnicode_AsUTF8(shell_repr.get()),
               *t = s ? PyUnicode_AsUTF8(tag_repr.get()) : nullptr;
    if (!t) return -1;
    // Static because the method definition keeps only a pointer to the text.
    static std::string doc;
    // repr puts quotes around a text: with 7 and "x" as the two values, the signature reads
    // check_pack(d, pub, shell=7, py='x').
    doc = std::string("check_pack(d, pub, shell=") + s + ", py=" + t +
          ")\n--\n\nChecks a pack folder completely; returns its description.";
    // The pointer is taken after the assignment, which may move the string's memory, and before
    // the function is made from the definition.
    check_pack_def.ml_doc = doc.c_str();
    // The function holds this tuple from now on, so setting SHELL or PY_TAG on the module later
    // leaves the defaults as they are, just as with a Python def.
    Obj defaults = own(PyTuple_Pack(2, shell.get(), tag.get()));
    if (!defaults) return -1;
    return add_function(module, &check_pack_def, defaults.get());
}

// The curve constants, then the operations, in the order the module defines them.
int add_all(PyObject* module) {
    const signature::CurveConstants& c = signature::curve();
    // The chain stops at the first failure, with its error set. A module's dictionary keeps
    // insertion order, so the sequence here is also the order in which the names are listed.
    if (add_int(module, "_P", c.P) < 0 || add_int(module, "_L", c.L) < 0 ||
        add_int(module, "_D", c.D) < 0 || add_int(module, "_I", c.I) < 0 ||
        add_function(module, &xrec_def, module) < 0 || add_int(module, "_By", c.By) < 0 ||
        add_int(module, "_Bx", c.Bx) < 0)
        return -1;
    Obj b = point_to_py(c.B);
    if (!b || PyModule_AddObjectRef(module, "_B", b.get()) < 0) return -1;
    for (PyMethodDef* def : {&add_def, &mul_def, &enc_def, &dec_def, &ed_verify_def, &data_dir_def,
                             &vnum_def, &sha_def, &check_files_def})
        if (add_function(module, def, module) < 0) return -1;
    // Kept out of the loops because its `self` is the tuple of defaults and its text has to be
    // built first.
    if (add_check_pack(module) < 0) return -1;
    for (PyMethodDef* def :
         {&mark_bad_def, &tries_def, &choose_def, &run_def, &restart_def, &streams_def, &main_def})
        if (add_function(module, def, module) < 0) return -1;
    return 0;
}

// A system call of the pack store that a signal broke is repeated, as the interpreter's own calls
// are, unless the signal handlers raise (an interrupt): then the operation stops with that error.
bool signals_stop() { return PyErr_CheckSignals() < 0; }

}  // namespace

int add_operations(PyObject* module) {
    // Installed before the operations are added, so the pack store has the check by the time one
    // of them can be called.
    pack_store::set_interrupt_check(signals_stop);
    // guarded works with an object result, so None stands for success here and is dropped again
    // below.
    PyObject* r = guarded([&] { return add_all(module) < 0 ? nullptr : none(); });
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

}  // namespace launcher
