#include "launcher/launcher_module.h"

#include <string>
#include <string_view>

#include "launcher/carried_modules.h"
#include "launcher/embedded.h"
#include "launcher/values.h"
#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// The module's description: what the shell is, how the core lives apart from it, the rule for
// SHELL, then the versions of the shell.
constexpr const char* doc =
    "VorlexWisp 셸: 설치된 코어와 서명된 팩 가운데 하나를 골라 띄운다.\n"
    "\n"
    "코어(app, engine, cloud, ui.html)는 실행 파일과 따로 산다. 설치된 코어는 실행 파일 옆\n"
    "core 폴더에 있고, 새 코어는 사용자 데이터 폴더의 packs에 버전마다 한 폴더로 온다. 그래서\n"
    "작은 업데이트는 코어만 바꾸고 실행 파일과 런타임 라이브러리는 그대로 둔다.\n"
    "\n"
    "SHELL은 셸, 곧 실행 파일과 그 런타임 라이브러리의 번호다. 팩으로 바꿀 수 없는 것(OpenCV\n"
    "같은 구성 요소, 영상 도구, 음악)이 바뀐 전체 설치판을 낼 때만 하나 올린다.\n"
    "\n"
    "셸의 판\n"
    "1.0 (2026-12-09): 첫 판. 실행 파일 옆 core 폴더의 코어를 띄운다.\n"
    "1.1 (2026-12-09): 서명된 팩(packs 폴더)을 확인하고 가장 새 팩의 코어를 띄운다.\n"
    "1.2 (2026-12-09): 화면이 뜨기 전에 실패한 팩을 나쁨으로 표시하고 설치된 코어로 다시 켠다.\n";

// The standard modules of the body other than sys, made on first use: importing them all at every
// start would cost more than the rest of the start together.
constexpr const char* lazy_modules[] = {"os",     "re",       "json",      "hashlib",
                                        "shutil", "platform", "traceback", "subprocess"};
constexpr std::pair<const char*, std::string_view> lazy_patterns[] = {
    {"VER_RE", pack_store::VER_RE},
    {"NAME_RE", pack_store::NAME_RE},
};

int set(PyObject* module, const char* name, Obj value) {
    if (!value) return -1;
    return PyObject_SetAttrString(module, name, value.get());
}

// The module-level __getattr__: imports a lazy module or compiles a lazy pattern, keeps it as the
// module's name and returns it.
PyObject* module_getattr(PyObject* module, PyObject* name) {
    const char* s = PyUnicode_AsUTF8(name);
    if (!s) return nullptr;
    std::string_view n = s;
    Obj value;
    for (const char* m : lazy_modules) {
        if (n == m) value = own(PyImport_Import(name));
    }
    for (auto [pattern_name, pattern] : lazy_patterns) {
        if (n != pattern_name) continue;
        Obj re = attr(module, "re");
        if (!re) return nullptr;
        Obj text = text_to_py(pattern);
        if (!text) return nullptr;
        value = own(PyObject_CallMethod(re.get(), "compile", "O", text.get()));
    }
    if (!value) {
        if (PyErr_Occurred()) return nullptr;
        Obj module_name = own(PyModule_GetNameObject(module));
        if (module_name)
            PyErr_Format(PyExc_AttributeError, "module %R has no attribute %R", module_name.get(),
                         name);
        return nullptr;
    }
    if (PyObject_SetAttr(module, name, value.get()) < 0) return nullptr;
    return value.release();
}

