#include "launcher/roll_back.h"

#include <optional>

#include "launcher/flow.h"
#include "launcher/pack_modules.h"
#include "pack_store/pack_store.h"
#include "platform/files.h"

namespace launcher {
namespace {

// The standard modules of the trace and the restart, with those that traceback imports only while
// it formats a trace. Each brings the modules it imports.
constexpr const char* roll_back_modules[] = {"traceback", "subprocess", "ast", "unicodedata"};

// The kit's modules, meta path and import function in force again.
int reinstate(const RollBackKit& kit) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    if (PyDict_SetItemString(builtins, "__import__", kit.import.get()) < 0) return -1;
    Obj meta_path = own(PySequence_List(kit.meta_path.get()));
    if (!meta_path || PySys_SetObject("meta_path", meta_path.get()) < 0) return -1;
    return PyDict_Update(PyImport_GetModuleDict(), kit.modules.get());
}

// The formatted trace of the failure being handled; nullopt when it cannot be formed (an ordinary
// error, cleared) or with an interrupt pending.
std::optional<std::string> trace_text() {
    Obj traceback = import_module("traceback");
    Obj trace =
        traceback ? own(PyObject_CallMethod(traceback.get(), "format_exc", nullptr)) : nullptr;
    std::optional<std::string> text = trace ? text_form(trace.get()) : std::nullopt;
    if (!text) absorb_ordinary();
    return text;
}

// .bad with the trace (empty when the trace cannot be formed: the marker counts all the same),
// then the restart on the installed core.
int mark_and_restart(PyObject* module, const RollBackKit& kit, const std::string& folder,
                     PyObject* version) {
    if (reinstate(kit) < 0 && !absorb_ordinary()) return -1;
    if (restore_pack_sources() < 0 && !absorb_ordinary()) return -1;
    std::optional<std::string> why = trace_text();
    if (PyErr_Occurred()) return -1;
    try {
        pack_store::mark_bad(folder, why);
    } catch (...) {  // only an interrupt leaves the marker write, and it ends the roll-back
        set_error_from_current();
        return -1;
    }
    Obj env = own(Py_BuildValue("{sssO}", "VORLEX_NO_PACK", "1", "VORLEX_PACK_BACK", version));
    return env ? restart(module, env.get(), kit.argv.get()) : -1;
}

}  // namespace

int prepare_roll_back(RollBackKit& kit) {
    for (const char* name : roll_back_modules)
        if (!import_module(name)) return -1;
    PyObject* meta_path = PySys_GetObject("meta_path");                           // borrowed
    PyObject* argv = PySys_GetObject("argv");                                     // borrowed
    PyObject* import = PyDict_GetItemString(PyEval_GetBuiltins(), "__import__");  // borrowed
    if (!meta_path || !argv || !import) {
        PyErr_SetString(PyExc_RuntimeError, "sys.meta_path, sys.argv or __import__ is missing");
        return -1;
    }
    kit.modules = own(PyDict_Copy(PyImport_GetModuleDict()));
    kit.meta_path = kit.modules ? own(PySequence_List(meta_path)) : nullptr;
    kit.argv = kit.meta_path ? own(PySequence_List(argv)) : nullptr;
    kit.import = share(import);
    return kit.argv ? 0 : -1;
}

int roll_back(PyObject* module, const RollBackKit& kit, const std::string& folder,
              PyObject* version, bool unconfirmable) {
    if (PyErr_ExceptionMatches(PyExc_SystemExit) || PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
        return -1;
    Obj failure = own(PyErr_GetRaisedException());
    bool trying =
        platform::entry_kind(platform::join(folder, ".trying")) != platform::Kind::missing;
    if (!trying && !unconfirmable) {
        PyErr_SetRaisedException(failure.release());  // the core had come up: passes on
        return -1;
    }
    // The failure is the exception being handled meanwhile, so that the trace shows it and an
    // error of the restart is chained to it.
    Obj previous = own(PyErr_GetHandledException());
    PyErr_SetHandledException(failure.get());
    mark_and_restart(module, kit, folder, version);
    PyErr_SetHandledException(previous.get());
    return -1;
}

}  // namespace launcher
