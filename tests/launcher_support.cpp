#include "tests/launcher_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace launcher_test {
namespace {

std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// In the child: descriptors, folder, then the program. Only async-signal-safe calls.
[[noreturn]] void start_child(const std::string& program, const std::vector<char*>& argv,
                              const std::vector<char*>& envp, const Run& r, int out_w, int err_w) {
    std::vector<std::pair<int, int>> moved;
    for (auto [target, source] : r.fds) moved.push_back({target, fcntl(source, F_DUPFD_CLOEXEC, 100)});
    if (r.close_stdout) close(1); else dup2(out_w, 1);
    if (r.close_stderr) close(2); else dup2(err_w, 2);
    for (auto [target, source] : moved) dup2(source, target);
    if (!r.cwd.empty() && chdir(r.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Reads both pipes until both are at their end or the guard time has passed.
bool collect(int out_r, int err_r, Outcome& o) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pollfd p[2] = {{out_r, POLLIN, 0}, {err_r, POLLIN, 0}};
    std::string* sink[2] = {&o.out, &o.err};
    int open_count = 2;
    while (open_count > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (poll(p, 2, 1000) < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                sink[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                p[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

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

Outcome run(const std::string& program, const Run& r) {
    std::vector<std::string> args = {r.argv0.value_or(program)};
    args.insert(args.end(), r.args.begin(), r.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with(r.env);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) start_child(program, argv, envp, r, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    Outcome o;
    if (!collect(out[0], err[0], o)) {
        o.timed_out = true;
        kill(pid, SIGKILL);
    }
    close(out[0]);
    close(err[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) o.signal = WTERMSIG(ws);
    return o;
}

std::string installed() { return VORLEX_TEST_INSTALL; }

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
    std::string cmd = std::string(VORLEX_TEST_PYTHON) + " " + VORLEX_TEST_ARCHIVE_TOOL + " --stdlib " +
                      VORLEX_TEST_STDLIB + " --out " + dir + "/modules.dat.new --stage " + stage + " " +
                      args + " >/dev/null";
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
        if (n == "VorlexWisp" || n.rfind("libpython", 0) == 0) fs::create_hard_link(e.path(), d + "/" + n);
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

std::string value_of(const std::string& out, const std::string& key) {
    std::string text = "\n" + out;
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return fs::exists(path); }

}  // namespace launcher_test
