// A program run as a separate process, the way a user or another program starts it, with what it
// printed and how it ended. Linux only: the Windows tests start theirs through windows.h.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct Run {
    std::vector<std::string> args;     // after the program itself
    std::optional<std::string> argv0;  // the program's own argument (default: its path)
    // The whole environment; default: this process's own.
    std::optional<std::map<std::string, std::string>> environment;
    // Variables to set (a value) or remove (nullopt) in that environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;          // empty: this process's own
    bool null_stdin = false;  // standard input on the null device (default: this process's own)
    bool close_stdout = false, close_stderr = false;
    std::vector<std::pair<int, int>> fds;      // {descriptor in the child, descriptor here}
    std::optional<uid_t> uid;                  // run as this user and group (a test may be root)
    std::function<void(pid_t)> while_running;  // called once the process runs, before the wait
    std::optional<rlim_t> memory_limit;        // the process's address space, in bytes
    std::function<bool()> in_child;            // runs in the child before the exec; false: exit 123
    // When set: standard output and error go to stdout.txt and stderr.txt in this folder, read once
    // the process ended, so that a process that it left running cannot hold the run up. Otherwise
    // both go to pipes that are read until every writer is gone.
    std::string output_folder;
};

struct Outcome {
    int status = -1;  // exit status, when the process exited
    int signal = 0;   // the signal that ended it, else 0
    bool timed_out = false;
    std::string out, err;
};

// Starts program with the run's arguments, environment, folder and descriptors and waits for it.
// A hang guard kills it after two minutes (timed_out). Throws std::runtime_error when no process
// can be started.
Outcome run(const std::string& program, const Run& r = {});

// The rest of the line that starts with "key " in a program's output; "<missing>" when none does.
std::string value_of(const std::string& out, const std::string& key);

}  // namespace support
