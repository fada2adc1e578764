#include "launcher/scan_arguments.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace launcher {
namespace {

using Kind = StartMode::Kind;

// The C library's decimal conversion (atoi), kept within the range of an int.
int to_int(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

struct Form {
    const char* text;  // scanf form: %i reads an integer, a blank matches any run of white space
    int integers;
    Kind kind;
};

// In the order they are tried. scanf compares the text only up to the form's last %i; what
// follows it decides nothing, since the count of integers read is all that is tested.
constexpr Form forms[] = {
    {"from multiprocessing.resource_tracker import main; main(%i)", 1, Kind::resource_tracker},
    {"from multiprocessing.resource_tracker import main;main(%i)", 1, Kind::resource_tracker},
    {"from multiprocessing.semaphore_tracker import main; main(%i)", 1, Kind::missing_service},
    {"from multiprocessing.semaphore_tracker import main;main(%i)", 1, Kind::missing_service},
    {"from joblib.externals.loky.backend.resource_tracker import main; main(%i, False)", 1,
     Kind::missing_service},
    {"from multiprocessing.forkserver import main; main(%i, %i, ['__main__'],", 2,
     Kind::fork_server},
    {"from joblib.externals.loky.backend.popen_loky_win32 import main; "
     "main(pipe_handle=%i, parent_pid=%i)",
     2, Kind::missing_service},
};
constexpr const char* loky_worker =
    "from joblib.externals.loky.backend.popen_loky_win32 import main; main()";
constexpr std::string_view sys_prefix = "import sys; ";

// The start that "-c" with text asks for.
StartMode command_start(const char* text) {
    std::string_view t = text;
    if (t.starts_with(sys_prefix)) t.remove_prefix(sys_prefix.size());
    std::string s(t);
    for (const Form& form : forms) {
        int a = 0, b = 0;
        if (std::sscanf(s.c_str(), form.text, &a, &b) == form.integers)
            return {form.kind, {a, b}, {}, {}};
    }
    if (s == loky_worker) return {Kind::missing_service, {}, {}, {}};
    return {Kind::refusal, {}, "-c", text};
}

}  // namespace

// The first recognised switch that has a word after it decides: "--multiprocessing-fork" a worker,
// "--multiprocessing-resource-tracker" the tracker on the descriptor that the next word names (as
// atoi reads it), "-c" the start that the next word asks for, "-m" the missing service for
// "anyio.to_process". Any other "-c" or "-m" is refused, so that the executable never runs code
// that a command line hands it; other words are passed over.
StartMode scan_arguments(int argc, const char* const* argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view a = argv[i];
        const char* n = argv[i + 1];
        if (a == "--multiprocessing-fork") return {Kind::worker, {}, {}, {}};
        if (a == "--multiprocessing-resource-tracker")
            return {Kind::resource_tracker, {to_int(n), 0}, {}, {}};
        if (a == "-c") return command_start(n);
        if (a == "-m") {
            if (std::strcmp(n, "anyio.to_process") == 0) return {Kind::missing_service, {}, {}, {}};
            return {Kind::refusal, {}, "-m", n};
        }
    }
    return {};
}

std::string refusal_message(const StartMode& mode) {
    return "Error, the program tried to call itself with '" + mode.switch_ + "' argument: '" +
           mode.value + "'.";
}

}  // namespace launcher
