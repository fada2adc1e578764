// The start-up flow: streams, build-time information, the pack branch and its roll-back, the page
// check, the hand-over to the core and the self-restart. The interpreter-level work (the
// environment, sys.path, the import of `app`, subprocess, traceback) goes through the interpreter
// so that the core sees exactly what the interpreter's own modules would have done; the pack store
// and the digests are the C++ of pack_store/ and signature/. Besides build_info, cloud_key and the
// core, a normal start imports no module that the interpreter's own start has not: os, subprocess
// and traceback are imported only by a roll-back or a restart, which need them, so that the start
// stays as short as a bare interpreter's.
#include "launcher/flow.h"

#include <string>

#include "launcher/environment.h"
#include "launcher/values.h"
#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "signature/signature.h"

namespace launcher {
namespace {

// A name of the sys module; AttributeError, as the attribute access would raise, when missing.
PyObject* sys_name(const char* name) {
    PyObject* v = PySys_GetObject(name);  // borrowed
    if (!v) PyErr_Format(PyExc_AttributeError, "module 'sys' has no attribute '%s'", name);
    return v;
}

// Switches are on only for exactly "1".
int switch_on(const char* name) {
    Obj v = env_get(name);
    if (!v) return -1;
    return PyUnicode_Check(v.get()) && PyUnicode_CompareWithASCIIString(v.get(), "1") == 0;
}

// `value or ""`
Obj or_empty(PyObject* value) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return nullptr;
    return truth ? share(value) : own(PyUnicode_FromString(""));
}

// os.path.join(base, name) for a relative name: posixpath adds "/" unless base is empty or
// already ends with one. A base that is no exact str goes through os.path itself.
Obj path_join(PyObject* base, const char* name) {
    if (!PyUnicode_CheckExact(base)) {
        Obj os = import_module("os");
        Obj path = os ? attr(os.get(), "path") : nullptr;
        return path ? own(PyObject_CallMethod(path.get(), "join", "Os", base, name)) : nullptr;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(base);
    bool bare = n == 0 || PyUnicode_READ_CHAR(base, n - 1) == '/';
    return own(PyUnicode_FromFormat(bare ? "%U%s" : "%U/%s", base, name));
}

// open(path, mode, **kwargs) of the interpreter's io module.
Obj open_text(PyObject* path, const char* mode, PyObject* kwargs) {
    Obj io = import_module("io");
    Obj open = io ? attr(io.get(), "open") : nullptr;
    Obj args = open ? own(Py_BuildValue("(Os)", path, mode)) : nullptr;
    return args ? own(PyObject_Call(open.get(), args.get(), kwargs)) : nullptr;
}

// ---- output streams ----

// Both streams to the one log file, appended, line by line.
int bind_log(PyObject* lp) {
    Obj kwargs = own(Py_BuildValue("{siss}", "buffering", 1, "encoding", "utf-8"));
    Obj f = kwargs ? open_text(lp, "a", kwargs.get()) : nullptr;
    if (!f || PySys_SetObject("stdout", f.get()) < 0) return -1;
    return PySys_SetObject("stderr", f.get());
}

// os.devnull is the platform's null device.
int bind_null(const char* name) {
    Obj devnull = own(PyUnicode_FromString(platform::null_device));
    Obj kwargs = devnull ? own(Py_BuildValue("{ss}", "encoding", "utf-8")) : nullptr;
    Obj f = kwargs ? open_text(devnull.get(), "w", kwargs.get()) : nullptr;
    return f ? PySys_SetObject(name, f.get()) : -1;
}

}  // namespace

// 1. lp := VORLEX_LOG; 2. when set, both streams to the log (ordinary errors dropped) and done;
// 3. otherwise each missing stream of stdout, stderr gets a null-device writer of its own.
int streams() {
    Obj lp = env_get("VORLEX_LOG");
    if (!lp) return -1;
    int set = PyObject_IsTrue(lp.get());
    if (set < 0) return -1;
    if (set) {
        if (bind_log(lp.get()) == 0) return 0;
        if (!absorb_ordinary()) return -1;
    }
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed; null when missing
        if (stream && stream != Py_None) continue;
        if (bind_null(name) < 0 && !absorb_ordinary()) return -1;
    }
    return 0;
}

// ---- hand-over ----

