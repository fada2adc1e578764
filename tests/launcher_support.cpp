#include "tests/launcher_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace launcher_test {
namespace {

std::string build_tree_folder(const std::string& name) {
    return std::string(VORLEX_TEST_WORK) + "/" + name;
}

// Hard links of every file under from (copies where a link cannot be made), leaving out `skip`.
void link_tree(const fs::path& from, const fs::path& to, const fs::path& skip = {}) {
    fs::create_directories(to);
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        if (!skip.empty() && e.path().filename() == skip) continue;
        fs::path target = to / e.path().filename();
        if (e.is_directory()) {
            link_tree(e.path(), target);
            continue;
        }
        std::error_code ec;
        fs::create_hard_link(e.path(), target, ec);
        if (ec) fs::copy_file(e.path(), target);
    }
}

}  // namespace

std::string installed() { return VORLEX_TEST_INSTALL; }

std::string executable(const std::string& dir) { return dir + "/VorlexWisp"; }

support::Run core_run(std::vector<std::string> args) {
    support::Run r;
    r.args = std::move(args);
    r.env.emplace("VORLEX_NO_PACK", "1");
    return r;
}

std::string work_folder(const std::string& name) {
    std::string d = build_tree_folder(name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string make_installation(const std::string& name) {
    std::string d = work_folder(name);
    link_tree(installed(), d, "core");
    fs::create_directories(fs::path(d) / "core");
    return d;
}

bool write_archive(const std::string& dir, const std::string& stage, const std::string& args) {
    std::string cmd = std::string(VORLEX_TEST_PYTHON) + " " + VORLEX_TEST_ARCHIVE_TOOL +
                      " --stdlib " + VORLEX_TEST_STDLIB + " --out " + dir +
                      "/modules.dat.new --stage " + stage + " " + args + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    fs::remove(dir + "/modules.dat");
    fs::rename(dir + "/modules.dat.new", dir + "/modules.dat");
    return true;
}

void replace_files(const std::string& from, const std::string& to) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
        fs::path target = to / fs::relative(e.path(), from);
        if (e.is_directory()) {
            fs::create_directories(target);
            continue;
        }
        fs::remove(target);
        fs::copy_file(e.path(), target);
    }
}

std::string make_bare_installation(const std::string& name) {
    std::string d = work_folder(name);
    for (const fs::directory_entry& e : fs::directory_iterator(installed())) {
        std::string n = e.path().filename();
        if (n == "VorlexWisp" || n.rfind("libpython", 0) == 0)
            fs::create_hard_link(e.path(), d + "/" + n);
    }
    std::string stage = work_folder(name + "_stage");
    if (!write_archive(d, stage)) throw std::runtime_error("carried_archive.py failed for " + d);
    link_tree(stage, d);
    fs::create_directories(fs::path(d) / "core");
    return d;
}

std::vector<ArchivedModule> archived_modules(const std::string& a) {
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, a.data() + at, 4);
        return v;
    };
    constexpr size_t header = 32, row = 32;
    std::vector<ArchivedModule> out;
    uint32_t count = u32(12);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = header + row * i;
        ArchivedModule m;
        m.name = a.substr(u32(at), u32(at + 4));
        std::memcpy(&m.code_offset, a.data() + at + 8, 8);
        m.code_size = u32(at + 16);
        out.push_back(m);
    }
    return out;
}

}  // namespace launcher_test
