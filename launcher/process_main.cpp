#include "launcher/process_main.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "launcher/carried_modules.h"
#include "launcher/embedded.h"
#include "launcher/flow.h"
#include "launcher/launcher_module.h"
#include "launcher/pack_modules.h"
#include "launcher/reasons.h"
#include "launcher/scan_arguments.h"
#include "launcher/start_environment.h"
#include "launcher/values.h"
#include "platform/platform.h"

// Exported by the interpreter library for embedders that start it the way its own main does; the
// public headers leave them out.
extern "C" {
PyAPI_FUNC(PyStatus) _PyRuntime_Initialize(void);
PyAPI_FUNC(void) _PyConfig_InitCompatConfig(PyConfig* config);
}

namespace launcher {
namespace {

using Kind = StartMode::Kind;

// The frozen-module table during the start: the interpreter's own rows, then the start modules.
const struct _frozen* start_table(const struct _frozen* own_table) {
    static std::vector<struct _frozen> rows;
    for (const struct _frozen* p = own_table; p && p->name; ++p) rows.push_back(*p);
    for (int i = 0; i < start_module_count; ++i) rows.push_back(start_modules[i]);
    rows.push_back({nullptr, nullptr, 0, 0, nullptr});
    return rows.data();
}

// No site module (hence no exit, quit and help built-ins, no user site folder), no warnings about
// the path configuration, the interpreter's own environment variables read, bytecode caches
// allowed.
void set_legacy_flags() {
    Py_NoSiteFlag = 1;
    Py_NoUserSiteDirectory = 1;
    Py_FrozenFlag = 1;
    Py_DebugFlag = 0;
    Py_InspectFlag = 0;
    Py_InteractiveFlag = 0;
    Py_OptimizeFlag = 0;
    Py_DontWriteBytecodeFlag = 0;
    Py_IgnoreEnvironmentFlag = 0;
    Py_VerboseFlag = 0;
    Py_BytesWarningFlag = 0;
    Py_UTF8Mode = 0;
}

void check(PyStatus status, PyConfig* config) {
    if (!PyStatus_Exception(status)) return;
    if (config) PyConfig_Clear(config);
    Py_ExitStatusException(status);
}

// The pre-initialisation that the interpreter's own main makes: under the C or POSIX locale the
// streams, file names and arguments are UTF-8 (the locale coerced to C.UTF-8, or the UTF-8 mode),
// as PYTHONUTF8 and PYTHONCOERCECLOCALE may say otherwise; the command line is not read.
void preinitialise() {
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.parse_argv = 0;
    pre.isolated = 0;
    pre.use_environment = 1;
    check(Py_PreInitialize(&pre), nullptr);
}

// Starts the interpreter as the executable's own: a configuration in compatibility mode, so that
// the legacy flags hold, with every argument; the folder as home, prefixes and the one module
// search path, so that no path calculation runs; none of the interpreter's own frozen standard
// modules; its signal handlers installed. sys.argv and the front of sys.path are those that
// PySys_SetArgv makes. A failing status ends the process with the interpreter's message.
void start_interpreter(std::vector<char*>& args, const std::string& exe,
                       const std::string& folder) {
    check(_PyRuntime_Initialize(), nullptr);
    preinitialise();
    PyConfig config;
    _PyConfig_InitCompatConfig(&config);
    check(PyConfig_SetBytesArgv(&config, static_cast<Py_ssize_t>(args.size()), args.data()),
          &config);
    check(PyConfig_SetBytesString(&config, &config.program_name, exe.c_str()), &config);
    check(PyConfig_SetBytesString(&config, &config.executable, exe.c_str()), &config);
    for (wchar_t** field : {&config.prefix, &config.exec_prefix, &config.base_prefix,
                            &config.base_exec_prefix, &config.home, &config.platlibdir})
        check(PyConfig_SetBytesString(&config, field, folder.c_str()), &config);
    wchar_t* path = Py_DecodeLocale(folder.c_str(), nullptr);
    if (!path) check(PyStatus_NoMemory(), &config);
    PyStatus appended = PyWideStringList_Append(&config.module_search_paths, path);
    PyMem_RawFree(path);
    check(appended, &config);
    config.module_search_paths_set = 1;
    config.use_frozen_modules = 0;
    config.install_signal_handlers = 1;
    std::vector<std::wstring> wide(config.argv.items, config.argv.items + config.argv.length);
    PyStatus started = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    check(started, nullptr);
    std::vector<wchar_t*> wargv;
    for (std::wstring& w : wide) wargv.push_back(w.data());
    PySys_SetArgv(static_cast<int>(wargv.size()), wargv.data());
}

// A standard stream that the interpreter could not make becomes a null-device stream.
int bind_interpreter_streams() {
    for (const char* name : {"stdin", "stdout", "stderr"}) {
        PyObject* s = PySys_GetObject(name);  // borrowed
        if (s && s != Py_None) continue;
        Obj io = import_module("io");
        if (!io) return -1;
        Obj stream;
        if (name[3] == 'i') {
            stream =
                own(PyObject_CallMethod(io.get(), "open", "ssi", platform::null_device, "r", 1));
        } else {
            Obj raw =
                own(PyObject_CallMethod(io.get(), "open", "ssi", platform::null_device, "wb", 0));
            Obj wrapper = raw ? attr(io.get(), "TextIOWrapper") : nullptr;
            Obj pos = wrapper ? own(Py_BuildValue("(O)", raw.get())) : nullptr;
            Obj kws =
                pos ? own(Py_BuildValue("{s:s,s:O}", "encoding", "utf-8", "write_through", Py_True))
                    : nullptr;
            if (!kws) return -1;
            stream = own(PyObject_Call(wrapper.get(), pos.get(), kws.get()));
        }
        if (!stream || PySys_SetObject(name, stream.get()) < 0) return -1;
    }
    return 0;
}

Obj call(const char* module, const char* function, const char* format, auto... args) {
    Obj m = import_module(module);
    if (!m) return nullptr;
    return own(PyObject_CallMethod(m.get(), function, format, args...));
}

// The fork server's children compare their __main__'s file with the parent's, the launcher's;
// when they agree, no child tries to run the launcher's (nonexistent) file.
int give_main_the_launcher_file() {
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    Obj file = main ? launcher_file() : nullptr;
    if (!file) return -1;
    return PyObject_SetAttrString(main, "__file__", file.get());
}

// A worker and the fork server serve children of a core, which bring the core's sys.path along,
// the pack folder included: that folder is served as in the core's own process.
int dispatch(const StartMode& mode) {
    switch (mode.kind) {
        case Kind::worker:
            if (serve_inherited_pack() < 0) return -1;
            return run_launcher_module(true);
        case Kind::fork_server: {
            if (serve_inherited_pack() < 0 || give_main_the_launcher_file() < 0) return -1;
            Obj r = call("multiprocessing.forkserver", "main", "ii[s]", mode.fd[0], mode.fd[1],
                         "__main__");
            return r ? 0 : -1;
        }
        case Kind::resource_tracker: {
            Obj r = call("multiprocessing.resource_tracker", "main", "i", mode.fd[0]);
            return r ? 0 : -1;
        }
        case Kind::missing_service:
            PyErr_SetString(PyExc_ImportError, reason::no_startup_module);
            return -1;
        case Kind::normal:
        case Kind::refusal: break;
    }
    PyDict_DelItemString(PyImport_GetModuleDict(), "__main__");  // a failure is cleared below
    PyErr_Clear();
    return run_launcher_module(false);
}

// Streams, import system, environment and dispatch, once the interpreter runs; -1 with the
// interpreter's error set.
int run_started(const StartMode& mode, const std::string& folder, const struct _frozen* own_table,
                const RememberedEnvironment& remembered) {
    if (bind_interpreter_streams() < 0) return -1;
    if (PySys_SetObject("frozen", Py_True) < 0)
        return -1;  // multiprocessing starts children as this executable
    if (install_carried_modules(folder) < 0) return -1;
    PyImport_FrozenModules = own_table;
    if (restore_start_environment(remembered) < 0) return -1;
    return dispatch(mode);
}

// An interrupt and a signal end the process the platform's way once the interpreter is
// finalised; a child's end that the restart passes on is not changed by a failure of the
// finalisation (such as a stream that the failed core broke).
[[noreturn]] void end(Ending e) {
    if (!e.fixed && !e.signal && e.status != platform::interrupt_status) Py_Exit(e.status);
    Py_FinalizeEx();
    if (e.signal) platform::end_by_signal(e.signal);
    platform::end_process(e.status);
}

}  // namespace

Ending exit_status() {
    if (!PyErr_Occurred()) return {};
    Obj raised = own(PyErr_GetRaisedException());
    if (std::optional<Ending> child = passed_on(raised.get())) return *child;
    bool interrupt = PyErr_GivenExceptionMatches(raised.get(), PyExc_KeyboardInterrupt);
    PyErr_SetRaisedException(raised.release());
    PyErr_PrintEx(0);
    return {interrupt ? platform::interrupt_status : 1, 0};
}

// The console modes, the application identity and the DLL search have nothing to do on this
// platform. A refusal of the argument scan ends the process before the interpreter starts.
void process_main(int argc, char** argv) {
    platform::bind_standard_streams();
    const std::string* exe_path = nullptr;
    const std::string* folder_path = nullptr;
    try {
        exe_path = &platform::executable_path();
        folder_path = &platform::executable_folder();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VorlexWisp: %s\n", e.what());
        std::exit(1);
    }
    const std::string& exe = *exe_path;
    const std::string& folder = *folder_path;
    RememberedEnvironment remembered = prepare_start_environment(folder);
    const struct _frozen* own_table = PyImport_FrozenModules;
    PyImport_FrozenModules = start_table(own_table);
    set_legacy_flags();
    std::vector<char*> args(argv, argv + argc);
    if (args.empty()) args.push_back(nullptr);
    args[0] = const_cast<char*>(exe.c_str());
    StartMode mode = scan_arguments(static_cast<int>(args.size()), args.data());
    if (mode.kind == Kind::refusal) {
        std::fprintf(stderr, "%s\n", refusal_message(mode).c_str());
        std::exit(2);
    }
    start_interpreter(args, exe, folder);
    run_started(mode, folder, own_table, remembered);
    end(exit_status());
}

}  // namespace launcher
