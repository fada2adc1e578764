// Support for the end-to-end tests of the start-up flow: a private copy of the test installation,
// fixture cores that report what they were handed, signed fixture packs, and the executable run
// as a separate process the way a user starts it.
//
// The test installation is built with the public key of a key pair generated in the build tree;
// its private key (FLOW_KEY_PEM) signs the fixture packs here and nowhere else.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pack_store/json.h"
#include "tests/fs_faults.h"
#include "tests/test_digest.h"

namespace flow {

namespace fs = std::filesystem;

inline void put(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::remove(path, ec);  // never write through a hard link into the shared installation
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

inline std::string get(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A folder of its own, in the build tree's temporary folder (the same file system as the test
// installation, so that its files can be hard-linked), removed with everything in it.
struct TempDir {
    fs::path path;
    explicit TempDir(const fs::path& base = FLOW_TMP_DIR) {
        fs::create_directories(base);
        std::string t = (base / "run.XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
        fs::permissions(path, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    }
    ~TempDir() {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(path, ec))  // undo chmod of fault tests
            if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

// ---- digests and signatures ----

using testdigest::sha256_hex;
using testdigest::to_hex;

// The private key of the test installation, read from the build tree.
inline EVP_PKEY* signing_key() {
    static EVP_PKEY* key = [] {
        FILE* f = std::fopen(FLOW_KEY_PEM, "r");
        if (!f) throw std::runtime_error("no test key at " FLOW_KEY_PEM);
        EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!k) throw std::runtime_error("unreadable test key");
        return k;
    }();
    return key;
}

inline std::string sign_hex(std::string_view msg) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, signing_key()) > 0 &&
              EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()),
                             msg.size()) > 0;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return to_hex(sig, len);
}

// "cp312-<platform>-<machine>" as the shell computes it for this machine.
inline std::string py_tag() {
    utsname u{};
    uname(&u);
    std::string m = u.machine;
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "cp312-linux-" + m;
}

// ---- fixture cores ----

// Each line of a body indented into main().
inline std::string indent(const std::string& body) {
    std::string out = "    ";
    for (char c : body) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

// An app.py whose main() first appends one JSON line to $FLOW_REPORT (the hand-over variables,
// sys.path[0], sys.argv, the .trying beside it) and then runs `body`.
inline std::string core_app(const std::string& body, const std::string& extra_report = "") {
    return R"PY(import os, sys, json
HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = ["VORLEX_BASE", "VORLEX_CORE", "VORLEX_SHELL", "VORLEX_PY", "VORLEX_PACK",
        "VORLEX_PACK_BACK", "VORLEX_TAMPER", "VORLEX_NO_PACK"]
def report(**extra):
    rec = {k: os.environ.get(k) for k in KEYS}
    try:
        trying = open(os.path.join(HERE, ".trying")).read()
    except OSError:
        trying = None
    rec.update(path0=sys.path[0], argv=sys.argv, here=HERE, trying=trying, pid=os.getpid(),
               ppid=os.getppid(), same_stream=sys.stdout is sys.stderr)
    rec.update(extra)
    with open(os.environ["FLOW_REPORT"], "a", encoding="utf-8") as f:
        f.write(json.dumps(rec) + "\n")
def confirm():
    os.remove(os.path.join(HERE, ".trying"))
def main():
    report()
)PY" + extra_report + indent(body) + "\n";
}

// The page of a fixture pack (any content: its digest is listed in pack.json).
inline const std::string pack_page = "<html><body>pack</body></html>\n";

// Names a table row in test output by its name rather than its bytes.
#define FLOW_PRINT_CASE(Type) \
    [[maybe_unused]] void PrintTo(const Type& c, std::ostream* os) { *os << c.name; }

// ---- reports ----

struct Report {
    pack_store::Value rec;
    std::optional<std::string> text(const char* key) const {
        const pack_store::Value* v = rec.find(key);
        if (!v || v->kind != pack_store::Value::Kind::text) return std::nullopt;
        return v->text;
    }
    std::vector<std::string> argv() const {
        std::vector<std::string> out;
        if (const pack_store::Value* v = rec.find("argv"))
            for (const auto& item : v->items) out.push_back(item.text);
        return out;
    }
    bool flag(const char* key) const {
        const pack_store::Value* v = rec.find(key);
        return v && v->kind == pack_store::Value::Kind::boolean && v->boolean;
    }
};

inline std::vector<Report> read_reports(const fs::path& path) {
    std::vector<Report> out;
    std::string all = get(path);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        if (end > pos) out.push_back({pack_store::parse_json(all.substr(pos, end - pos))});
        pos = end + 1;
    }
    return out;
}

