// Pack folders made inside the tests: a key pair generated when the test runs (never stored),
// files with their SHA-256 digests, pack.json and its signature.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "tests/test_signer.h"
#else
#include <grp.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "tests/test_digest.h"

namespace fixture {

namespace fs = std::filesystem;

using testdigest::sha256_hex;
using testdigest::to_hex;

inline void put(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

using platform::join;

// A path as the interpreter's repr() shows it between its quotes, for paths of the usual characters:
// a backslash (Windows' separator) doubled.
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

// A folder of its own under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
#ifdef _WIN32
        static unsigned made = 0;
        for (;;) {
            fs::path t = fs::temp_directory_path() /
                         ("pack_store_test." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(made++));
            if (fs::create_directory(t)) {
                path = t.string();
                break;
            }
        }
#else
        std::string t = (fs::temp_directory_path() / "pack_store_test.XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return join(path, name); }
};

#ifndef _WIN32
// Runs body where access rights hold. Root passes every access test, so as root the body runs in
// a child process that has given root up (to the nobody user) and makes its own folders there;
// its failures are printed by the child and fail the test here.
inline void without_root(const std::function<void()>& body) {
    if (geteuid() != 0) return body();
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        constexpr uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(77);
        body();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "root cannot be given up";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

#endif

#ifdef _WIN32
// An Ed25519 key pair made for this run only, by the tests' own signer: no signing library links
// into the Windows build.
class KeyPair {
public:
    std::string pub_hex() const { return to_hex(signer_.public_key().data(), 32); }
    std::string sign_hex(std::string_view msg) const { return to_hex(signer_.sign(msg).data(), 64); }

private:
    testsign::Signer signer_ = testsign::Signer::fresh();
};
#else
// An Ed25519 key pair made for this run only.
class KeyPair {
public:
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_keygen(ctx, &key_) <= 0) {
            EVP_PKEY_CTX_free(ctx);
            throw std::runtime_error("keygen");
        }
        EVP_PKEY_CTX_free(ctx);
    }
    ~KeyPair() { EVP_PKEY_free(key_); }
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    std::string pub_hex() const {
        unsigned char pub[32];
        size_t len = sizeof pub;
        EVP_PKEY_get_raw_public_key(key_, pub, &len);
        return to_hex(pub, len);
    }
    std::string sign_hex(std::string_view msg) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        size_t len = sizeof sig;
        bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) > 0 &&
                  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size()) > 0;
        EVP_MD_CTX_free(ctx);
        if (!ok) throw std::runtime_error("sign");
        return to_hex(sig, len);
    }

private:
    EVP_PKEY* key_ = nullptr;
};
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
inline void sign_pack(const std::string& d, std::string_view json, const std::string& sig_suffix = "\n") {
    put(join(d, "pack.json"), json);
    put(join(d, "pack.sig"), keys().sign_hex(std::string(pack_store::PACK_HEAD) + std::string(json)) + sig_suffix);
}

// What .bad holds for a pack whose check failed: the reason given, with the file's name where the
// reason names one.
inline std::string failed(std::string_view why, std::string_view name = "") {
    return std::string(pack_store::reason::check_failed).append(why).append(name);
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

inline Files default_files() { return {{"ui.html", "<p>ui</p>"}, {"app.py", "def main():\n    pass\n"}}; }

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
inline void write_pack(const std::string& d, const std::string& v, const Files& files = default_files()) {
    fs::create_directories(d);
    Desc desc;
    desc.v = json_text(v);
    sign_pack(d, description(files_json(d, files), desc));
}

}  // namespace fixture
