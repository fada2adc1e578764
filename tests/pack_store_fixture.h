// Pack folders made inside the tests: a key pair generated when the test runs (never stored),
// files with their SHA-256 digests, pack.json and its signature.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/signer.h"
#ifndef _WIN32
#include "tests/support/faults.h"
#endif

namespace fixture {

namespace fs = std::filesystem;

using platform::join;
using support::get;
using support::KeyPair;
using support::put;
using support::sha256_hex;
using support::TempDir;
using support::to_hex;
#ifndef _WIN32
using support::without_root;
#endif

// A path as the interpreter's repr() shows it between its quotes, for paths of the usual
// characters: a backslash (Windows' separator) doubled.
inline std::string shown(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// Links made by std::filesystem, and access rights by mode bits, are Linux tests: Wine's call makes
// no link, and Windows folders have no such modes. The Windows layer's links are tested in its own
// tests (platform_windows_files_test.cpp).
#ifdef _WIN32
#define LINUX_LINKS_ONLY() GTEST_SKIP() << "links: the Windows layer's own tests"
#else
#define LINUX_LINKS_ONLY() (void)0
#endif

inline const KeyPair& keys() {
    static const KeyPair k;
    return k;
}

inline std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes pack.json exactly as given and its signature over PACK_HEAD + those bytes.
inline void sign_pack(const std::string& d, std::string_view json,
                      const std::string& sig_suffix = "\n") {
    put(join(d, "pack.json"), json);
    put(join(d, "pack.sig"),
        keys().sign_hex(std::string(pack_store::PACK_HEAD) + std::string(json)) + sig_suffix);
}

// What .bad holds for a pack whose check failed: the reason given, with the file's name where the
// reason names one.
inline std::string failed(std::string_view why, std::string_view name = "") {
    return std::string(pack_store::reason::check_failed).append(why).append(name);
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

inline Files default_files() {
    return {{"ui.html", "<p>ui</p>"}, {"app.py", "def main():\n    pass\n"}};
}

// The "files" object of the given files, written into d.
inline std::string files_json(const std::string& d, const Files& files) {
    std::string out = "{";
    for (const auto& [name, content] : files) {
        put(join(d, name), content);
        if (out.size() > 1) out += ", ";
        out += json_text(name) + ": " + json_text(sha256_hex(content));
    }
    return out + "}";
}

// What a valid pack's description holds; each field is JSON text, written as it stands.
struct Desc {
    std::string v = "\"1.2\"";
    std::string base = "1";
    std::string py = json_text(pack_store::py_tag());
    std::string extra;  // further members, each with a leading ", "
};

inline std::string description(const std::string& files, const Desc& desc) {
    return "{\"v\": " + desc.v + ", \"base\": " + desc.base + ", \"py\": " + desc.py +
           ", \"files\": " + files + desc.extra + "}";
}

// A complete valid pack in d (created when missing) whose version is the text v.
inline void write_pack(const std::string& d, const std::string& v,
                       const Files& files = default_files()) {
    fs::create_directories(d);
    Desc desc;
    desc.v = json_text(v);
    sign_pack(d, description(files_json(d, files), desc));
}

}  // namespace fixture
