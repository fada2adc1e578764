// Running the installed executable as a separate process, and installations of a test's own.
#pragma once

#include <cstdint>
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

// A fresh installation of the test's own as the build makes it with the runtime libraries left
// out (-DVORLEX_RUNTIME_LIBRARIES=OFF): the executable and the interpreter library of the test
// installation, with the archive and the files that tools/carried_archive.py makes without the
// libraries, and an empty `core` folder. Returns its folder.
std::string make_bare_installation(const std::string& name);

// Runs tools/carried_archive.py on the build's standard library with `args` added (for instance
// "--carry DIR"): it writes the archive of installation dir anew (a new file, so that the shared
// one that dir links to stays as it is) and stages its files into `stage`. True on success.
bool write_archive(const std::string& dir, const std::string& stage, const std::string& args = "");

// Puts every file under `from` into the same place under `to`, each as a new file in place of one
// that is there: an installation's files are hard links to the shared test installation, which
// other tests run at the same time.
void replace_files(const std::string& from, const std::string& to);

// A module's row in an archive's bytes, as tools/carried_archive.py lays it out.
struct ArchivedModule {
    std::string name;
    uint64_t code_offset = 0;
    uint32_t code_size = 0;
};
std::vector<ArchivedModule> archived_modules(const std::string& archive);

// A fresh empty folder of the test's own under the build tree.
std::string work_folder(const std::string& name);

// The rest of the line that starts with "key " in a core's output; "<missing>" when none does.
std::string value_of(const std::string& out, const std::string& key);

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);  // empty when missing
bool exists(const std::string& path);

}  // namespace launcher_test
