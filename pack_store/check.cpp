// The complete check of a pack folder: signature, description, version, shell number, platform
// tag, listed files and the folder's unlisted code files.

#include <cstdint>
#include <string>
#include <vector>

#include "pack_store/files.h"
#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "signature/signature.h"

namespace pack_store {
namespace {

using platform::join;

[[noreturn]] void hex_fail(size_t pos) {
    throw PackError(
        PackError::Kind::value,
        "non-hexadecimal number found in fromhex() arg at position " + std::to_string(pos));
}

// bytes.fromhex: a text with any character outside ASCII fails at the first such character (all
// before it are ASCII, so its byte offset is its character position); otherwise white space may
// stand before each pair and at the end, never inside a pair. Its white space is Py_ISSPACE's, not
// str.strip's: the separators 0x1C to 0x1F are no white space here.
std::vector<uint8_t> from_hex(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) > 0x7F) hex_fail(i);
    std::vector<uint8_t> out;
    out.reserve(s.size() / 2);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_space(s[i])) ++i;
        if (i == s.size()) break;
        int top = hex_value(s[i]);
        if (top < 0) hex_fail(i);
        ++i;
        int bot = i < s.size() ? hex_value(s[i]) : -1;
        if (bot < 0) hex_fail(i);
        ++i;
        out.push_back(static_cast<uint8_t>(top * 16 + bot));
    }
    return out;
}

// The interpreter's TypeError text for m["v"] on a description that is not an object.
std::string lookup_error(const Value& m) {
    switch (m.kind) {
        case Value::Kind::array: return "list indices must be integers or slices, not str";
        case Value::Kind::text: return "string indices must be integers, not 'str'";
        case Value::Kind::integer: return "'int' object is not subscriptable";
        case Value::Kind::real: return "'float' object is not subscriptable";
        case Value::Kind::boolean: return "'bool' object is not subscriptable";
        default: return "'NoneType' object is not subscriptable";
    }
}

const Value& member(const Value& m, std::string_view key) {
    static const Value null;
    const Value* v = m.find(key);
    return v ? *v : null;
}

// A listed digest that is no text never equals the file's digest.
bool same_digest(const std::string& digest, const Value& want) {
    return want.kind == Value::Kind::text && want.text == digest;
}

bool has_code_ending(std::string_view name) {
    std::string low = lower(name);
    for (std::string_view ext : CODE_EXT)
        if (low.ends_with(ext)) return true;
    return false;
}

// The value error of a failed test: the reason, and the file's name where the reason names one.
[[noreturn]] void fail(std::string_view why, std::string_view name = {}) {
    throw PackError(PackError::Kind::value, std::string(why).append(name));
}

}  // namespace

// The table must be an object naming ui.html; every entry, in the table's order, a plain name of a
// regular file that is no link, with exactly the listed digest; and the folder's top level may
// hold no unlisted code file besides pack.json and pack.sig. The first fault ends the check, so a
// digest is computed only for a file whose name and kind passed.
void check_files(const std::string& d, const Value& files) {
    if (files.kind != Value::Kind::object || !files.find("ui.html")) fail(reason::bad_file_list);
    for (const auto& [name, want] : files.members) {
        if (!name_re_match(name)) fail(reason::bad_file_name);
        std::string p = join(d, name);
        if (platform::entry_kind(p) != platform::Kind::file ||
            !same_digest(signature::sha_file(platform::open_regular(p), p), want))
            fail(reason::file_differs, name);
    }
    for (const std::string& f : platform::list_folder(d)) {
        if (!files.find(f) && f != "pack.json" && f != "pack.sig" && has_code_ending(f))
            fail(reason::unknown_file, f);
    }
}

// The description is read once, and the bytes whose signature is verified are the bytes parsed.
// The signature comes before everything it protects, so that a forged pack costs no parsing.
Value signed_description(const std::string& d, std::string_view pub) {
    std::string msg(PACK_HEAD);
    platform::read_whole(join(d, "pack.json"), DESC_LIMIT, msg);
    const std::string_view raw = std::string_view(msg).substr(PACK_HEAD.size());
    std::vector<uint8_t> sig = from_hex(strip(read_ascii_text(join(d, "pack.sig"), SIG_LIMIT)));

    if (pub.empty()) fail(reason::bad_signature);
    std::vector<uint8_t> key = from_hex(pub);
    if (!signature::ed_verify(
            key, std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), sig))
        fail(reason::bad_signature);

    if (std::string e = utf8_error(raw); !e.empty()) throw PackError(PackError::Kind::decode, e);
    try {
        return parse_json(raw);
    } catch (const JsonError& e) {
        throw PackError(PackError::Kind::json, e.what());
    }
}

// The signed description, then the version, the shell number, the platform tag and the file list,
// so that a forged pack costs no file digest; the first failing test names the reason.
Value check_pack(const std::string& d, std::string_view pub, const std::string& shell_text,
                 const std::optional<std::string>& py) {
    Value m = signed_description(d, pub);
    if (m.kind != Value::Kind::object) throw PackError(PackError::Kind::lookup, lookup_error(m));
    const Value& v = member(m, "v");
    if (vnum(v).empty() || !ver_re_match(text_form(v))) fail(reason::bad_version);
    if (text_form(member(m, "base")) != shell_text) fail(reason::other_shell);
    if (!py || text_form(member(m, "py")) != *py) fail(reason::other_platform);
    check_files(d, member(m, "files"));
    return m;
}

Value check_pack(const std::string& d, std::string_view pub) {
    return check_pack(d, pub, std::to_string(SHELL), py_tag());
}

}  // namespace pack_store