PyMethodDef body_methods[] = {
    {"__getattr__", module_getattr, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// _ARGV0: the absolute form of sys.argv[0], or the empty text when there is none.
Obj argv0() {
    PyObject* argv = PySys_GetObject("argv");  // borrowed
    if (!argv || !PyList_Check(argv) || PyList_GET_SIZE(argv) == 0)
        return own(PyUnicode_FromString(""));
    PyObject* first = PyList_GET_ITEM(argv, 0);
    if (!PyUnicode_Check(first) || PyUnicode_GET_LENGTH(first) == 0)
        return own(PyUnicode_FromString(""));
    Obj fs = own(PyUnicode_EncodeFSDefault(first));
    if (!fs) return nullptr;
    return path_to_py(platform::absolute_path(PyBytes_AS_STRING(fs.get())));
}

// The pack store's tag names the interpreter that packs are made for: the one embedded here.
static_assert(PY_MAJOR_VERSION == 3 && PY_MINOR_VERSION == 12, "packs are made for CPython 3.12");

Obj py_tag() {
    return own(guarded([] { return text_to_py(pack_store::py_tag()).release(); }));
}

Obj code_ext_tuple() {
    Obj t = own(PyTuple_New(std::size(pack_store::CODE_EXT)));
    if (!t) return nullptr;
    for (size_t i = 0; i < std::size(pack_store::CODE_EXT); ++i) {
        Obj ending = text_to_py(pack_store::CODE_EXT[i]);
        if (!ending) return nullptr;
        PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), ending.release());
    }
    return t;
}

// The worker copy's spec: origin its file, marked as having a location.
Obj worker_spec(PyObject* name, PyObject* file) {
    Obj bootstrap = import_module("_frozen_importlib");
    if (!bootstrap) return nullptr;
    Obj spec_type = attr(bootstrap.get(), "ModuleSpec");
    Obj pos = own(Py_BuildValue("(OO)", name, Py_None));
    Obj kws = own(Py_BuildValue("{s:O}", "origin", file));
    if (!spec_type || !pos || !kws) return nullptr;
    Obj spec = own(PyObject_Call(spec_type.get(), pos.get(), kws.get()));
    if (!spec || PyObject_SetAttrString(spec.get(), "has_location", Py_True) < 0) return nullptr;
    return spec;
}

// The module's identity: __doc__, __file__, __spec__, __cached__.
int set_identity(PyObject* module, bool worker) {
    Obj file = launcher_file();
    if (!file) return -1;
    Obj name = own(PyModule_GetNameObject(module));
    if (!name) return -1;
    Obj spec = worker ? worker_spec(name.get(), file.get()) : share(Py_None);
    if (!spec) return -1;
    if (set(module, "__doc__", own(PyUnicode_FromString(doc))) < 0 ||
        PyObject_SetAttrString(module, "__file__", file.get()) < 0 ||
        PyObject_SetAttrString(module, "__spec__", spec.get()) < 0 ||
        PyObject_SetAttrString(module, "__cached__", Py_None) < 0)
        return -1;
    return PyModule_AddObjectRef(module, "__builtins__", PyEval_GetBuiltins());
}

Obj pack_head() {
    return own(PyBytes_FromStringAndSize(pack_store::PACK_HEAD.data(),
                                         static_cast<Py_ssize_t>(pack_store::PACK_HEAD.size())));
}

// The standard modules (sys now, the others on first use) and the constants. HERE is the folder
// of the absolute __file__; as __file__ lies directly in the executable folder, which is absolute
// and normalised already, that is the executable folder itself.
int set_constants(PyObject* module) {
    if (PyModule_AddFunctions(module, body_methods) < 0) return -1;
    if (set(module, "sys", import_module("sys")) < 0) return -1;
    if (set(module, "SHELL", own(PyLong_FromLong(pack_store::SHELL))) < 0 ||
        set(module, "PACK_HEAD", pack_head()) < 0 ||
        set(module, "HERE", path_to_py(platform::executable_folder())) < 0 ||
        set(module, "_ARGV0", argv0()) < 0 || set(module, "PY_TAG", py_tag()) < 0 ||
        set(module, "CODE_EXT", code_ext_tuple()) < 0)
        return -1;
    return 0;
}

int add_deps(PyObject* module) {
    Obj file = attr(module, "__file__");
    if (!file) return -1;
    return set(module, "_deps",
               own(embedded_function(deps_code, PyModule_GetDict(module), file.get())));
}

