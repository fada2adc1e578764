/*
 * Converts text between UTF-8 and UTF-16, one code point at a time. The way in checks the bytes
 * and throws on malformed ones; the way out accepts unpaired surrogates and passes them on as they
 * are.
 */
#include "platform/wide_windows.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

#include "platform/utf8.h"

namespace platform {
namespace {

[[noreturn]] void not_text() {
    throw std::system_error(ERROR_NO_UNICODE_TRANSLATION, std::system_category(),
                            "text is not UTF-8");
}

// The code point that starts at s[i], advancing i: any code point up to U+10FFFF in its shortest
// form, surrogates included.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto lead = static_cast<uint8_t>(s[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // A trail byte cannot lead, and the bytes left must outnumber the extra ones before the loop
    // reads them.
    if (extra == 0 || s.size() - i <= extra) not_text();
    char32_t c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const auto trail = static_cast<uint8_t>(s[i + k]);
        if ((trail & 0xC0) != 0x80) not_text();
        c = (c << 6) | (trail & 0x3F);
    }
    // The least value that needs each length: C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10FFFF) not_text();
    i += extra + 1;
    return c;
}

}  // namespace

std::wstring wide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c = next_code_point(s, i);
        if (c < 0x10000) {
            out += static_cast<wchar_t>(c);
        } else {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 | (c >> 10));
            out += static_cast<wchar_t>(0xDC00 | (c & 0x3FF));
        }
    }
    return out;
}

std::string utf8(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = static_cast<uint16_t>(w[i]);
        // A high surrogate at the end, or without a low one after it, stays a code point of its
        // own, and the next unit is then read afresh.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) {
            char32_t low = static_cast<uint16_t>(w[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace platform
