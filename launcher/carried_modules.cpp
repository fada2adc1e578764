#include "launcher/carried_modules.h"

#include <marshal.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/embedded.h"
#include "launcher/values.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace launcher {
namespace {

static_assert(std::endian::native == std::endian::little, "the archive is read in place");

// The archive as tools/carried_archive.py writes it.
constexpr char archive_magic[8] = {'V', 'X', 'L', 'I', 'B', 0, 3, 0};
constexpr size_t header_size = 32, module_row_size = 32, ext_row_size = 24, file_row_size = 16;
constexpr size_t hash_size = 8;
constexpr uint32_t package_flag = 1, namespace_flag = 2;

struct Header {
    char magic[8];
    uint32_t bytecode_magic, module_count, ext_count, file_count, names_size, zero;
};
struct Row {
    uint32_t name_off, name_len;
    uint64_t code_off;
    uint32_t code_size, flags;
    unsigned char hash[hash_size];  // the interpreter's source hash of the code
};
// An extension module: its file and the group of native files checked before it is loaded.
struct ExtRow {
    uint32_t key_off, key_len, file, group_first, group_count, zero;
};
struct FileRow {
    uint32_t path_off, path_len;
    uint64_t size;
};
static_assert(sizeof(Header) == header_size && sizeof(Row) == module_row_size);
static_assert(sizeof(ExtRow) == ext_row_size && sizeof(FileRow) == file_row_size);

struct Archive {
    const unsigned char* data = nullptr;
    size_t size = 0;
    Header header{};
    size_t exts_at = 0, files_at = 0;
};

// Set once by install_carried_modules; all live as long as the process.
Archive archive;
std::string folder_path;               // the executable folder, in the file system's encoding
PyObject* here = nullptr;              // the executable folder as text
PyObject* archive_path = nullptr;      // the archive's path as text, for messages
PyObject* module_spec = nullptr;       // importlib's ModuleSpec
PyObject* spec_from_file = nullptr;    // importlib's spec_from_file_location
PyObject* extension_loader = nullptr;  // importlib's ExtensionFileLoader
PyObject* imp = nullptr;               // the module _imp
PyObject* hash_key = nullptr;     // the key of the code hashes: the bytecode magic as an integer
std::vector<bool> group_checked;  // by the first file row of a group

const EmbeddedModule* const inside[] = {&build_info_module, &cloud_key_module};

struct Entry {
    const unsigned char* code;
    size_t size;
    uint32_t flags;
    const unsigned char* hash;  // in the archive's index; nullptr for code inside the executable
};

template <class T>
T read_at(size_t offset) {
    T t;
    std::memcpy(&t, archive.data + offset, sizeof t);
    return t;
}

Row row_at(uint32_t i) { return read_at<Row>(header_size + size_t{i} * module_row_size); }
ExtRow ext_at(uint32_t i) { return read_at<ExtRow>(archive.exts_at + size_t{i} * ext_row_size); }
FileRow file_at(uint32_t i) {
    return read_at<FileRow>(archive.files_at + size_t{i} * file_row_size);
}

std::string_view text_at(uint32_t off, uint32_t len) {
    return {reinterpret_cast<const char*>(archive.data) + off, len};
}

bool inside_file(uint64_t off, uint64_t len, size_t size) {
    return off <= size && len <= size - off;
}

// True when the archive is one that this interpreter can use: its magic, the interpreter's own
// bytecode magic (the code was compiled by this interpreter), its three tables, every text and
// code inside the file, and every extension's file inside its group of file rows.
bool archive_valid(const platform::MappedFile& f) {
    if (f.size < header_size || std::memcmp(f.data, archive_magic, 8) != 0) return false;
    Header h;
    std::memcpy(&h, f.data, header_size);
    if (static_cast<long>(h.bytecode_magic) != PyImport_GetMagicNumber()) return false;
    uint64_t tables = uint64_t{h.module_count} * module_row_size +
                      uint64_t{h.ext_count} * ext_row_size + uint64_t{h.file_count} * file_row_size;
    if (!inside_file(header_size, tables, f.size)) return false;
    archive = {f.data, f.size, h, header_size + size_t{h.module_count} * module_row_size, 0};
    archive.files_at = archive.exts_at + size_t{h.ext_count} * ext_row_size;
    for (uint32_t i = 0; i < h.module_count; ++i) {
        Row r = row_at(i);
        if (!inside_file(r.name_off, r.name_len, f.size) ||
            !inside_file(r.code_off, r.code_size, f.size))
            return false;
    }
    for (uint32_t i = 0; i < h.ext_count; ++i) {
        ExtRow e = ext_at(i);
        if (!inside_file(e.key_off, e.key_len, f.size) ||
            !inside_file(e.group_first, e.group_count, h.file_count) || e.file < e.group_first ||
            e.file - e.group_first >= e.group_count)
            return false;
    }
    for (uint32_t i = 0; i < h.file_count; ++i) {
        FileRow r = file_at(i);
        if (!inside_file(r.path_off, r.path_len, f.size)) return false;
    }
    return true;
}

// The row of key in a sorted table of count rows whose key text `key_of` gives; nullopt if none.
template <class KeyOf>
std::optional<uint32_t> search(uint32_t count, std::string_view key, KeyOf key_of) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = key_of(mid).compare(key);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// The modules inside the executable first, then the archive's sorted index.
std::optional<Entry> look_up(std::string_view name) {
    for (const EmbeddedModule* m : inside) {
        if (name == m->name) return Entry{m->code, static_cast<size_t>(m->size), 0, nullptr};
    }
    std::optional<uint32_t> i = search(archive.header.module_count, name, [](uint32_t i) {
        Row r = row_at(i);
        return text_at(r.name_off, r.name_len);
    });
    if (!i) return std::nullopt;
    Row r = row_at(*i);
    const unsigned char* hash =
        archive.data + header_size + size_t{*i} * module_row_size + offsetof(Row, hash);
    return Entry{archive.data + r.code_off, r.code_size, r.flags, hash};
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
    std::optional<std::string> rel = text_from_py(name);
    if (!rel) return nullptr;
    std::replace(rel->begin(), rel->end(), '.', '/');
    return join_text(here, *rel);
}

Obj origin_of(PyObject* name, const Entry& e) {
    Obj base = module_path(name);
    if (!base) return nullptr;
    if (e.flags & package_flag) return join_text(base.get(), "__init__.py");
    return own(PyUnicode_FromFormat("%U.py", base.get()));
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
            PyErr_Format(PyExc_ImportError, "the carried module %R in %U is damaged", name,
                         archive_path);
            return nullptr;
        }
    }
    return code_object(e.code, e.size, filename);
}