// The start hook of a worker: with "--multiprocessing-fork" among the arguments, sys.argv keeps
// only its first entry while the body runs; the whole list is returned (None when it was left
// alone).
Obj set_command_line_aside() {
    PyObject* argv = PySys_GetObject("argv");  // borrowed
    if (!argv || !PyList_Check(argv)) return share(Py_None);
    Obj fork = own(PyUnicode_FromString("--multiprocessing-fork"));
    if (!fork) return nullptr;
    int found = PySequence_Contains(argv, fork.get());
    if (found < 0) return nullptr;
    if (!found) return share(Py_None);
    Obj saved = share(argv);
    Obj first = own(PyList_GetSlice(argv, 0, 1));
    if (!first || PySys_SetObject("argv", first.get()) < 0) return nullptr;
    return saved;
}

// A named value of the worker's command line: None, or the value as an integer (int(value)).
Obj named_value(PyObject* value) {
    if (PyUnicode_CompareWithASCIIString(value, "None") == 0) return share(Py_None);
    return own(PyNumber_Long(value));
}

// The named values of sys.argv[2:]: "name=value", or any other entry as pipe_handle.
Obj named_values() {
    PyObject* argv = PySys_GetObject("argv");  // borrowed
    Obj named = own(PyDict_New());
    Obj eq = own(PyUnicode_FromString("="));
    if (!named || !eq) return nullptr;
    if (!argv || !PyList_Check(argv)) return named;
    for (Py_ssize_t i = 2; i < PyList_GET_SIZE(argv); ++i) {
        PyObject* entry = PyList_GET_ITEM(argv, i);
        Obj parts = own(PyUnicode_Split(entry, eq.get(), -1));
        if (!parts) return nullptr;
        bool pair = PyList_GET_SIZE(parts.get()) == 2;
        Obj key = pair ? share(PyList_GET_ITEM(parts.get(), 0))
                       : own(PyUnicode_FromString("pipe_handle"));
        Obj value = key ? named_value(pair ? PyList_GET_ITEM(parts.get(), 1) : entry) : nullptr;
        if (!value || PyDict_SetItem(named.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return named;
}

// Hands a worker process to multiprocessing's child start. spawn_main sees the whole command line
// in sys.argv again and the worker copy as __main__, so that what the parent sends refers to this
// module; a value that is no integer, like every error of the child start, ends the worker.
int worker_start(PyObject* module, Obj saved_argv) {
    Obj spawn = import_module("multiprocessing.spawn");
    if (!spawn) return -1;
    if (saved_argv.get() != Py_None && PySys_SetObject("argv", saved_argv.get()) < 0) return -1;
    saved_argv.reset();
    Obj named = named_values();
    if (!named) return -1;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_SetItemString(modules, "__main__", module) < 0) return -1;
    Obj spawn_main = attr(spawn.get(), "spawn_main");
    Obj empty = own(PyTuple_New(0));
    if (!spawn_main || !empty) return -1;
    Obj result = own(PyObject_Call(spawn_main.get(), empty.get(), named.get()));
    return result ? 0 : -1;
}

int call_main(PyObject* module) {
    Obj main = attr(module, "main");
    if (!main) return -1;
    Obj result = own(PyObject_CallNoArgs(main.get()));
    return result ? 0 : -1;
}

}  // namespace

Obj launcher_file() { return path_to_py(platform::join(platform::executable_folder(), "wisp")); }

// The worker copy sets its command line aside first; the module is registered in sys.modules
// under its name before its body runs, which ends with main() or the worker start.
int run_launcher_module(bool worker) {
    Obj saved_argv = worker ? set_command_line_aside() : share(Py_None);
    if (!saved_argv) return -1;
    const char* name = worker ? "__parents_main__" : "__main__";
    Obj module = own(PyModule_New(name));
    if (!module) return -1;
    if (PyDict_SetItemString(PyImport_GetModuleDict(), name, module.get()) < 0) return -1;
    if (set_identity(module.get(), worker) < 0 || set_constants(module.get()) < 0 ||
        add_deps(module.get()) < 0 || add_operations(module.get()) < 0)
        return -1;
    if (worker) return worker_start(module.get(), std::move(saved_argv));
    return call_main(module.get());
}

}  // namespace launcher
