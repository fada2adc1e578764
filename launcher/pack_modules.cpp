#include "launcher/pack_modules.h"

#include <cstring>
#include <optional>
#include <string>

#include "launcher/environment.h"
#include "launcher/values.h"
#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "signature/signature.h"

namespace launcher {
namespace {

// Far above any module source a core carries; a listed file beyond it is not read.
constexpr size_t module_limit = size_t{64} << 20;

// The finder of one pack folder, which is its modules' loader too.
struct PackFolder {
    PyObject_HEAD PyObject* folder;  // the path entry, a str
    PyObject* digests;               // module name -> the listed digest of its file
    PyObject* sources;               // file path -> linecache entry of the verified source
};

PackFolder* as_folder(PyObject* self) { return reinterpret_cast<PackFolder*>(self); }

PyObject* served = nullptr;  // the pack folder of this process, once served

// The file of a module directly in the folder.
Obj module_file(PackFolder* p, PyObject* name) {
    std::optional<std::string> n = text_from_py(name);
    return n ? join_text(p->folder, *n + ".py") : nullptr;
}

// ImportError with the message, naming the module and its file.
std::nullptr_t import_error(Obj message, PyObject* name, PyObject* path) {
    if (message) PyErr_SetImportError(message.get(), name, path);
    return nullptr;
}

// The bytes of the module's file, read once and only when their digest is the listed one.
Obj verified_source(PackFolder* p, PyObject* name, Obj& origin) {
    PyObject* digest = PyDict_GetItemWithError(p->digests, name);  // borrowed
    if (!digest) {
        if (PyErr_Occurred()) return nullptr;
        return import_error(own(PyUnicode_FromFormat("%R is not a module of the pack", name)), name,
                            Py_None);
    }
    origin = module_file(p, name);
    auto path = origin ? path_from_py(origin.get()) : std::nullopt;
    if (!path) return nullptr;
    std::string bytes;
    try {
        platform::read_whole(*path, module_limit, bytes);
    } catch (const platform::FileError& e) {
        return import_error(
            own(PyUnicode_FromFormat("cannot read %R: %s", origin.get(), e.message.c_str())), name,
            origin.get());
    } catch (...) {  // an interrupt, or no memory
        set_error_from_current();
        return nullptr;
    }
    std::string got = signature::sha_bytes(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    const char* want = PyUnicode_AsUTF8(digest);
    if (!want) return nullptr;
    if (got != want) {
        Obj message = own(PyUnicode_FromFormat("%R is not the file that the pack's signature lists",
                                               origin.get()));
        return import_error(std::move(message), name, origin.get());
    }
    return own(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// The source as the interpreter's import decodes it (coding line, universal line ends).
Obj decoded(PyObject* source) {
    Obj external = import_module("_frozen_importlib_external");
    return external ? own(PyObject_CallMethod(external.get(), "decode_source", "O", source))
                    : nullptr;
}

// linecache's cache, or null (with no error) when the core put something else in its place.
Obj linecache_cache() {
    Obj linecache = import_module("linecache");
    Obj cache = linecache ? attr(linecache.get(), "cache") : nullptr;
    if (cache && !PyDict_Check(cache.get())) return nullptr;
    return cache;
}

int into_linecache(PyObject* origin, PyObject* entry) {
    Obj cache = linecache_cache();
    if (!cache) return PyErr_Occurred() ? -1 : 0;
    return PyDict_SetItem(cache.get(), origin, entry);
}

// linecache's entry for the verified source, kept and put into its cache: a trace then shows the
// lines that ran, never those of a file that took the place of the checked one. An entry without
// a time is never checked against the file, so the file is not read. Best effort: a module runs
// without it.
void remember_lines(PackFolder* p, PyObject* origin, PyObject* source) {
    Obj text = decoded(source);
    Obj lines = text ? own(PyUnicode_Splitlines(text.get(), 1)) : nullptr;
    Obj entry =
        lines ? own(Py_BuildValue("(nOOO)", PyBytes_GET_SIZE(source), Py_None, lines.get(), origin))
              : nullptr;
    if (!entry || PyDict_SetItem(p->sources, origin, entry.get()) < 0 ||
        into_linecache(origin, entry.get()) < 0)
        PyErr_Clear();
}

// compile(source, origin, "exec", dont_inherit=True), the coding line of the source honoured.
Obj compiled(PyObject* source, PyObject* origin) {
    const char* data = PyBytes_AS_STRING(source);
    if (std::memchr(data, '\0', static_cast<size_t>(PyBytes_GET_SIZE(source)))) {
        PyErr_SetString(PyExc_SyntaxError, "source code string cannot contain null bytes");
        return nullptr;
    }
    PyCompilerFlags flags{0, PY_MINOR_VERSION};
    return own(Py_CompileStringObject(data, origin, Py_file_input, &flags, -1));
}

Obj verified_code(PackFolder* p, PyObject* name) {
    Obj origin;
    Obj source = verified_source(p, name, origin);
    Obj code = source ? compiled(source.get(), origin.get()) : nullptr;
    if (code) remember_lines(p, origin.get(), source.get());
    return code;
}

// ---- the finder ----

PyObject* find_spec(PyObject* self, PyObject* args, PyObject* kw) {
    static const char* names[] = {"fullname", "target", nullptr};
    PyObject *name, *target = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "U|O:find_spec", const_cast<char**>(names), &name,
                                     &target))
        return nullptr;
    PackFolder* p = as_folder(self);
    PyObject* digest = PyDict_GetItemWithError(p->digests, name);  // borrowed; no key holds a dot
    if (!digest) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    Obj origin = module_file(p, name);
    Obj bootstrap = origin ? import_module("_frozen_importlib") : nullptr;
    Obj spec_type = bootstrap ? attr(bootstrap.get(), "ModuleSpec") : nullptr;
    Obj pos = spec_type ? own(Py_BuildValue("(OO)", name, self)) : nullptr;
    Obj kws = pos ? own(Py_BuildValue("{sO}", "origin", origin.get())) : nullptr;
    Obj spec = kws ? own(PyObject_Call(spec_type.get(), pos.get(), kws.get())) : nullptr;
    if (!spec || PyObject_SetAttrString(spec.get(), "has_location", Py_True) < 0) return nullptr;
    return spec.release();
}

PyObject* invalidate_caches(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyObject* create_module(PyObject*, PyObject*) { Py_RETURN_NONE; }

// The module's code runs in its namespace; it names no bytecode cache, as none is used.
PyObject* exec_module(PyObject* self, PyObject* module) {
    Obj spec = attr(module, "__spec__");
    Obj name = spec ? attr(spec.get(), "name") : nullptr;
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get()))
        return PyErr_Format(PyExc_TypeError, "module name must be str");
    Obj code = verified_code(as_folder(self), name.get());
    if (!code || PyObject_SetAttrString(module, "__cached__", Py_None) < 0) return nullptr;
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (!globals) return nullptr;
    Obj result = own(PyEval_EvalCode(code.get(), globals, globals));
    if (!result) return nullptr;
    Py_RETURN_NONE;
}

PyObject* get_code(PyObject* self, PyObject* name) {
    if (!PyUnicode_Check(name)) return PyErr_Format(PyExc_TypeError, "module name must be str");
    return verified_code(as_folder(self), name).release();
}

PyObject* get_source(PyObject* self, PyObject* name) {
    if (!PyUnicode_Check(name)) return PyErr_Format(PyExc_TypeError, "module name must be str");
    Obj origin;
    Obj source = verified_source(as_folder(self), name, origin);
    return source ? decoded(source.get()).release() : nullptr;
}

PyObject* get_filename(PyObject* self, PyObject* name) {
    if (!PyUnicode_Check(name)) return PyErr_Format(PyExc_TypeError, "module name must be str");
    return module_file(as_folder(self), name).release();
}

PyObject* is_package(PyObject*, PyObject*) { Py_RETURN_FALSE; }

PyMethodDef folder_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_spec)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"invalidate_caches", invalidate_caches, METH_NOARGS, nullptr},
    {"create_module", create_module, METH_O, nullptr},
    {"exec_module", exec_module, METH_O, nullptr},
    {"get_code", get_code, METH_O, nullptr},
    {"get_source", get_source, METH_O, nullptr},
    {"get_filename", get_filename, METH_O, nullptr},
    {"is_package", is_package, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void folder_dealloc(PyObject* self) {
    PackFolder* p = as_folder(self);
    Py_XDECREF(p->folder);
    Py_XDECREF(p->digests);
    Py_XDECREF(p->sources);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot folder_slots[] = {
    {Py_tp_methods, folder_methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(folder_dealloc)},
    {Py_tp_doc, const_cast<char*>("Serves the signed modules of a pack folder.")},
    {0, nullptr},
};

PyType_Spec folder_spec = {"vorlex.PackFolder", sizeof(PackFolder), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, folder_slots};

// The path hook: the finder for the very path entry of the pack folder, no other.
PyObject* path_hook(PyObject* self, PyObject* path) {
    int same = PyUnicode_Check(path) ? PyUnicode_Compare(path, as_folder(self)->folder) : -1;
    if (same == -1 && PyErr_Occurred()) return nullptr;
    if (same == 0) return Py_NewRef(self);
    PyErr_SetString(PyExc_ImportError, "not the pack folder");
    return nullptr;
}

PyMethodDef hook_def = {"pack_folder_hook", path_hook, METH_O, nullptr};

// The modules of a files table: every listed NAME.py as the top-level module NAME, with its digest.
Obj module_digests(const pack_store::Value& files) {
    Obj digests = own(PyDict_New());
    if (!digests || files.kind != pack_store::Value::Kind::object) return digests;
    for (const auto& [file, digest] : files.members) {
        if (!file.ends_with(".py") || digest.kind != pack_store::Value::Kind::text) continue;
        std::string_view stem(file.data(), file.size() - 3);
        if (stem.empty() || stem.find('.') != std::string_view::npos) continue;
        Obj name = text_to_py(stem);
        Obj want = name ? text_to_py(digest.text) : nullptr;
        if (!want || PyDict_SetItem(digests.get(), name.get(), want.get()) < 0) return nullptr;
    }
    return digests;
}

Obj new_folder(PyObject* folder, const pack_store::Value& files) {
    static PyObject* type = nullptr;
    if (!type && !(type = PyType_FromSpec(&folder_spec))) return nullptr;
    Obj self = own(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0));
    if (!self) return nullptr;
    PackFolder* p = as_folder(self.get());
    p->folder = Py_NewRef(folder);
    p->digests = module_digests(files).release();
    p->sources = PyDict_New();
    if (!p->digests || !p->sources) return nullptr;
    return self;
}

// The verified description of the folder under the installation's key; a table that serves
// nothing when it does not verify.
pack_store::Value signed_files(const std::string& folder, const std::string& key) {
    return platform::ignoring_failures([&] {
        pack_store::Value description = pack_store::signed_description(folder, key);
        const pack_store::Value* files = description.find("files");
        return files ? *files : pack_store::Value{};
    });
}

// The installation's pack-signing key; the empty text, which verifies nothing, when it has none.
std::optional<std::string> installation_key() {
    Obj cloud_key = import_module("cloud_key");
    Obj pub = cloud_key ? attr(cloud_key.get(), "PUB") : nullptr;
    if (!pub) return absorb_ordinary() ? std::optional<std::string>("") : std::nullopt;
    return choice_key(pub.get());
}

// A non-empty text of the environment, or null (with no error) when unset, empty or no text.
Obj text_variable(const char* name) {
    Obj v = env_get(name);
    if (!v) return nullptr;
    if (!PyUnicode_Check(v.get()) || PyUnicode_GET_LENGTH(v.get()) == 0) return nullptr;
    return v;
}

}  // namespace