PyObject* not_carried(PyObject* name) {
    return PyErr_Format(PyExc_ImportError, "%R is not carried", name);
}

// ---- extension modules ----

// The extension row of a key ("numpy/_core/_multiarray_umath"), if the installation has one.
std::optional<ExtRow> extension(std::string_view key) {
    std::optional<uint32_t> i = search(archive.header.ext_count, key, [](uint32_t i) {
        ExtRow e = ext_at(i);
        return text_at(e.key_off, e.key_len);
    });
    if (!i) return std::nullopt;
    return ext_at(*i);
}

// The file of a file row under the executable folder, as text.
Obj installed_path(const FileRow& f) {
    Obj rel = own(PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(archive.data) + f.path_off,
                                       f.path_len, "surrogateescape"));
    std::optional<std::string> rel_text = rel ? text_from_py(rel.get()) : std::nullopt;
    return rel_text ? join_text(here, *rel_text) : nullptr;
}

// The dynamic linker maps a shared library without checking it against its file's size, and a
// truncated one ends the process by a bus error; so every native file of the module's group (its
// distribution, whose bundled libraries it loads) must still have the size it was installed with.
// Checked once per group and process. 0, or -1 with an ImportError naming the damaged file.
int check_group(PyObject* name, const ExtRow& e) {
    if (group_checked[e.group_first]) return 0;
    for (uint32_t i = e.group_first; i < e.group_first + e.group_count; ++i) {
        FileRow f = file_at(i);
        std::string path = platform::join(folder_path, text_at(f.path_off, f.path_len));
        std::optional<uint64_t> size = platform::regular_file_size(path);
        if (size == f.size) continue;
        Obj file = installed_path(f);
        if (!file) return -1;
        Obj message = own(
            size ? PyUnicode_FromFormat("the carried file %U is damaged: %llu bytes, %llu expected",
                                        file.get(), static_cast<unsigned long long>(*size),
                                        static_cast<unsigned long long>(f.size))
                 : PyUnicode_FromFormat("the carried file %U is missing", file.get()));
        if (message) PyErr_SetImportError(message.get(), name, file.get());
        return -1;
    }
    group_checked[e.group_first] = true;
    return 0;
}

