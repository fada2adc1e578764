// The data folder, the platform tag and version texts: keys and the two name patterns.
#include <string>

#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pack_store {
namespace {

// os.path.expanduser of a path that starts with "~/": the home folder without its final slashes,
// or "/" when nothing is left; the path unchanged when the user has no home at all.
std::string expand_home(const std::string& path) {
    std::string home = platform::home_folder();
    if (home.empty() && !platform::get_variable("HOME")) return path;
    while (!home.empty() && home.back() == '/') home.pop_back();
    std::string out = home + path.substr(1);
    return out.empty() ? "/" : out;
}

bool is_name_char(unsigned char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
        return true;
    return !first && (c == '.' || c == '-');
}

// The end anchor of the re module without MULTILINE: the end, or a single final line feed.
template <typename Text>
bool at_end(const Text& s, size_t i) {
    return i == s.size() || (i + 1 == s.size() && s[i] == '\n');
}

}  // namespace

std::string py_tag() {
    static const std::string tag = "cp312-" + std::string(platform::interpreter_platform) + "-" +
                                   lower(platform::machine_name());
    return tag;
}

// On Windows APPDATA (when set, even empty) or else the home folder, joined with the name by the
// platform's path rules (ntpath's there); on macOS ~/Library/Application Support/<name>; elsewhere
// ~/.<name in lower case>.
std::string data_dir(std::string_view name) {
    std::string system = platform::system_name();
    if (system == "Windows") {
        std::optional<std::string> appdata = platform::get_variable("APPDATA");
        return platform::join(appdata ? *appdata : platform::home_folder(), name);
    }
    if (system == "Darwin")
        return expand_home("~/Library/Application Support/" + std::string(name));
    return expand_home("~/." + lower(name));
}

// The stripped text split at ".", its first three parts each through int(); any failure gives the
// empty key.
VersionKey vnum(std::string_view v) {
    try {
        std::string text = strip(v);
        VersionKey key;
        size_t start = 0;
        for (int part = 0; part < 3; ++part) {
            size_t dot = text.find('.', start);
            std::optional<PyInt> n = to_int(std::string_view(text).substr(
                start, dot == std::string::npos ? std::string::npos : dot - start));
            if (!n) return {};
            key.push_back(std::move(*n));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return key;
    } catch (...) {
        return {};
    }
}

VersionKey vnum(const Value& v) {
    try {
        return vnum(text_form(v));
    } catch (...) {
        return {};
    }
}

// ^\d+\.\d+(\.\d+)?$ with \d every Unicode decimal digit. A text that is not strict UTF-8 holds a
// character that is no digit, dot or line feed, so it never matches.
bool ver_re_match(std::string_view text) {
    if (!utf8_error(text).empty()) return false;
    std::u32string s = code_points(text);
    size_t i = 0;
    auto digits = [&] {
        size_t from = i;
        while (i < s.size() && is_decimal_digit(s[i])) ++i;
        return i > from;
    };
    auto dot = [&] {
        if (i < s.size() && s[i] == U'.') return ++i, true;
        return false;
    };
    if (!digits() || !dot() || !digits()) return false;
    size_t before_group = i;
    if (!(dot() && digits())) i = before_group;
    return at_end(s, i);
}

// ^[A-Za-z0-9_][A-Za-z0-9_.\-]{0,80}$ over ASCII classes: any byte above 0x7F fails.
bool name_re_match(std::string_view text) {
    if (text.empty() || !is_name_char(static_cast<unsigned char>(text[0]), true)) return false;
    size_t i = 1;
    while (i < text.size() && is_name_char(static_cast<unsigned char>(text[i]), false)) ++i;
    return i - 1 <= 80 && at_end(text, i);
}

}  // namespace pack_store
