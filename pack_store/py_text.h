// The interpreter's text rules, to the letter: int(text), str(value), str.strip, str.lower, \d, the
// white space and hexadecimal digits of its byte and integer parsers.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pack_store/json.h"
#include "platform/utf8.h"

namespace pack_store {

// An integer of any size: a sign and its decimal digits without leading zeros ("0" for zero).
struct PyInt {
    bool negative = false;
    std::string digits = "0";
    std::string str() const;  // as str(int) writes it
    PyInt plus_one() const;
    bool operator==(const PyInt& other) const = default;
};
std::strong_ordering operator<=>(const PyInt& a, const PyInt& b);  // numeric order

// The interpreter's default limit on the digits of a text converted to an integer
// (sys.get_int_max_str_digits()).
inline constexpr std::size_t int_max_str_digits = 4300;

// int(text) in base 10: white space around, one sign, single underscores between digits, every
// Unicode decimal digit, at most int_max_str_digits digits. nullopt where the interpreter raises
// ValueError.
std::optional<PyInt> to_int(std::string_view utf8);

// str(value) of a description value: the text itself, integers, doubles by their shortest
// round-trip digits, True/False/None, the printed form of arrays and objects.
std::string text_form(const Value& v);
std::string double_repr(double d);

// str.strip() with no argument; str.isspace() of one character; \d of the re module (Nd).
std::string strip(std::string_view utf8);
bool is_space(char32_t c);
// Py_ISSPACE, the white space of the interpreter's ASCII parsers (int() once its text is ASCII,
// bytes.fromhex): blank, tab, line feed, vertical tab, form feed, carriage return.
bool is_ascii_space(char c);
// The value of an ASCII hexadecimal digit in either case; -1 for any other character.
int hex_value(char32_t c);
// str.lower() for the scripts that names are written in here: ASCII, Latin-1, Greek and Cyrillic
// capitals; other characters keep their case. A text that is not strict UTF-8 has its ASCII
// letters lowered only.
std::string lower(std::string_view utf8);
bool is_decimal_digit(char32_t c);
int decimal_value(char32_t c);  // 0..9 for a decimal digit, -1 otherwise

// Strict UTF-8 decoding check (the interpreter's "strict" handler: no surrogates, no overlongs).
// Returns an empty text when valid, otherwise the interpreter's message, e.g.
// "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte".
std::string utf8_error(std::string_view bytes);

// Appends one code point as UTF-8 (a surrogate as its 3-byte form).
using platform::append_utf8;

// Code points of a UTF-8 (or surrogate-keeping) text.
std::u32string code_points(std::string_view utf8);

// text[:count] of a UTF-8 (or surrogate-keeping) text, where an undecodable byte counts as one
// character, as the interpreter also reads it.
std::string_view first_chars(std::string_view utf8, std::size_t count);

}  // namespace pack_store