// A spec with the interpreter's own loader of extension modules for the file of e.
PyObject* extension_spec(PyObject* name, const ExtRow& e) {
    if (check_group(name, e) < 0) return nullptr;
    Obj file = installed_path(file_at(e.file));
    if (!file) return nullptr;
    Obj loader = own(PyObject_CallFunctionObjArgs(extension_loader, name, file.get(), nullptr));
    Obj pos = loader ? own(Py_BuildValue("(OO)", name, file.get())) : nullptr;
    Obj kws = pos ? own(Py_BuildValue("{s:O}", "loader", loader.get())) : nullptr;
    if (!kws) return nullptr;
    return PyObject_Call(spec_from_file, pos.get(), kws.get());
}

// The part of path under the executable folder ("" for the folder itself); nullopt when it is
// none, or when it cannot be read as a path (with the error set).
std::optional<std::string> installed_part(PyObject* path) {
    if (!PyUnicode_Check(path)) return std::nullopt;
    std::optional<std::string> p = path_from_py(path);
    if (!p) return std::nullopt;
    if (*p == folder_path) return std::string();
    if (p->size() <= folder_path.size() + 1 ||
        p->compare(0, folder_path.size(), folder_path) != 0 || (*p)[folder_path.size()] != '/')
        return std::nullopt;
    return p->substr(folder_path.size() + 1);
}

// The folders under the executable folder in which an extension module may lie: for a
// submodule those of its parent's search path; for a top-level module those of sys.path, in
// their order, then the executable folder itself when sys.path lacks it. The order is the path
// search's own, so that a library which puts one of its folders first on sys.path (OpenCV's
// loader does, to import its native module under the package's own name) gets what it asks
// for, while a folder outside the installation never takes part. An entry that cannot be read
// is passed over; nullopt only when an exit request or an interrupt is pending.
std::optional<std::vector<std::string>> search_folders(PyObject* path) {
    std::vector<std::string> folders;
    PyObject* entries = path == Py_None ? PySys_GetObject("path") : path;  // borrowed
    Obj iter = own(entries ? PyObject_GetIter(entries) : nullptr);
    while (Obj item = own(iter ? PyIter_Next(iter.get()) : nullptr)) {
        std::optional<std::string> part = installed_part(item.get());
        if (part && std::find(folders.begin(), folders.end(), *part) == folders.end())
            folders.push_back(std::move(*part));
        if (PyErr_Occurred() && !absorb_ordinary()) return std::nullopt;
    }
    if (PyErr_Occurred() && !absorb_ordinary()) return std::nullopt;
    if (path == Py_None && std::find(folders.begin(), folders.end(), "") == folders.end())
        folders.emplace_back();
    return folders;
}

// The last part of a dotted name as UTF-8 ("c" of "a.b.c"); nullopt when it has no such form.
std::optional<std::string> last_part(PyObject* name) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(name, &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string_view full(s, static_cast<size_t>(n));
    return std::string(full.substr(full.rfind('.') + 1));
}

// ---- the finder and loader ----

// A namespace package gets a spec without loader whose search location is its folder; any other
// module a spec with this loader, its file under the executable folder as origin, and for a
// package its folder as the place of its submodules (where its extension modules and data files
// lie).
PyObject* archive_spec(PyObject* self, PyObject* name, const Entry& e) {
    bool package = e.flags & package_flag;
    Obj spec;
    if (e.flags & namespace_flag) {
        Obj pos = own(Py_BuildValue("(OO)", name, Py_None));
        Obj kws = own(Py_BuildValue("{s:O}", "is_package", Py_True));
        if (!pos || !kws) return nullptr;
        spec = own(PyObject_Call(module_spec, pos.get(), kws.get()));
    } else {
        Obj origin = origin_of(name, e);
        if (!origin) return nullptr;
        Obj pos = own(Py_BuildValue("(OO)", name, self));
        Obj kws = own(Py_BuildValue("{s:O,s:O}", "origin", origin.get(), "is_package",
                                    package ? Py_True : Py_False));
        if (!pos || !kws) return nullptr;
        spec = own(PyObject_Call(module_spec, pos.get(), kws.get()));
        if (!spec || PyObject_SetAttrString(spec.get(), "has_location", Py_True) < 0)
            return nullptr;
    }
    if (!spec) return nullptr;
    if (package) {
        Obj folder = module_path(name);
        Obj locations = attr(spec.get(), "submodule_search_locations");
        if (!folder || !locations || PyList_Append(locations.get(), folder.get()) < 0)
            return nullptr;
    }
    return spec.release();
}

