// The description reader. It reads what the interpreter's json.loads reads, with its errors:
//
//   document = ws value ws                      (anything else after it: "Extra data")
//   value    = object | array | string | number | literal
//   object   = '{' ws [ member (ws ',' ws member)* ws ] '}'
//   member   = string ws ':' ws value
//   array    = '[' ws [ value (ws ',' ws value)* ws ] ']'
//   string   = '"' (char >= U+0020 except '"' and '\' | escape)* '"'
//   escape   = '\' ( '"' | '\' | '/' | 'b' | 'f' | 'n' | 'r' | 't' | 'u' hex hex hex hex )
//   number   = '-'? ('0' | [1-9] [0-9]*) ('.' [0-9]+)? ([eE] [-+]? [0-9]+)?
//   literal  = 'null' | 'true' | 'false' | 'NaN' | 'Infinity' | '-Infinity'
//   ws       = (' ' | '\t' | '\n' | '\r')*
//
// A number without fraction and exponent is an integer kept as its text (at most 4,300 digits, as
// int() allows); any other is a double, rounded as float() rounds it (inf beyond the range, zero
// below it). A high surrogate escape followed by a low one makes one character; any other
// surrogate escape stays a lone surrogate in its 3-byte form. A key written twice keeps its first
// place and takes its last value. Nesting is limited, and the reader uses no recursion.
#include "pack_store/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

#include "pack_store/py_text.h"

