// The marker files of a pack folder: `.bad` (why the pack must not run) and `.trying` (the count
// of unconfirmed starts).
#include <filesystem>

#include "pack_store/files.h"
#include "pack_store/pack_store.h"
#include "platform/platform.h"

namespace pack_store {
namespace {

constexpr size_t BAD_CHARS = 3000;

bool is_cont(std::string_view s, size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && static_cast<unsigned char>(s[i]) >= lo &&
           static_cast<unsigned char>(s[i]) <= hi;
}

// Byte length of the character at i: a UTF-8 sequence, a kept lone surrogate (ED A0..BF xx), or
// one undecodable byte, which the interpreter also reads as one character.
size_t char_len(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xDF && is_cont(s, i + 1)) return 2;
    if (c >= 0xE0 && c <= 0xEF && is_cont(s, i + 1, c == 0xE0 ? 0xA0 : 0x80) && is_cont(s, i + 2))
        return 3;
    if (c >= 0xF0 && c <= 0xF4 &&
        is_cont(s, i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && is_cont(s, i + 2) &&
        is_cont(s, i + 3))
        return 4;
    return 1;
}

std::string_view first_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < s.size(); ++n) i += char_len(s, i);
    return s.substr(0, i);
}

}  // namespace

// 1. d/.bad; 2. open it, creating or emptying it; 3. the first 3,000 characters of why; 4. encode
// whole (a lone surrogate or an undecodable byte leaves the file empty), translate line feeds,
// write, close; 5. every failure but an interrupt is ignored.
void mark_bad(const std::string& d, const std::optional<std::string>& why) {
    Fd f{open_marker(d, ".bad")};
    if (f.fd < 0) return;
    try {
        if (why) {
            std::string_view text = first_chars(*why, BAD_CHARS);
            if (utf8_error(text).empty()) write_all(f.fd, platform::with_line_ends(text));
        }
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
    }
}

// 1. d/.trying; 2. read whole as ASCII text; 3. strip; 4. empty is 0, else int(); 5. any failure
// is 0, an interrupt excepted.
PyInt tries(const std::string& d) {
    try {
        std::string text = strip(read_ascii_text((std::filesystem::path(d) / ".trying").string()));
        if (text.empty()) return PyInt{};
        std::optional<PyInt> n = to_int(text);
        return n ? *n : PyInt{};
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        return PyInt{};
    }
}

}  // namespace pack_store
