// The description reader: reads exactly what the interpreter's json.loads reads.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pack_store {

// A JSON value. Its constructors, assignments and destructor are defined in json.cpp, where Value
// is complete: the member list holds pairs of Value, and a pair, unlike a vector, needs the
// complete type wherever its members are instantiated.
struct Value {
    enum class Kind { null, boolean, integer, real, text, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string number;  // integer: its decimal text as written ("-0" and "-12" kept as they stand)
    double real = 0;     // real: NaN and the infinities included
    std::string text;  // text: UTF-8; a lone surrogate kept as its 3-byte form (never valid UTF-8)
    std::vector<Value> items;  // array
    std::vector<std::pair<std::string, Value>>
        members;  // object: first-appearance order, last value

    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    // Object member by key, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;

    static Value make_text(std::string s);
    static Value make_integer(std::string decimal);
};

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a whole document (UTF-8 text, already decoded strictly). Throws JsonError with a message
// in the interpreter's wording where it can ("Expecting value: line 1 column 1 (char 0)").
Value parse_json(std::string_view text);

}  // namespace pack_store