// Every module that the installation provides, before the path search sees a file of the same
// name: for a submodule, the archive's code, then an extension module in its parent's folders;
// for a top-level module, the installation's folders in sys.path's order, the executable folder
// with the archive's and the executable's code before its extension modules.
PyObject* find_spec(PyObject* self, PyObject* args, PyObject* kw) {
    static const char* names[] = {"fullname", "path", "target", nullptr};
    PyObject *name, *path = Py_None, *target = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "U|OO:find_spec", const_cast<char**>(names), &name,
                                     &path, &target))
        return nullptr;
    bool top = path == Py_None;
    if (!top) {
        if (std::optional<Entry> e = look_up(name)) return archive_spec(self, name, *e);
    }
    std::optional<std::string> last = last_part(name);
    if (!last) Py_RETURN_NONE;
    std::optional<std::vector<std::string>> folders = search_folders(path);
    if (!folders) return nullptr;
    for (const std::string& folder : *folders) {
        if (top && folder.empty()) {
            if (std::optional<Entry> e = look_up(name)) return archive_spec(self, name, *e);
        }
        if (std::optional<ExtRow> ext = extension(folder.empty() ? *last : folder + "/" + *last))
            return extension_spec(name, *ext);
    }
    Py_RETURN_NONE;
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

// importlib.metadata asks every finder for the distributions of a name: the installation's own
// (*.dist-info in the executable folder) come first, as its modules do. A search without a name
// is left to the path search, which lists the executable folder too.
PyObject* find_distributions(PyObject*, PyObject* args, PyObject* kw) {
    PyObject* context = nullptr;
    static const char* names[] = {"context", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|O:find_distributions", const_cast<char**>(names),
                                     &context))
        return nullptr;
    Obj name = context ? attr(context, "name") : share(Py_None);
    if (!name) return nullptr;
    if (name.get() == Py_None) return PyTuple_New(0);
    Obj metadata = import_module("importlib.metadata");
    if (!metadata) return nullptr;
    Obj finder = attr(metadata.get(), "DistributionFinder");
    Obj context_type = finder ? attr(finder.get(), "Context") : nullptr;
    Obj empty = context_type ? own(PyTuple_New(0)) : nullptr;
    Obj kws = empty ? own(Py_BuildValue("{s:O,s:[O]}", "name", name.get(), "path", here)) : nullptr;
    Obj ours = kws ? own(PyObject_Call(context_type.get(), empty.get(), kws.get())) : nullptr;
    Obj path_finder = ours ? attr(metadata.get(), "MetadataPathFinder") : nullptr;
    if (!path_finder) return nullptr;
    return PyObject_CallMethod(path_finder.get(), "find_distributions", "O", ours.get());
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
    {"find_distributions",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_distributions)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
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

int install_carried_modules(const std::string& folder) {
    std::string path = platform::join(folder, archive_name);
    platform::MappedFile f = platform::map_file(path);
    if (!f.data || !archive_valid(f)) {
        if (!f.data)
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        else
            PyErr_Format(PyExc_ImportError, "the carried modules in %s are damaged", path.c_str());
        archive = {};
        return -1;
    }
    folder_path = folder;
    group_checked.assign(archive.header.file_count, false);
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
    Obj external = import_module("_frozen_importlib_external");
    if (!external) return -1;
    spec_from_file = PyObject_GetAttrString(external.get(), "spec_from_file_location");
    extension_loader = PyObject_GetAttrString(external.get(), "ExtensionFileLoader");
    if (!spec_from_file || !extension_loader) return -1;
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