int serve_pack_folder(PyObject* folder, const pack_store::Value& files) {
    Obj self = new_folder(folder, files);
    Obj hook = self ? own(PyCFunction_New(&hook_def, self.get())) : nullptr;
    if (!hook) return -1;
    PyObject* hooks = PySys_GetObject("path_hooks");           // borrowed
    PyObject* cache = PySys_GetObject("path_importer_cache");  // borrowed
    if (!hooks || !PyList_Check(hooks) || !cache || !PyDict_Check(cache)) {
        PyErr_SetString(PyExc_RuntimeError, "sys.path_hooks or sys.path_importer_cache is missing");
        return -1;
    }
    if (PyList_Insert(hooks, 0, hook.get()) < 0 || PyDict_SetItem(cache, folder, self.get()) < 0)
        return -1;
    Py_XSETREF(served, self.release());
    return 0;
}

int serve_inherited_pack() {
    Obj core = text_variable("VORLEX_CORE");
    Obj pack = core ? text_variable("VORLEX_PACK") : nullptr;
    if (!pack) return PyErr_Occurred() ? -1 : 0;
    auto folder = path_from_py(core.get());
    auto key = folder ? installation_key() : std::nullopt;
    if (!key) return -1;
    pack_store::Value files;
    try {
        files = signed_files(*folder, *key);
    } catch (...) {  // an interrupt
        set_error_from_current();
        return -1;
    }
    return serve_pack_folder(core.get(), files);
}

int restore_pack_sources() {
    if (!served) return 0;
    Obj cache = linecache_cache();
    if (!cache) return PyErr_Occurred() ? -1 : 0;
    return PyDict_Update(cache.get(), as_folder(served)->sources);
}

}  // namespace launcher