namespace {

int set_hand_over(PyObject* module, PyObject* core_dir, PyObject* pack_v, PyObject* back) {
    Obj here = attr(module, "HERE");
    if (!here || env_set("VORLEX_BASE", here.get()) < 0) return -1;
    if (env_set("VORLEX_CORE", core_dir) < 0) return -1;
    Obj shell = attr(module, "SHELL");
    Obj shell_text = shell ? own(PyObject_Str(shell.get())) : nullptr;
    if (!shell_text || env_set("VORLEX_SHELL", shell_text.get()) < 0) return -1;
    Obj tag = attr(module, "PY_TAG");
    if (!tag || env_set("VORLEX_PY", tag.get()) < 0) return -1;
    Obj pack = or_empty(pack_v);
    if (!pack || env_set("VORLEX_PACK", pack.get()) < 0) return -1;
    Obj prior = or_empty(back);
    return prior ? env_set("VORLEX_PACK_BACK", prior.get()) : -1;
}

}  // namespace

// 1. the six variables, in order; 2. core_dir first on sys.path; 3. import app; 4. app.main();
// 5. its result dropped. Every failure passes to the caller.
int run_core(PyObject* module, PyObject* core_dir, PyObject* pack_v, PyObject* back) {
    if (set_hand_over(module, core_dir, pack_v, back) < 0) return -1;
    PyObject* path = sys_name("path");
    if (!path) return -1;
    Obj inserted = own(PyObject_CallMethod(path, "insert", "iO", 0, core_dir));
    if (!inserted) return -1;
    // The import machinery's _gcd_import, which importlib.import_module("app") calls, without
    // importing importlib and warnings; unlike the bare import it keeps its frames, so that a
    // failure's trace has frames to show, as the trace written into .bad should.
    Obj bootstrap = import_module("_frozen_importlib");
    Obj app = bootstrap ? own(PyObject_CallMethod(bootstrap.get(), "_gcd_import", "s", "app")) : nullptr;
    Obj main = app ? attr(app.get(), "main") : nullptr;
    Obj result = main ? own(PyObject_CallNoArgs(main.get())) : nullptr;
    return result ? 0 : -1;
}

// ---- self-restart ----

namespace {

// Non-empty, an existing regular file, executable: 1, 0, or -1 with an error.
int qualifies(PyObject* os, PyObject* exe) {
    int truth = PyObject_IsTrue(exe);
    if (truth <= 0) return truth;
    Obj path = attr(os, "path");
    Obj isfile = path ? own(PyObject_CallMethod(path.get(), "isfile", "O", exe)) : nullptr;
    if (!isfile) return -1;
    truth = PyObject_IsTrue(isfile.get());
    if (truth <= 0) return truth;
    Obj x_ok = attr(os, "X_OK");
    Obj access = x_ok ? own(PyObject_CallMethod(os, "access", "OO", exe, x_ok.get())) : nullptr;
    return access ? PyObject_IsTrue(access.get()) : -1;
}

// sys.stdout.flush(), every ordinary error ignored.
int flush_stdout() {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out) return 0;
    Obj r = own(PyObject_CallMethod(out, "flush", nullptr));
    return r || absorb_ordinary() ? 0 : -1;
}

// subprocess.call([exe] + sys.argv[1:]), then SystemExit with the child's code.
int call_and_exit(PyObject* exe) {
    if (flush_stdout() < 0) return -1;
    PyObject* argv = sys_name("argv");
    if (!argv) return -1;
    Obj head = own(PyList_New(1));
    if (!head) return -1;
    PyList_SET_ITEM(head.get(), 0, share(exe).release());
    Obj rest = own(PySequence_GetSlice(argv, 1, PY_SSIZE_T_MAX));
    Obj cmd = rest ? own(PyNumber_Add(head.get(), rest.get())) : nullptr;
    Obj subprocess = cmd ? import_module("subprocess") : nullptr;
    Obj code = subprocess ? own(PyObject_CallMethod(subprocess.get(), "call", "O", cmd.get())) : nullptr;
    if (!code) return -1;
    PyErr_SetObject(PyExc_SystemExit, code.get());
    return -1;
}

}  // namespace