// ---- the installation and its runs ----

struct Result {
    int code = -1;    // exit status, when the process exited
    int signal = 0;   // the signal that ended it, otherwise
    std::string out, err;
};

using Env = std::map<std::string, std::string>;

// A private copy of the test installation: every file hard-linked (copied where linking fails),
// the installed core's app.py replaced by a fixture core, ui.html kept as shipped.
struct Install {
    TempDir tmp;
    fs::path dir, packs, report, home;

    explicit Install(const std::string& installed_body = "pass", const fs::path& base = FLOW_TMP_DIR)
        : tmp(base) {
        dir = tmp / "install";
        link_tree(FLOW_INSTALL_DIR, dir);
        packs = tmp / "packs";
        home = tmp / "home";
        report = tmp / "report.jsonl";
        fs::create_directories(packs);
        fs::create_directories(home);
        set_installed_core(installed_body);
    }

    static void link_tree(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from)) {
            fs::path target = to / e.path().filename();
            if (e.is_directory() && !e.is_symlink()) {
                link_tree(e.path(), target);
                continue;
            }
            std::error_code ec;
            fs::create_hard_link(e.path(), target, ec);
            if (ec) fs::copy(e.path(), target, fs::copy_options::copy_symlinks);
        }
    }

    fs::path exe() const { return dir / "VorlexWisp"; }
    fs::path core() const { return dir / "core"; }
    void set_installed_core(const std::string& body) { put(core() / "app.py", core_app(body)); }

    // The environment of a plain start: packs in this copy's own folder, a home of its own.
    Env base_env() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"},  // as a user's session has it: text on the streams in UTF-8
                {"HOME", home.string()},
                {"FLOW_REPORT", report.string()},
                {"VORLEX_PACKS", packs.string()}};
    }

    std::vector<Report> reports() const { return read_reports(report); }
};

struct RunOptions {
    std::vector<std::string> args;        // after the program path
    std::optional<fs::path> program;      // what argv[0] and the exec use; default: the executable
    std::optional<std::string> argv0;     // argv[0] alone, as `exec -a` gives it
    std::optional<fs::path> cwd;
    std::optional<uid_t> uid;             // run as this user (the test itself may be root)
    std::function<void(pid_t)> while_running;  // called once the process runs, before the wait
    std::optional<rlim_t> memory_limit;   // the process's address space, in bytes
    std::function<bool()> in_child;       // run in the child before the exec; false: exit 123
};

