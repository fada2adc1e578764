#include "launcher/carried_modules.h"

#include <marshal.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "launcher/embedded.h"
#include "launcher/values.h"
#include "platform/platform.h"

namespace launcher {
namespace {

static_assert(std::endian::native == std::endian::little, "the archive is read in place");

// The archive as tools/carried_archive.py writes it.
constexpr char archive_magic[8] = {'V', 'X', 'L', 'I', 'B', 0, 2, 0};
constexpr size_t header_size = 24, row_size = 32, hash_size = 8;
constexpr uint32_t package_flag = 1, namespace_flag = 2;

struct Row {
    uint32_t name_off, name_len;
    uint64_t code_off;
    uint32_t code_size, flags;
    unsigned char hash[hash_size];  // the interpreter's source hash of the code
};
static_assert(sizeof(Row) == row_size);

struct Archive {
    const unsigned char* data = nullptr;
    size_t size = 0;
    uint32_t count = 0;
};

// Set once by install_carried_modules; all live as long as the process.
Archive archive;
PyObject* here = nullptr;          // the executable folder as text
PyObject* archive_path = nullptr;  // the archive's path as text, for messages
PyObject* module_spec = nullptr;   // importlib's ModuleSpec
PyObject* imp = nullptr;           // the module _imp
PyObject* hash_key = nullptr;      // the key of the code hashes: the bytecode magic as an integer

const EmbeddedModule* const inside[] = {&build_info_module, &cloud_key_module};

struct Entry {
    const unsigned char* code;
    size_t size;
    uint32_t flags;
    const unsigned char* hash;  // in the archive's index; nullptr for code inside the executable
};

Row row_at(uint32_t i) {
    Row r;
    std::memcpy(&r, archive.data + header_size + size_t{i} * row_size, row_size);
    return r;
}

std::string_view row_name(const Row& r) {
    return {reinterpret_cast<const char*>(archive.data) + r.name_off, r.name_len};
}

// Steps: the magic; the interpreter's bytecode magic (the code was compiled by this interpreter);
// the index inside the file; every row's name and code inside the file.
bool archive_valid(const platform::MappedFile& f) {
    if (f.size < header_size || std::memcmp(f.data, archive_magic, 8) != 0) return false;
    uint32_t magic, count;
    std::memcpy(&magic, f.data + 8, 4);
    std::memcpy(&count, f.data + 12, 4);
    if (static_cast<long>(magic) != PyImport_GetMagicNumber()) return false;
    if ((f.size - header_size) / row_size < count) return false;
    archive = {f.data, f.size, count};
    for (uint32_t i = 0; i < count; ++i) {
        Row r = row_at(i);
        if (r.name_off > f.size || r.name_len > f.size - r.name_off) return false;
        if (r.code_off > f.size || r.code_size > f.size - r.code_off) return false;
    }
    return true;
}

// The modules inside the executable first, then a binary search of the archive's sorted index.
std::optional<Entry> look_up(std::string_view name) {
    for (const EmbeddedModule* m : inside) {
        if (name == m->name) return Entry{m->code, static_cast<size_t>(m->size), 0, nullptr};
    }
    uint32_t lo = 0, hi = archive.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        Row r = row_at(mid);
        int c = row_name(r).compare(name);
        if (c == 0) {
            const unsigned char* hash = archive.data + header_size + size_t{mid} * row_size + offsetof(Row, hash);
            return Entry{archive.data + r.code_off, r.code_size, r.flags, hash};
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

std::optional<Entry> look_up(PyObject* name) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(name, &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    return look_up(std::string_view(s, static_cast<size_t>(n)));
}

// The folder of a package, or the file of a module, under the executable folder: "a.b" gives
// HERE/a/b, to which ".py" or "/__init__.py" is added.
Obj module_path(PyObject* name) {
    Obj dot = own(PyUnicode_FromString(".")), slash = own(PyUnicode_FromString("/"));
    if (!dot || !slash) return nullptr;
    Obj rel = own(PyUnicode_Replace(name, dot.get(), slash.get(), -1));
    if (!rel) return nullptr;
    return own(PyUnicode_FromFormat("%U/%U", here, rel.get()));
}

Obj origin_of(PyObject* name, const Entry& e) {
    Obj base = module_path(name);
    if (!base) return nullptr;
    return own(PyUnicode_FromFormat("%U%s", base.get(), e.flags & package_flag ? "/__init__.py" : ".py"));
}

// Unmarshals the code and gives every code object in it `filename`.
Obj code_object(const unsigned char* data, size_t size, PyObject* filename) {
    Obj code = own(PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(data),
                                                  static_cast<Py_ssize_t>(size)));
    if (!code) return nullptr;
    if (!PyCode_Check(code.get())) {
        PyErr_SetString(PyExc_ImportError, "carried code is not a code object");
        return nullptr;
    }
    Obj fixed = own(PyObject_CallMethod(imp, "_fix_co_filename", "OO", code.get(), filename));
    if (!fixed) return nullptr;
    return code;
}

// 1 when the code of an archive entry has the hash that its index row gives, 0 when not.
int hash_matches(const Entry& e) {
    Obj view = own(PyMemoryView_FromMemory(const_cast<char*>(reinterpret_cast<const char*>(e.code)),
                                           static_cast<Py_ssize_t>(e.size), PyBUF_READ));
    if (!view) return -1;
    Obj hash = own(PyObject_CallMethod(imp, "source_hash", "OO", hash_key, view.get()));
    if (!hash) return -1;
    if (!PyBytes_Check(hash.get()) || PyBytes_GET_SIZE(hash.get()) != hash_size) {
        PyErr_SetString(PyExc_SystemError, "_imp.source_hash gave no 8-byte hash");
        return -1;
    }
    return std::memcmp(PyBytes_AS_STRING(hash.get()), e.hash, hash_size) == 0;
}

// The code object of an entry. The interpreter's unmarshalling trusts its input (damaged code can
// crash it), so an archive entry's hash is checked first.
Obj entry_code(PyObject* name, const Entry& e, PyObject* filename) {
    if (e.hash) {
        int same = hash_matches(e);
        if (same < 0) return nullptr;
        if (!same) {
            PyErr_Format(PyExc_ImportError, "the carried module %R in %U is damaged", name, archive_path);
            return nullptr;
        }
    }
    return code_object(e.code, e.size, filename);
}

PyObject* not_carried(PyObject* name) {
    return PyErr_Format(PyExc_ImportError, "%R is not carried", name);
}

// ---- the finder and loader ----

// Steps: look the name up; a namespace package gets a spec without loader whose search location
// is its folder; any other module a spec with this loader, its file under the executable folder
// as origin, and for a package its folder as the place of its submodules (where its extension
// modules and data files lie).
PyObject* find_spec(PyObject* self, PyObject* args, PyObject* kw) {
    static const char* names[] = {"fullname", "path", "target", nullptr};
    PyObject *name, *path = Py_None, *target = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "U|OO:find_spec", const_cast<char**>(names), &name,
                                     &path, &target))
        return nullptr;
    std::optional<Entry> e = look_up(name);
    if (!e) Py_RETURN_NONE;
    bool package = e->flags & package_flag;
    Obj spec;
    if (e->flags & namespace_flag) {
        Obj pos = own(Py_BuildValue("(OO)", name, Py_None));
        Obj kws = own(Py_BuildValue("{s:O}", "is_package", Py_True));
        if (!pos || !kws) return nullptr;
        spec = own(PyObject_Call(module_spec, pos.get(), kws.get()));
    } else {
        Obj origin = origin_of(name, *e);
        if (!origin) return nullptr;
        Obj pos = own(Py_BuildValue("(OO)", name, self));
        Obj kws = own(Py_BuildValue("{s:O,s:O}", "origin", origin.get(), "is_package",
                                    package ? Py_True : Py_False));
        if (!pos || !kws) return nullptr;
        spec = own(PyObject_Call(module_spec, pos.get(), kws.get()));
        if (!spec || PyObject_SetAttrString(spec.get(), "has_location", Py_True) < 0) return nullptr;
    }
    if (!spec) return nullptr;
    if (package) {
        Obj folder = module_path(name);
        Obj locations = attr(spec.get(), "submodule_search_locations");
        if (!folder || !locations || PyList_Append(locations.get(), folder.get()) < 0) return nullptr;
    }
    return spec.release();
}

PyObject* create_module(PyObject*, PyObject*) { Py_RETURN_NONE; }

// Runs the module's code in its namespace, as the interpreter's own loaders do.
PyObject* exec_module(PyObject*, PyObject* module) {
    Obj spec = attr(module, "__spec__");
    if (!spec) return nullptr;
    Obj name = attr(spec.get(), "name");
    Obj origin = attr(spec.get(), "origin");
    if (!name || !origin) return nullptr;
    std::optional<Entry> e = look_up(name.get());
    if (!e) return not_carried(name.get());
    Obj code = entry_code(name.get(), *e, origin.get());
    if (!code) return nullptr;
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (!globals) return nullptr;
    if (!PyDict_GetItemString(globals, "__builtins__") &&
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0)
        return nullptr;
    Obj result = own(PyEval_EvalCode(code.get(), globals, globals));
    if (!result) return nullptr;
    Py_RETURN_NONE;
}

PyObject* get_code(PyObject*, PyObject* name) {
    std::optional<Entry> e = look_up(name);
    if (!e) return not_carried(name);
    if (e->flags & namespace_flag) Py_RETURN_NONE;
    Obj origin = origin_of(name, *e);
    if (!origin) return nullptr;
    return entry_code(name, *e, origin.get()).release();
}

PyObject* get_source(PyObject*, PyObject* name) {
    if (!look_up(name)) return not_carried(name);
    Py_RETURN_NONE;  // only compiled code is carried
}

PyObject* is_package(PyObject*, PyObject* name) {
    std::optional<Entry> e = look_up(name);
    if (!e) return not_carried(name);
    return PyBool_FromLong(e->flags & package_flag);
}

// importlib.resources reads a carried package's data files from its folder.
PyObject* get_resource_reader(PyObject*, PyObject* name) {
    std::optional<Entry> e = look_up(name);
    if (!e || !(e->flags & package_flag) || (e->flags & namespace_flag)) Py_RETURN_NONE;
    Obj origin = origin_of(name, *e);
    if (!origin) return nullptr;
    Obj types = import_module("types");
    Obj readers = import_module("importlib.resources.readers");
    if (!types || !readers) return nullptr;
    Obj ns_type = attr(types.get(), "SimpleNamespace");
    if (!ns_type) return nullptr;
    Obj empty = own(PyTuple_New(0));
    Obj kws = own(Py_BuildValue("{s:O}", "path", origin.get()));
    if (!empty || !kws) return nullptr;
    Obj loader = own(PyObject_Call(ns_type.get(), empty.get(), kws.get()));
    if (!loader) return nullptr;
    return PyObject_CallMethod(readers.get(), "FileReader", "O", loader.get());
}

PyMethodDef importer_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_spec)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"create_module", create_module, METH_O, nullptr},
    {"exec_module", exec_module, METH_O, nullptr},
    {"get_code", get_code, METH_O, nullptr},
    {"get_source", get_source, METH_O, nullptr},
    {"is_package", is_package, METH_O, nullptr},
    {"get_resource_reader", get_resource_reader, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot importer_slots[] = {
    {Py_tp_methods, importer_methods},
    {Py_tp_doc, const_cast<char*>("Finds and loads the modules that the installation carries.")},
    {0, nullptr},
};

PyType_Spec importer_spec = {"vorlex.CarriedImporter", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                             importer_slots};

// Puts the importer before the interpreter's path finder (at the end when there is none).
int insert_importer(PyObject* importer) {
    PyObject* meta_path = PySys_GetObject("meta_path");  // borrowed
    if (!meta_path || !PyList_Check(meta_path)) {
        PyErr_SetString(PyExc_RuntimeError, "sys.meta_path is missing");
        return -1;
    }
    Obj external = import_module("_frozen_importlib_external");
    if (!external) return -1;
    Obj path_finder = attr(external.get(), "PathFinder");
    if (!path_finder) return -1;
    Py_ssize_t at = PyList_GET_SIZE(meta_path);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meta_path); ++i) {
        if (PyList_GET_ITEM(meta_path, i) == path_finder.get()) {
            at = i;
            break;
        }
    }
    return PyList_Insert(meta_path, at, importer);
}

}  // namespace