namespace pack_store {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const Value* Value::find(std::string_view key) const {
    if (kind != Kind::object) return nullptr;
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

Value Value::make_text(std::string s) {
    Value v;
    v.kind = Kind::text;
    v.text = std::move(s);
    return v;
}

Value Value::make_integer(std::string decimal) {
    Value v;
    v.kind = Kind::integer;
    v.number = std::move(decimal);
    return v;
}

namespace {

constexpr std::size_t max_depth = 512;

Value make_real(double d) {
    Value v;
    v.kind = Value::Kind::real;
    v.real = d;
    return v;
}

Value make_literal(Value::Kind kind, bool b = false) {
    Value v;
    v.kind = kind;
    v.boolean = b;
    return v;
}

bool is_ws(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A container being read: the value so far and, for an object, the key awaiting its value and
// the place of every key already read.
struct Frame {
    Value value;
    std::string key;
    std::unordered_map<std::string, std::size_t> places;
};

class Reader {
  public:
    explicit Reader(std::u32string s) : s_(std::move(s)) {}

    // The document: one value (containers through the explicit stack) with white space around
    // it; a byte-order mark first is an error, and anything after it is "Extra data".
    Value document() {
        if (!s_.empty() && s_[0] == 0xFEFF)
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        skip_ws();
        Value v = value();
        skip_ws();
        if (pos_ != s_.size()) fail("Extra data", pos_);
        return v;
    }

  private:
    std::u32string s_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;

    [[noreturn]] void fail(const char* what, std::size_t at) const {
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < at && k < s_.size(); ++k)
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        std::array<char, 160> buf{};
        std::snprintf(buf.data(), buf.size(), "%s: line %zu column %zu (char %zu)", what, line,
                      at - line_start + 1, at);
        throw JsonError(buf.data());
    }

    char32_t peek() const { return pos_ < s_.size() ? s_[pos_] : 0xFFFFFFFF; }
    void skip_ws() {
        while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
    }
    bool starts_with(std::u32string_view word) const {
        return std::u32string_view(s_).substr(pos_).substr(0, word.size()) == word;
    }

    // One value at pos_: scalars directly; a container is opened on the stack, and the loop reads
    // its elements until the outermost container closes.
    Value value() {
        for (;;) {
            std::optional<Value> done;
            char32_t c = peek();
            if (c == '[' || c == '{') {
                done = open(c);
            } else {
                done = scalar();
            }
            while (done) {
                if (stack_.empty()) return std::move(*done);
                done = add(std::move(*done));
            }
        }
    }

    // Opens a container; an empty one is complete at once, otherwise pos_ is left at the first
    // element's value.
    std::optional<Value> open(char32_t c) {
        if (stack_.size() >= max_depth)
            fail(c == '[' ? "Nesting too deep (more than 512 levels) in a JSON array"
                          : "Nesting too deep (more than 512 levels) in a JSON object",
                 pos_);
        ++pos_;
        skip_ws();
        Frame frame;
        frame.value.kind = c == '[' ? Value::Kind::array : Value::Kind::object;
        if (peek() == (c == '[' ? U']' : U'}')) {
            ++pos_;
            return std::move(frame.value);
        }
        if (c == '{') frame.key = member_key();
        stack_.push_back(std::move(frame));
        return std::nullopt;
    }

    // Puts a finished element into the innermost container, then reads what follows it: the
    // container's end (the container is then finished) or a comma and the next element.
    std::optional<Value> add(Value v) {
        Frame& top = stack_.back();
        bool is_array = top.value.kind == Value::Kind::array;
        if (is_array) {
            top.value.items.push_back(std::move(v));
        } else if (auto it = top.places.find(top.key); it != top.places.end()) {
            top.value.members[it->second].second = std::move(v);
        } else {
            top.places.emplace(top.key, top.value.members.size());
            top.value.members.emplace_back(std::move(top.key), std::move(v));
        }
        skip_ws();
        if (peek() == (is_array ? U']' : U'}')) {
            ++pos_;
            Value finished = std::move(top.value);
            stack_.pop_back();
            return finished;
        }
        if (peek() != ',') fail("Expecting ',' delimiter", pos_);
        ++pos_;
        skip_ws();
        if (!is_array) top.key = member_key();
        return std::nullopt;
    }

    // A key, its colon and the white space before the value.
    std::string member_key() {
        if (peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
        std::string key = string();
        skip_ws();
        if (peek() != ':') fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_ws();
        return key;
    }

    Value scalar() {
        char32_t c = peek();
        if (c == '"') return Value::make_text(string());
        struct Literal {
            std::u32string_view word;
            Value value;
        };
        const Literal literals[] = {
            {U"null", make_literal(Value::Kind::null)},
            {U"true", make_literal(Value::Kind::boolean, true)},
            {U"false", make_literal(Value::Kind::boolean, false)},
            {U"NaN", make_real(std::numeric_limits<double>::quiet_NaN())},
            {U"Infinity", make_real(std::numeric_limits<double>::infinity())},
            {U"-Infinity", make_real(-std::numeric_limits<double>::infinity())},
        };
        for (const Literal& l : literals)
            if (starts_with(l.word)) {
                pos_ += l.word.size();
                return l.value;
            }
        if (c == '-' || is_digit(c)) return number();
        fail("Expecting value", pos_);
    }

    // A number by the grammar above; a fraction or an exponent without digits is not part of it.
    Value number() {
        std::size_t start = pos_, k = pos_;
        if (s_[k] == '-') ++k;
        if (k < s_.size() && s_[k] >= '1' && s_[k] <= '9') {
            while (k < s_.size() && is_digit(s_[k])) ++k;
        } else if (k < s_.size() && s_[k] == '0') {
            ++k;
        } else {
            fail("Expecting value", start);
        }
        bool is_real = false;
        if (k + 1 < s_.size() && s_[k] == '.' && is_digit(s_[k + 1])) {
            is_real = true;
            k += 2;
            while (k < s_.size() && is_digit(s_[k])) ++k;
        }
        if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
            std::size_t e = k + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            std::size_t digits_at = e;
            while (e < s_.size() && is_digit(s_[e])) ++e;
            if (e > digits_at) {
                is_real = true;
                k = e;
            }
        }
        pos_ = k;
        std::string text(s_.begin() + static_cast<std::ptrdiff_t>(start),
                         s_.begin() + static_cast<std::ptrdiff_t>(k));
        if (is_real) return make_real(to_double(text));
        std::size_t digits = text.size() - (text[0] == '-');
        if (digits > int_max_str_digits) {
            std::array<char, 160> buf{};
            std::snprintf(buf.data(), buf.size(),
                          "Exceeds the limit (%zu digits) for integer string conversion: value has "
                          "%zu digits; "
                          "use sys.set_int_max_str_digits() to increase the limit",
                          int_max_str_digits, digits);
            throw JsonError(buf.data());
        }
        return Value::make_integer(std::move(text));
    }

    // float(text) for a text of the number grammar: correctly rounded; beyond the range inf,
    // below it zero, with the text's sign.
    static double to_double(const std::string& text) {
        double d = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc::result_out_of_range) return d;
        bool negative = text[0] == '-';
        return (decimal_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0) *
               (negative ? -1 : 1);
    }