// Starts the executable as a separate process, stdin on /dev/null, stdout and stderr to files,
// and waits for it (killing it after a generous bound, so that a broken build cannot hang the
// suite).
inline Result run(const Install& in, const Env& env, const RunOptions& opt = {}) {
    fs::path out_path = in.tmp / "stdout.txt", err_path = in.tmp / "stderr.txt";
    std::string program = opt.program.value_or(in.exe()).string();
    std::vector<std::string> argv_s = {opt.argv0.value_or(program)};
    argv_s.insert(argv_s.end(), opt.args.begin(), opt.args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    std::string cwd = opt.cwd.value_or(in.tmp.path).string();

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int in_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(120);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(121);
        if (opt.in_child && !opt.in_child()) _exit(123);
        if (opt.uid) {
            if (setgid(*opt.uid) != 0 || setuid(*opt.uid) != 0) _exit(122);
        }
        if (opt.memory_limit) {
            rlimit lim{*opt.memory_limit, *opt.memory_limit};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(124);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (opt.while_running) opt.while_running(pid);
    int status = 0;
    for (int i = 0; i < 1200; ++i) {  // at most two minutes
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (i == 1199) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Result res;
    if (WIFEXITED(status)) res.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
    res.out = get(out_path);
    res.err = get(err_path);
    return res;
}

// Waits (bounded) until the process has `path` open, as /proc shows its descriptors; false when
// it never does.
inline bool wait_reading(pid_t pid, const fs::path& path) {
    fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(path, ec);
    for (int i = 0; i < 2000; ++i) {
        for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (fs::read_symlink(it->path(), ec) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits (bounded) until `path` exists; false when it never appears.
inline bool wait_for(const fs::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (present(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// ---- packs ----

struct FixturePack {
    std::string name;                                  // the folder's name
    std::string app;                                   // app.py; empty: the pack has none
    std::optional<std::string> v;                      // pack.json's v as JSON; default: the name
    bool bad_signature = false;
    std::vector<std::pair<std::string, std::string>> extra_files;  // listed files
    std::string extra_members;                         // more of pack.json's object, as JSON
};

// Writes a pack folder under `root`: its files, pack.json listing them with their digests and
// pack.sig over the pack header and pack.json.
inline fs::path make_pack(const fs::path& root, const FixturePack& pack) {
    fs::path d = root / pack.name;
    fs::create_directories(d);
    std::vector<std::pair<std::string, std::string>> files = {{"ui.html", pack_page}};
    if (!pack.app.empty()) files.emplace_back("app.py", pack.app);
    files.insert(files.end(), pack.extra_files.begin(), pack.extra_files.end());
    std::string listing;
    for (const auto& [name, content] : files) {
        put(d / name, content);
        listing += (listing.empty() ? "" : ", ") + ("\"" + name + "\": \"" + sha256_hex(content) + "\"");
    }
    std::string json = "{\"v\": " + pack.v.value_or("\"" + pack.name + "\"") +
                       ", \"base\": 1, \"py\": \"" + py_tag() + "\", \"files\": {" + listing + "}" +
                       pack.extra_members + "}";
    put(d / "pack.json", json);
    std::string sig = sign_hex("vorlex-pack-v1\n" + json);
    if (pack.bad_signature) sig[10] = sig[10] == '0' ? '1' : '0';
    put(d / "pack.sig", sig + "\n");
    return d;
}

using fsfault::put_sparse;

// Every file under a folder with its content, for before/after comparisons; a file above 16 MiB
// (a sparse fixture) by its size, so that none is read into memory whole.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::path rel = fs::relative(it->path(), root);
        if (it->is_directory(ec)) out[rel.string() + "/"] = "";
        else if (it->is_fifo(ec)) out[rel.string()] = "<fifo>";
        else if (it->file_size(ec) > (16u << 20)) out[rel.string()] = "<" + std::to_string(it->file_size(ec)) + " bytes>";
        else out[rel.string()] = get(it->path());
    }
    return out;
}

// ---- faults ----

// Lets everyone write the report and reach the installation, and takes the right to write away
// from every folder under the packs folder, the packs folder itself included. The options run the
// shell as an unprivileged user when the test is root, for whom the permissions would not hold;
// the installation must then lie in the system's temporary folder, which that user can reach.
inline RunOptions packs_unwritable(const Install& in) {
    if (!present(in.report)) put(in.report, "");
    fs::permissions(in.report, fs::perms(0666));
    for (const auto& e : fs::recursive_directory_iterator(in.packs))
        if (e.is_directory()) fs::permissions(e.path(), fs::perms(0555));
    fs::permissions(in.packs, fs::perms(0555));
    RunOptions opt;
    if (geteuid() == 0) opt.uid = 65534;
    return opt;
}

// A tmpfs of `bytes` mounted on `dir` in a mount namespace of this test process alone, so that no
// mount outlives the process; unmounted when the guard goes. `mounted` is false where the system
// allows none.
struct SmallFileSystem {
    fs::path dir;
    bool mounted = false;
    SmallFileSystem(fs::path d, size_t bytes) : dir(std::move(d)) {
        mounted = fsfault::tmpfs_in_own_namespace(dir.string(), bytes);
    }
    ~SmallFileSystem() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    // Fills the file system until it takes no more byte.
    void fill() const {
        int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
};

// A bytecode cache of `source` for the module file `target` that the interpreter would take as
// target's own: it records target's modification time and size. Made by the build's Python.
inline void plant_cache(const fs::path& target, const fs::path& cache, const std::string& source) {
    fs::path src = cache.string() + ".source";
    fs::create_directories(cache.parent_path());
    put(src, source);
    std::string cmd = std::string("\"") + FLOW_PYTHON + "\" -c \""
        "import os, sys, importlib._bootstrap_external as b; t, s, c = sys.argv[1:]; st = os.stat(t); "
        "code = compile(open(s, 'rb').read(), t, 'exec'); "
        "open(c, 'wb').write(b._code_to_timestamp_pyc(code, int(st.st_mtime), st.st_size))\" \"" +
        target.string() + "\" \"" + src.string() + "\" \"" + cache.string() + "\"";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot plant " + cache.string());
    fs::remove(src);
}

}  // namespace flow