// 1. os.environ.update(env); 2. the first of _ARGV0, sys.executable that qualifies is started with
// this process's arguments, and its exit code ends this process; 3. none: "다시 켜지 못함".
int restart(PyObject* module, PyObject* env) {
    Obj os = import_module("os");
    Obj environ_map = os ? attr(os.get(), "environ") : nullptr;
    Obj updated = environ_map ? own(PyObject_CallMethod(environ_map.get(), "update", "O", env)) : nullptr;
    if (!updated) return -1;
    Obj argv0 = attr(module, "_ARGV0");
    PyObject* executable = argv0 ? sys_name("executable") : nullptr;
    if (!executable) return -1;
    for (PyObject* exe : {argv0.get(), executable}) {
        int ok = qualifies(os.get(), exe);
        if (ok < 0) return -1;
        if (ok) return call_and_exit(exe);
    }
    PyErr_SetString(PyExc_RuntimeError, "다시 켜지 못함");
    return -1;
}

// ---- pack branch ----

namespace {

struct Chosen {
    std::string folder;  // empty: no pack
    pack_store::Value info;
};

int set_from_current() {
    set_error_from_current();
    return -1;
}

// The guarded part of the branch: 1. packs folder := VORLEX_PACKS or the data folder's packs;
// 2. same := VORLEX_PACK_SAME is "1"; 3. the choice with CORE_V and the key; 4. back := back or the
// choice's back. 0 with `out` filled (no folder: no pack), or -1 with the error set.
int choose_for_start(PyObject* build_info, PyObject* pub, Obj& back, Chosen& out) {
    Obj packs = env_get("VORLEX_PACKS");
    int set = packs ? PyObject_IsTrue(packs.get()) : -1;
    if (set < 0) return -1;
    std::string root;
    if (set) {
        auto p = path_from_py(packs.get());
        if (!p) return -1;
        root = std::move(*p);
    } else {
        try {
            root = platform::join(pack_store::data_dir("VorlexWisp"), "packs");
        } catch (...) {
            return set_from_current();
        }
    }
    int same = switch_on("VORLEX_PACK_SAME");
    Obj core_v = same < 0 ? nullptr : attr(build_info, "CORE_V");
    if (!core_v) return -1;
    auto core_text = text_form_or_empty(core_v.get());
    auto key = core_text ? choice_key(pub) : std::nullopt;
    if (!key) return -1;
    pack_store::PackChoice choice;
    try {
        choice = pack_store::choose(root, *core_text, *key, same != 0);
    } catch (...) {  // an interrupt that stopped a system call of the choice
        return set_from_current();
    }
    if (PyErr_CheckSignals() < 0) return -1;  // one that came between the system calls
    int keep = PyObject_IsTrue(back.get());
    if (keep < 0) return -1;
    if (!keep) {
        Obj chosen_back = path_to_py(choice.back);
        if (!chosen_back) return -1;
        back = std::move(chosen_back);
    }
    if (choice.folder) {
        out.folder = std::move(*choice.folder);
        out.info = choice.info ? std::move(*choice.info) : pack_store::Value{};
    }
    return 0;
}

// The core failed before its screen came up: .bad with the trace, then the restart. The failure
// is the exception being handled meanwhile, so that format_exc sees it and an error of the
// restart is chained to it.
int mark_and_restart(PyObject* module, const std::string& folder, PyObject* version) {
    Obj traceback = import_module("traceback");
    Obj trace = traceback ? own(PyObject_CallMethod(traceback.get(), "format_exc", nullptr)) : nullptr;
    if (!trace) return -1;
    auto text = text_form(trace.get());
    if (!text) return -1;
    try {
        pack_store::mark_bad(folder, text);
    } catch (...) {  // only an interrupt leaves the marker write, and it ends the roll-back
        return set_from_current();
    }
    Obj env = own(Py_BuildValue("{sssO}", "VORLEX_NO_PACK", "1", "VORLEX_PACK_BACK", version));
    return env ? restart(module, env.get()) : -1;
}

// The pack's core failed (its error pending): 1. an exit request or an interrupt passes on;
// 2. with .trying gone (the core had come up) the error passes on unchanged; 3. otherwise .bad
// with the trace and the restart on the installed core. Always -1.
int roll_back(PyObject* module, const std::string& folder, PyObject* version) {
    if (PyErr_ExceptionMatches(PyExc_SystemExit) || PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
        return -1;
    Obj failure = own(PyErr_GetRaisedException());
    if (platform::entry_kind(platform::join(folder, ".trying")) == platform::Kind::missing) {
        PyErr_SetRaisedException(failure.release());  // the core had come up: passes on
        return -1;
    }
    Obj previous = own(PyErr_GetHandledException());
    PyErr_SetHandledException(failure.get());
    mark_and_restart(module, folder, version);
    PyErr_SetHandledException(previous.get());
    return -1;
}

// 1. VORLEX_NO_PACK "1": no pack; 2. the guarded choice, any ordinary error meaning no pack;
// 3. no folder: no pack; 4. _run with the pack's folder and version; its failure to the roll-back.
// 1 when a pack's core ran and returned, 0 when no pack is used (back possibly updated), -1.
int pack_branch(PyObject* module, PyObject* build_info, PyObject* pub, Obj& back) {
    int off = switch_on("VORLEX_NO_PACK");
    if (off) return off < 0 ? -1 : 0;
    Chosen chosen;
    if (choose_for_start(build_info, pub, back, chosen) < 0) return absorb_ordinary() ? 0 : -1;
    if (chosen.folder.empty()) return 0;
    const pack_store::Value* v = chosen.info.find("v");
    Obj version = text_to_py(v ? pack_store::text_form(*v) : "None");
    Obj folder = version ? path_to_py(chosen.folder) : nullptr;
    if (!folder) return -1;
    if (run_core(module, folder.get(), version.get(), back.get()) == 0) return 1;
    return roll_back(module, chosen.folder, version.get());
}

// from cloud_key import PUB; any ordinary error leaves the empty text.
Obj load_pub() {
    Obj cloud_key = import_module("cloud_key");
    Obj pub = cloud_key ? attr(cloud_key.get(), "PUB") : nullptr;
    if (pub) return pub;
    return absorb_ordinary() ? own(PyUnicode_FromString("")) : nullptr;
}

// 1 when the installed page's digest equals UI_HASH, 0 when not (any ordinary error), -1.
int page_matches(PyObject* here, PyObject* build_info) {
    Obj page = path_join(here, "core");
    page = page ? path_join(page.get(), "ui.html") : nullptr;
    auto page_fs = page ? path_from_py(page.get()) : std::nullopt;
    if (!page_fs) return absorb_ordinary() ? 0 : -1;
    std::string digest;
    try {
        digest = signature::sha_file(*page_fs);
    } catch (...) {
        set_error_from_current();
        return absorb_ordinary() ? 0 : -1;
    }
    if (PyErr_CheckSignals() < 0) return absorb_ordinary() ? 0 : -1;
    Obj computed = text_to_py(digest);
    Obj recorded = computed ? attr(build_info, "UI_HASH") : nullptr;
    int equal = recorded ? PyObject_RichCompareBool(computed.get(), recorded.get(), Py_EQ) : -1;
    if (equal < 0) return absorb_ordinary() ? 0 : -1;
    return equal;
}

}  // namespace

// 1. _streams; 2. import build_info; 3. PUB, guarded; 4. back := VORLEX_PACK_BACK or "";
// 5. the pack branch; 6-7. page check, VORLEX_TAMPER := "1" on a difference; 8. no assets link
// (the core makes its own); 9. _run(HERE/core, "", back); 10. return.
int start(PyObject* module) {
    if (streams() < 0) return -1;
    Obj build_info = import_module("build_info");
    if (!build_info) return -1;
    Obj pub = load_pub();
    Obj empty = pub ? own(PyUnicode_FromString("")) : nullptr;
    Obj back = empty ? env_get("VORLEX_PACK_BACK", empty.get()) : nullptr;
    if (!back) return -1;
    int ran = pack_branch(module, build_info.get(), pub.get(), back);
    if (ran != 0) return ran < 0 ? -1 : 0;
    Obj here = attr(module, "HERE");
    if (!here) return -1;
    int same = page_matches(here.get(), build_info.get());
    if (same < 0) return -1;
    if (!same) {
        Obj one = own(PyUnicode_FromString("1"));
        if (!one || env_set("VORLEX_TAMPER", one.get()) < 0) return -1;
    }
    Obj core_dir = path_join(here.get(), "core");
    if (!core_dir) return -1;
    return run_core(module, core_dir.get(), empty.get(), back.get());
}

}  // namespace launcher