    // For a number with a digit other than zero: the power of ten of its first such digit, plus
    // one (saturated); positive exactly when the number is at least one.
    static long long decimal_magnitude(const std::string& text) {
        std::size_t e_at = text.find_first_of("eE");
        std::string mantissa = text.substr(0, e_at);
        long long exponent = 0;
        if (e_at != std::string::npos) {
            for (std::size_t k = e_at + 1; k < text.size(); ++k)
                if (is_digit(static_cast<unsigned char>(text[k])))
                    exponent = std::min<long long>(exponent * 10 + (text[k] - '0'), 1LL << 40);
            if (text.find('-', e_at) != std::string::npos) exponent = -exponent;
        }
        std::size_t point = mantissa.find('.');
        std::size_t int_end = point == std::string::npos ? mantissa.size() : point;
        std::size_t first = mantissa.find_first_of("123456789");
        long long place = first < int_end ? static_cast<long long>(int_end - first)
                                          : -static_cast<long long>(first - int_end - 1);
        return place + exponent;
    }

    // A string at pos_ (on its opening quote), decoded to UTF-8.
    std::string string() {
        std::size_t begin = pos_++;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("Unterminated string starting at", begin);
            char32_t c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c <= 0x1F) fail("Invalid control character at", pos_);
            if (c != '\\') {
                append_utf8(out, c);
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", begin);
            char32_t e = s_[pos_ + 1];
            if (e == 'u') {
                append_utf8(out, unicode_escape());
                continue;
            }
            static constexpr std::u32string_view from = U"\"\\/bfnrt", to = U"\"\\/\b\f\n\r\t";
            std::size_t which = from.find(e);
            if (which == std::u32string_view::npos) fail("Invalid \\escape", pos_);
            out += static_cast<char>(to[which]);
            pos_ += 2;
        }
    }

    // Four hexadecimal digits after the 'u' at `u`; the string must go on after them.
    char32_t hex4(std::size_t u) const {
        if (u + 5 >= s_.size()) fail("Invalid \\uXXXX escape", u);
        char32_t c = 0;
        for (std::size_t k = u + 1; k < u + 5; ++k) {
            int h = hex_value(s_[k]);
            if (h < 0) fail("Invalid \\uXXXX escape", u);
            c = (c << 4) | static_cast<char32_t>(h);
        }
        return c;
    }

    // \uXXXX at pos_, joined with a directly following low surrogate escape when it is a high
    // surrogate.
    char32_t unicode_escape() {
        char32_t c = hex4(pos_ + 1);
        pos_ += 6;
        if (c >= 0xD800 && c <= 0xDBFF && pos_ + 6 < s_.size() && s_[pos_] == '\\' &&
            s_[pos_ + 1] == 'u') {
            char32_t low = hex4(pos_ + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                pos_ += 6;
                return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        return c;
    }
};

}  // namespace

Value parse_json(std::string_view text) {
    if (std::string err = utf8_error(text); !err.empty()) throw JsonError(err);
    return Reader(code_points(text)).document();
}

}  // namespace pack_store