// Steps: map and check the archive; keep the folder, the archive's path, ModuleSpec, _imp and the
// hash key; make the importer and insert it.
int install_carried_modules(const std::string& folder) {
    std::string path = folder + "/" + archive_name;
    platform::MappedFile f = platform::map_file(path);
    if (!f.data || !archive_valid(f)) {
        if (!f.data) PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        else PyErr_Format(PyExc_ImportError, "the carried modules in %s are damaged", path.c_str());
        archive = {};
        return -1;
    }
    here = PyUnicode_DecodeFSDefault(folder.c_str());
    archive_path = PyUnicode_DecodeFSDefault(path.c_str());
    if (!here || !archive_path) return -1;
    imp = PyImport_ImportModule("_imp");
    if (!imp) return -1;
    long magic = PyImport_GetMagicNumber();
    if (magic == -1 && PyErr_Occurred()) return -1;
    hash_key = PyLong_FromLong(magic);
    if (!hash_key) return -1;
    Obj bootstrap = import_module("_frozen_importlib");
    if (!bootstrap) return -1;
    module_spec = PyObject_GetAttrString(bootstrap.get(), "ModuleSpec");
    if (!module_spec) return -1;
    Obj type = own(PyType_FromSpec(&importer_spec));
    if (!type) return -1;
    Obj importer = own(PyObject_CallNoArgs(type.get()));
    if (!importer) return -1;
    return insert_importer(importer.get());
}

PyObject* embedded_function(const EmbeddedModule& code, PyObject* globals, PyObject* filename) {
    Obj c = code_object(code.code, static_cast<size_t>(code.size), filename);
    if (!c) return nullptr;
    return PyFunction_New(c.get(), globals);
}

}  // namespace launcher
