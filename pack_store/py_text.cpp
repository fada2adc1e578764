// The interpreter's text rules. Each function follows the CPython 3.12 routine it stands for;
// the character classes come from tables generated from the build's own interpreter.
#include "pack_store/py_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "pack_store/unicode_tables.h"

namespace pack_store {

namespace {

template <typename RunT>
const RunT* find_run(const RunT* runs, std::size_t count, char32_t c) {
    const RunT* end = runs + count;
    const RunT* it =
        std::upper_bound(runs, end, c, [](char32_t v, const RunT& r) { return v < r.first; });
    if (it == runs) return nullptr;
    --it;
    return c <= it->last ? it : nullptr;
}

bool is_printable(char32_t c) {
    return find_run(tables::printable_runs, tables::printable_run_count, c) != nullptr;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One code point from `s` at `i`, advancing `i`. Accepts the surrogate-keeping 3-byte form;
// a malformed or overlong sequence gives U+FFFD and advances by one byte.
char32_t decode_one(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || b0 > 0xF4 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if (!is_continuation(byte(i + k))) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr std::array<char32_t, 5> least = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10FFFF) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return c;
}

// The text as int() reads it before parsing: ASCII stays, other white space becomes a blank, other
// decimal digits become 0 to 9; any other character makes the text invalid (nullopt).
std::optional<std::string> to_ascii_digits(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = decode_one(utf8, i);  // a malformed sequence gives U+FFFD, no digit
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (is_space(c)) {
            out += ' ';
        } else if (int v = decimal_value(c); v >= 0) {
            out += static_cast<char>('0' + v);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

int compare_magnitude(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string magnitude_plus_one(std::string digits) {
    for (std::size_t k = digits.size(); k-- > 0;) {
        if (digits[k] != '9') {
            ++digits[k];
            return digits;
        }
        digits[k] = '0';
    }
    return "1" + digits;
}

// For a magnitude of at least 1.
std::string magnitude_minus_one(std::string digits) {
    for (std::size_t k = digits.size(); k-- > 0;) {
        if (digits[k] != '0') {
            --digits[k];
            break;
        }
        digits[k] = '9';
    }
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// The capitals of str.lower()'s scripts here, each to its small letter.
char32_t lower_char(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// repr() of a text: the quote that the text does not need, backslash escapes for the quote, the
// backslash, \t \n \r, and hexadecimal escapes for what is not printable.
std::string text_repr(std::string_view utf8) {
    std::u32string cps = code_points(utf8);
    bool has_single = cps.find(U'\'') != std::u32string::npos;
    bool has_double = cps.find(U'"') != std::u32string::npos;
    char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (char32_t c : cps) {
        if (c == static_cast<char32_t>(quote) || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex_digit(c >> 4);
            out += hex_digit(c);
        } else if (c < 0x7F || is_printable(c)) {
            append_utf8(out, c);
        } else {
            int width = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
            out += width == 2 ? "\\x" : width == 4 ? "\\u" : "\\U";
            for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += hex_digit(c >> shift);
        }
    }
    out += quote;
    return out;
}

std::string value_repr(const Value& v) {
    switch (v.kind) {
        case Value::Kind::text: return text_repr(v.text);
        case Value::Kind::array: {
            std::string out = "[";
            for (std::size_t k = 0; k < v.items.size(); ++k) {
                if (k) out += ", ";
                out += value_repr(v.items[k]);
            }
            return out + "]";
        }
        case Value::Kind::object: {
            std::string out = "{";
            for (std::size_t k = 0; k < v.members.size(); ++k) {
                if (k) out += ", ";
                out += text_repr(v.members[k].first);
                out += ": ";
                out += value_repr(v.members[k].second);
            }
            return out + "}";
        }
        default: return text_form(v);
    }
}

}  // namespace

std::string PyInt::str() const { return negative ? "-" + digits : digits; }

PyInt PyInt::plus_one() const {
    if (!negative) return PyInt{false, magnitude_plus_one(digits)};
    std::string m = magnitude_minus_one(digits);
    return PyInt{m != "0", m};
}

std::strong_ordering operator<=>(const PyInt& a, const PyInt& b) {
    if (a.negative != b.negative)
        return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
    int c = compare_magnitude(a.digits, b.digits);
    if (a.negative) c = -c;
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

// int(text, 10), as the interpreter does it: the text is turned into ASCII (other white space to
// blanks, other digits to 0-9); white space may stand around one optional sign and at least one
// digit, with single underscores only between digits; more than 4,300 digits (leading zeros
// counted, underscores not) are refused, and leading zeros are dropped.
std::optional<PyInt> to_int(std::string_view utf8) {
    std::optional<std::string> ascii = to_ascii_digits(utf8);
    if (!ascii) return std::nullopt;
    const std::string& s = *ascii;
    std::size_t i = 0;
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string digits;
    bool after_digit = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            after_digit = true;
        } else if (c == '_' && after_digit && i + 1 < s.size() && s[i + 1] >= '0' &&
                   s[i + 1] <= '9') {
            after_digit = false;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    if (i != s.size() || digits.size() > int_max_str_digits) return std::nullopt;
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return PyInt{};
    return PyInt{negative, digits.substr(first)};
}

// repr(float) in the interpreter's 'short' style: nan, inf and -inf by name, zero as 0.0 or -0.0;
// otherwise the shortest digits that read back as the same double (std::to_chars, nearest on
// ties), positional with at least ".0" when the decimal point falls within -4 < decpt <= 16, and
// else d.ddde±XX with at least two exponent digits and no point after a single digit.
std::string double_repr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";

    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(d),
                                   std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(),
                    exponent);

    std::string out = d < 0 ? "-" : "";
    int n = static_cast<int>(digits.size());
    int decpt = exponent + 1;
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out.append("0.").append(static_cast<std::size_t>(-decpt), '0').append(digits);
        } else if (decpt >= n) {
            out.append(digits).append(static_cast<std::size_t>(decpt - n), '0').append(".0");
        } else {
            out.append(digits, 0, static_cast<std::size_t>(decpt))
                .append(".")
                .append(digits, static_cast<std::size_t>(decpt));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) out.append(".").append(digits, 1);
    std::array<char, 16> ebuf{};
    std::snprintf(ebuf.data(), ebuf.size(), "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return out + ebuf.data();
}

std::string text_form(const Value& v) {
    switch (v.kind) {
        case Value::Kind::null: return "None";
        case Value::Kind::boolean: return v.boolean ? "True" : "False";
        case Value::Kind::integer: {
            std::optional<PyInt> n = to_int(v.number);
            return n ? n->str() : v.number;
        }
        case Value::Kind::real: return double_repr(v.real);
        case Value::Kind::text: return v.text;
        case Value::Kind::array:
        case Value::Kind::object: return value_repr(v);
    }
    return "None";
}

// str.strip(): the bytes between the first and the last character that is not white space.
std::string strip(std::string_view utf8) {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t at = i;
        char32_t c = decode_one(utf8, i);
        if (is_space(c)) continue;
        if (!seen) begin = at;
        seen = true;
        end = i;
    }
    return seen ? std::string(utf8.substr(begin, end - begin)) : std::string();
}

bool is_space(char32_t c) {
    return find_run(tables::space_runs, tables::space_run_count, c) != nullptr;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

std::string lower(std::string_view utf8) {
    std::string out;
    if (!utf8_error(utf8).empty()) {
        for (char c : utf8) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    for (char32_t c : code_points(utf8)) append_utf8(out, lower_char(c));
    return out;
}

bool is_decimal_digit(char32_t c) { return decimal_value(c) >= 0; }

int decimal_value(char32_t c) {
    const tables::DigitRun* run = find_run(tables::digit_runs, tables::digit_run_count, c);
    return run ? run->first_value + static_cast<int>(c - run->first) : -1;
}

// The interpreter's strict UTF-8 decoder: at the first fault it reports the start byte and the
// longest valid beginning of the sequence ("maximal subpart"), with one of three reasons.
std::string utf8_error(std::string_view bytes) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    auto message = [&](std::size_t start, std::size_t end, const char* reason) {
        std::array<char, 128> buf{};
        if (end == start + 1)
            std::snprintf(buf.data(), buf.size(),
                          "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", byte(start),
                          start, reason);
        else
            std::snprintf(buf.data(), buf.size(),
                          "'utf-8' codec can't decode bytes in position %zu-%zu: %s", start,
                          end - 1, reason);
        return std::string(buf.data());
    };
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        if (b0 < 0xC2 || b0 > 0xF4) return message(i, i + 1, "invalid start byte");
        // The range of the second byte narrows for E0 (no overlong), ED (no surrogate),
        // F0 (no overlong) and F4 (nothing beyond U+10FFFF).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n) return message(i, n, "unexpected end of data");
            unsigned char b = byte(i + k);
            bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
            if (!ok) return message(i, i + k, "invalid continuation byte");
        }
        i += len;
    }
    return {};
}

std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out += decode_one(utf8, i);
    return out;
}

std::string_view first_chars(std::string_view utf8, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < utf8.size(); ++n) decode_one(utf8, i);
    return utf8.substr(0, i);
}

}  // namespace pack_store
