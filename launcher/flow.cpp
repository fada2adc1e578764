// The start-up flow: build-time information, the pack branch, the page check, the hand-over to the
// core and the self-restart. The interpreter-level work (the environment, sys.path, the import of
// `app`, subprocess) goes through the interpreter so that the core sees exactly what the
// interpreter's own modules would have done; the pack store and the digests are the C++ of
// pack_store/ and signature/. Besides build_info, cloud_key and the core, the installed core's
// start imports no module that the interpreter's own start has not, so that it stays as short as
// a bare interpreter's; only a pack's run makes ready what its roll-back needs.
#include "launcher/flow.h"

#include <string>

#include "launcher/environment.h"
#include "launcher/pack_modules.h"
#include "launcher/reasons.h"
#include "launcher/roll_back.h"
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

// os.path.join(base, name). A base that is no exact str (a core may have replaced HERE) goes
// through os.path itself, which decides what such a value joins to.
Obj path_join(PyObject* base, const char* name) {
    if (PyUnicode_CheckExact(base)) return join_text(base, name);
    Obj os = import_module("os");
    Obj path = os ? attr(os.get(), "path") : nullptr;
    return path ? own(PyObject_CallMethod(path.get(), "join", "Os", base, name)) : nullptr;
}

}  // namespace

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

// The six variables, core_dir first on sys.path, then app.main() with its result dropped. Every
// failure passes to the caller.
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
    Obj app =
        bootstrap ? own(PyObject_CallMethod(bootstrap.get(), "_gcd_import", "s", "app")) : nullptr;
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

// The exit request that passes the restarted child's end on, and that end.
PyObject* child_exit = nullptr;
Ending child_end;

// SystemExit with the child's code; a child that a signal ended has minus that signal as its code.
int exit_with(PyObject* code) {
    Obj exit_request = own(PyObject_CallOneArg(PyExc_SystemExit, code));
    if (!exit_request) return -1;
    if (PyLong_Check(code)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(code, &overflow);
        if (value == -1 && PyErr_Occurred()) return -1;
        if (!overflow) {
            child_end = value < 0 ? Ending{0, static_cast<int>(-value), true}
                                  : Ending{static_cast<int>(value), 0, true};
            Py_XSETREF(child_exit, Py_NewRef(exit_request.get()));
        }
    }
    PyErr_SetRaisedException(exit_request.release());
    return -1;
}

// subprocess.call([exe] + argv[1:]), then SystemExit with the child's code.
int call_and_exit(PyObject* exe, PyObject* argv) {
    if (flush_stdout() < 0) return -1;
    Obj head = own(PyList_New(1));
    if (!head) return -1;
    PyList_SET_ITEM(head.get(), 0, share(exe).release());
    Obj rest = own(PySequence_GetSlice(argv, 1, PY_SSIZE_T_MAX));
    Obj cmd = rest ? own(PyNumber_Add(head.get(), rest.get())) : nullptr;
    Obj subprocess = cmd ? import_module("subprocess") : nullptr;
    Obj code =
        subprocess ? own(PyObject_CallMethod(subprocess.get(), "call", "O", cmd.get())) : nullptr;
    return code ? exit_with(code.get()) : -1;
}

}  // namespace

// The environment updated through os.environ; then the first of _ARGV0 and sys.executable that
// qualifies is started, and its exit code ends this process; reason::cannot_restart when neither
// does.
int restart(PyObject* module, PyObject* env, PyObject* argv) {
    Obj os = import_module("os");
    Obj environ_map = os ? attr(os.get(), "environ") : nullptr;
    Obj updated =
        environ_map ? own(PyObject_CallMethod(environ_map.get(), "update", "O", env)) : nullptr;
    if (!updated) return -1;
    Obj argv0 = attr(module, "_ARGV0");
    PyObject* executable = argv0 ? sys_name("executable") : nullptr;
    if (!executable) return -1;
    for (PyObject* exe : {argv0.get(), executable}) {
        int ok = qualifies(os.get(), exe);
        if (ok < 0) return -1;
        if (ok) return call_and_exit(exe, argv);
    }
    PyErr_SetString(PyExc_RuntimeError, reason::cannot_restart);
    return -1;
}

std::optional<Ending> passed_on(PyObject* exit_request) {
    if (!exit_request || exit_request != child_exit) return std::nullopt;
    return child_end;
}

// ---- pack branch ----

namespace {

struct Chosen {
    std::string folder;  // empty: no pack
    pack_store::Value info;
    bool counted = false;
};

int set_from_current() {
    set_error_from_current();
    return -1;
}

// The guarded part of the branch: the choice in VORLEX_PACKS or the data folder's packs, with
// CORE_V, the key and VORLEX_PACK_SAME; an empty `back` takes the choice's. 0 with `out` filled
// (no folder: no pack), or -1 with the error set.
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
        out.counted = choice.counted;
    }
    return 0;
}

// Whether any entry named .trying is in the pack folder, as the core's confirmation removes it.
bool trying_in(const std::string& folder) {
    return platform::entry_kind(platform::join(folder, ".trying")) != platform::Kind::missing;
}

// What the pack's run needs before its core starts: its roll-back made ready, and the folder
// serving only the modules that its signed description lists.
int prepare_pack_run(PyObject* folder, const pack_store::Value& info, RollBackKit& kit) {
    const pack_store::Value* files = info.find("files");
    if (prepare_roll_back(kit) < 0) return -1;
    return serve_pack_folder(folder, files ? *files : pack_store::Value{});
}

// Packs unless VORLEX_NO_PACK is "1"; any ordinary error of the choice, or of making the pack's
// run safe, means no pack. A chosen pack's core runs, and its failure goes to the roll-back.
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
    RollBackKit kit;
    if (prepare_pack_run(folder.get(), chosen.info, kit) < 0) return absorb_ordinary() ? 0 : -1;
    bool unconfirmable = !chosen.counted && !trying_in(chosen.folder);
    if (run_core(module, folder.get(), version.get(), back.get()) == 0) return 1;
    return roll_back(module, kit, chosen.folder, version.get(), unconfirmable);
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

// Runs a pack's core when one is chosen and passes, else the installed core, with VORLEX_TAMPER
// "1" when the installed page is not the one the build recorded. A missing build_info stops the
// start; a missing key only leaves every pack refused. No assets link is made: the core makes its
// own.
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
