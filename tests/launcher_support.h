// Installations of a test's own beside the one that the build installed, and the archive of their
// carried modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace launcher_test {

// The test installation that the fixture made with `cmake --install`.
std::string installed();

// The executable of the installation in folder dir.
std::string executable(const std::string& dir);

// A run with args that leaves the packs alone (VORLEX_NO_PACK), so only the installed core can run.
support::Run core_run(std::vector<std::string> args = {});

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

}  // namespace launcher_test
