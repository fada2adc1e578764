// Support for the end-to-end tests of the start-up flow: a private copy of the test installation,
// fixture cores that report what they were handed, signed fixture packs, and the executable run
// as a separate process the way a user starts it.
//
// The test installation is built with the public key of a key pair generated in the build tree;
// its private key (FLOW_KEY_PEM) signs the fixture packs here and nowhere else.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pack_store/json.h"
#include "pack_store/pack_store.h"
#include "tests/pack_store_fixture.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/signer.h"
#include "tests/support/snapshot.h"

namespace flow {

namespace fs = std::filesystem;
namespace reason = pack_store::reason;

using fixture::failed;
using pack_store::py_tag;
using support::get;
using support::Outcome;
using support::present;
using support::put_new;
using support::put_sparse;
using support::sha256_hex;
using support::SmallFileSystem;
using support::snapshot;
using support::TempDir;
using support::to_hex;

// ---- signatures ----

// The private key of the test installation, read from the build tree.
inline const support::KeyPair& signing_key() {
    static const support::KeyPair key = support::KeyPair::from_pem(FLOW_KEY_PEM);
    return key;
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
)PY" + extra_report +
           indent(body) + "\n";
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

using Env = std::map<std::string, std::string>;

// A private copy of the test installation: every file hard-linked (copied where linking fails),
// the installed core's app.py replaced by a fixture core, ui.html kept as shipped.
struct Install {
    TempDir tmp;
    fs::path dir, packs, report, home;

    // Under base, a folder that every user may enter, so that a fault test can run the shell as
    // another user.
    explicit Install(const std::string& installed_body = "pass",
                     const fs::path& base = FLOW_TMP_DIR)
        : tmp(base) {
        fs::permissions(tmp.path,
                        fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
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
    void set_installed_core(const std::string& body) { put_new(core() / "app.py", core_app(body)); }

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

// Starts the installation's executable, or `program`, as a separate process with exactly the
// environment env: standard input on the null device, both output streams into files of the
// installation's temporary folder, which is also the process's folder unless opt names another.
inline Outcome run(const Install& in, const Env& env, support::Run opt = {},
                   const fs::path& program = {}) {
    opt.environment = env;
    opt.null_stdin = true;
    if (opt.cwd.empty()) opt.cwd = in.tmp.path;
    opt.output_folder = in.tmp.path;
    return support::run(program.empty() ? in.exe().string() : program.string(), opt);
}

// Waits (bounded) until the process has `path` open, as /proc shows its descriptors; false when
// it never does.
inline bool wait_reading(pid_t pid, const fs::path& path) {
    fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(path, ec);
    for (int i = 0; i < 2000; ++i) {
        for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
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
    std::string name;              // the folder's name
    std::string app;               // app.py; empty: the pack has none
    std::optional<std::string> v;  // pack.json's v as JSON; default: the name
    bool bad_signature = false;
    std::vector<std::pair<std::string, std::string>> extra_files;  // listed files
    std::string extra_members;  // more of pack.json's object, as JSON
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
        put_new(d / name, content);
        listing +=
            (listing.empty() ? "" : ", ") + ("\"" + name + "\": \"" + sha256_hex(content) + "\"");
    }
    std::string json = "{\"v\": " + pack.v.value_or("\"" + pack.name + "\"") +
                       ", \"base\": 1, \"py\": \"" + py_tag() + "\", \"files\": {" + listing + "}" +
                       pack.extra_members + "}";
    put_new(d / "pack.json", json);
    std::string sig = signing_key().sign_hex(std::string(pack_store::PACK_HEAD) + json);
    if (pack.bad_signature) sig[10] = sig[10] == '0' ? '1' : '0';
    put_new(d / "pack.sig", sig + "\n");
    return d;
}

// ---- faults ----

// Lets everyone write the report and reach the installation, and takes the right to write away
// from every folder under the packs folder, the packs folder itself included. The options run the
// shell as an unprivileged user when the test is root, for whom the permissions would not hold;
// the installation must then lie in the system's temporary folder, which that user can reach.
inline support::Run packs_unwritable(const Install& in) {
    if (!present(in.report)) put_new(in.report, "");
    fs::permissions(in.report, fs::perms(0666));
    for (const auto& e : fs::recursive_directory_iterator(in.packs))
        if (e.is_directory()) fs::permissions(e.path(), fs::perms(0555));
    fs::permissions(in.packs, fs::perms(0555));
    support::Run opt;
    if (geteuid() == 0) opt.uid = 65534;
    return opt;
}

// A bytecode cache of `source` for the module file `target` that the interpreter would take as
// target's own: it records target's modification time and size. Made by the build's Python.
inline void plant_cache(const fs::path& target, const fs::path& cache, const std::string& source) {
    fs::path src = cache.string() + ".source";
    fs::create_directories(cache.parent_path());
    put_new(src, source);
    std::string cmd =
        std::string("\"") + FLOW_PYTHON +
        "\" -c \""
        "import os, sys, importlib._bootstrap_external as b; t, s, c = sys.argv[1:]; st = "
        "os.stat(t); "
        "code = compile(open(s, 'rb').read(), t, 'exec'); "
        "open(c, 'wb').write(b._code_to_timestamp_pyc(code, int(st.st_mtime), st.st_size))\" \"" +
        target.string() + "\" \"" + src.string() + "\" \"" + cache.string() + "\"";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot plant " + cache.string());
    fs::remove(src);
}

}  // namespace flow
