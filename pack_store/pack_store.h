// Packs: the data folder, version keys, the complete pack check, the markers and the choice.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pack_store/json.h"
#include "pack_store/py_text.h"
#include "platform/files.h"

namespace pack_store {

// A failed check. `kind` tells which of the interpreter's error classes the failure is, so that the
// launcher module can raise the same class; what() is the reason text that goes into `.bad`.
struct PackError : std::runtime_error {
    enum class Kind { value, decode, json, lookup };
    Kind kind;
    PackError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

// A keyboard interrupt or an exit request that arrived while the pack store worked: it passes
// through every operation here unchanged, and what was already done (a removal, a marker) stays.
// The launcher sets an interrupt check that runs the interpreter's signal handlers.
using platform::Interrupted;
using platform::set_interrupt_check;

// The facts of the pack format: the shell number a pack must be made for, the header of the signed
// message, the endings of code files that no pack may hold unlisted, and the patterns of a version
// text and of a listed file's name as the re module reads them (ver_re_match and name_re_match
// match them).
inline constexpr int SHELL = 1;
inline constexpr std::string_view PACK_HEAD = "vorlex-pack-v1\n";
inline constexpr std::array<std::string_view, 8> CODE_EXT = {".py",    ".pyc", ".pyd",  ".so",
                                                             ".dylib", ".dll", ".html", ".js"};
inline constexpr std::string_view VER_RE = R"(^\d+\.\d+(\.\d+)?$)";
inline constexpr std::string_view NAME_RE = R"(^[A-Za-z0-9_][A-Za-z0-9_.\-]{0,80}$)";

// The reasons that `.bad` holds, as people and cores read them. check_pack fails with one of the
// first eight (the two that end in ": " are followed by the file's name), choose's test of the
// version with version_not_folder; choose writes check_failed followed by the failure's text, or
// started_twice for a pack that it marks without a check.
namespace reason {
inline constexpr std::string_view bad_signature = "서명이 안 맞음";
inline constexpr std::string_view bad_version = "번호가 이상함";
inline constexpr std::string_view other_shell = "다른 껍데기용";
inline constexpr std::string_view other_platform = "다른 기기용";
inline constexpr std::string_view bad_file_list = "목록이 이상함";
inline constexpr std::string_view bad_file_name = "파일 이름이 이상함";
inline constexpr std::string_view file_differs = "파일이 다름: ";
inline constexpr std::string_view unknown_file = "모르는 파일: ";
inline constexpr std::string_view version_not_folder = "번호가 폴더와 다름";
inline constexpr std::string_view check_failed = "확인 실패: ";
inline constexpr std::string_view started_twice = "두 번 켜 봤지만 화면이 뜨지 않음";
}  // namespace reason

// Bounds of the files read whole from a pack folder, far above any valid content: .trying holds a
// few digits, pack.sig 128 hexadecimal digits with white space, and the description about a
// hundred bytes for each listed file. A larger file fails as an unreadable one.
inline constexpr size_t TRYING_LIMIT = 64 * 1024;
inline constexpr size_t SIG_LIMIT = 64 * 1024;
inline constexpr size_t DESC_LIMIT = 16 * 1024 * 1024;

// "cp312-<platform>-<machine in lower case>" for the embedded interpreter.
std::string py_tag();

using VersionKey = std::vector<PyInt>;

std::string data_dir(std::string_view name);  // _data_dir
VersionKey vnum(const Value& v);              // _vnum: never throws
VersionKey vnum(std::string_view v);
bool ver_re_match(std::string_view text);   // VER_RE
bool name_re_match(std::string_view text);  // NAME_RE

// check_files / check_pack / signed_description: throw PackError, or platform::FileError, or
// Interrupted.
void check_files(const std::string& d, const Value& files);
// The parsed pack.json of d whose signature (pack.sig over PACK_HEAD and its exact bytes) holds
// under pub; nothing else of the pack is tested.
Value signed_description(const std::string& d, std::string_view pub);
// shell_text: the text form of the shell number to accept; py: the tag to accept, nullopt when the
// caller's value is not a text (it then matches nothing).
Value check_pack(const std::string& d, std::string_view pub, const std::string& shell_text,
                 const std::optional<std::string>& py);
Value check_pack(const std::string& d, std::string_view pub);  // SHELL and py_tag()

// Markers. why: the reason's text form; nullopt when the text form could not be made. Both absorb
// every ordinary failure; only Interrupted leaves them.
void mark_bad(const std::string& d, const std::optional<std::string>& why);
PyInt tries(const std::string& d);

struct PackChoice {
    std::optional<std::string> folder;
    std::optional<Value> info;  // present exactly when folder is
    std::string back;
    // True exactly when the chosen pack's new .trying, holding the raised count, is in place; false
    // when it could not be written (a read-only or full packs folder) or no pack was chosen.
    bool counted = false;
};
// Absorbs every ordinary failure; only Interrupted leaves it, with no marker written for it.
PackChoice choose(const std::string& root, std::string_view core_v, std::string_view pub,
                  bool same = false);

}  // namespace pack_store
