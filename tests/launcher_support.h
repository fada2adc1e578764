// Running the installed executable as a separate process, and installations of a test's own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher_test {

struct Run {
    std::vector<std::string> args;      // after the program itself
    std::optional<std::string> argv0;   // the program's own argument (default: its path)
    // Variables to set (a value) or remove (nullopt) in the inherited environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;                          // empty: the test's own
    bool close_stdout = false, close_stderr = false;
    std::vector<std::pair<int, int>> fds;     // {descriptor in the child, descriptor here}
};

struct Outcome {
    int status = -1;      // exit status, when the process exited
    int signal = 0;       // the signal that ended it, else 0
    bool timed_out = false;
    std::string out, err;
};

// Starts program with the run's arguments, environment, folder and descriptors, collects both
// output streams and waits for it (killing it after two minutes, a hang guard only).
Outcome run(const std::string& program, const Run& r = {});

// The test installation that the fixture made with `cmake --install`.
std::string installed();

// A fresh installation of the test's own under the build tree: the installed files as hard links
// (copies where links cannot be made), with an empty `core` folder. Returns its folder.
std::string make_installation(const std::string& name);

// A fresh empty folder of the test's own under the build tree.
std::string work_folder(const std::string& name);

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);  // empty when missing
bool exists(const std::string& path);

}  // namespace launcher_test
