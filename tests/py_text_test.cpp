// The interpreter's text rules: fixed cases for the rules the pack store relies on, and every
// character and a corpus of conversions compared with the build's own Python.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "pack_store/py_text.h"
#include "py_oracle.h"

namespace {

using namespace std::string_literals;

using pack_store::PyInt;
using pack_store::Value;

// Wraps the library's appending encoder for cases that need a single character as text.
std::string utf8(char32_t c) {
    std::string out;
    pack_store::append_utf8(out, c);
    return out;
}

// Builds the long inputs around the digit limit; the piece may be several bytes long, so n counts
// pieces and not bytes.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}

// The table holds one byte for each code point, with the code point as its index. Bit 0x10 means
// white space, bit 0x20 a decimal digit, and the low four bits hold the digit's value plus one,
// with 0 for none. A byte of 0x26 is therefore the digit 5, and 0x00 gives -1, which is what
// decimal_value returns for a character that is no digit.
TEST(CharacterClasses, EveryCodePointAgreesWithInterpreter) {
    // This mode takes no cases and returns the raw output as a single answer, not as hex lines.
    std::string table = oracle::ask("classes", {})[0];
    // Checked before the loop, which indexes the table with every code point.
    ASSERT_EQ(table.size(), 0x110000u);
    for (char32_t c = 0; c < 0x110000; ++c) {
        auto t = static_cast<unsigned char>(table[c]);
        // ASSERT ends the test at the first difference; a wrong range could otherwise print a
        // message for each of more than a million code points.
        ASSERT_EQ(pack_store::is_space(c), (t & 0x10) != 0)
            << std::hex << "U+" << static_cast<uint32_t>(c);
        ASSERT_EQ(pack_store::is_decimal_digit(c), (t & 0x20) != 0)
            << std::hex << "U+" << static_cast<uint32_t>(c);
        ASSERT_EQ(pack_store::decimal_value(c), static_cast<int>(t & 0x0F) - 1)
            << std::hex << "U+" << static_cast<uint32_t>(c);
    }
}

TEST(CharacterClasses, KnownCharacters) {
    struct Case {
        char32_t c;
        bool space;
        int digit;
    };
    // These hold without the oracle and mark the edges: U+200B has no width but is not white
    // space, and superscript two is a digit of a kind but no decimal digit, so its value is -1.
    // Digits of other scripts count with their values, such as U+0663 with 3.
    const Case cases[] = {
        {U' ', true, -1},       {U'\x1c', true, -1},       {U'\x85', true, -1},
        {U'\xa0', true, -1},    {U'\u3000', true, -1},     {U'\u200b', false, -1},
        {U'5', false, 5},       {U'\u0663', false, 3},     {U'\uff19', false, 9},
        {U'\u00b2', false, -1}, {U'\U0001D7CE', false, 0}, {U'a', false, -1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(pack_store::is_space(k.c), k.space) << static_cast<uint32_t>(k.c);
        EXPECT_EQ(pack_store::decimal_value(k.c), k.digit) << static_cast<uint32_t>(k.c);
        // Ties the two functions together: a character is a decimal digit exactly when it has a
        // value of 0 or more.
        EXPECT_EQ(pack_store::is_decimal_digit(k.c), k.digit >= 0) << static_cast<uint32_t>(k.c);
    }
}

TEST(ToInt, FixedCases) {
    struct Case {
        std::string text;
        // Empty when the text must be refused.
        std::optional<std::string> value;
    };
    // Single underscores are allowed between digits only, and a sign must touch the first digit.
    // At most 4300 digits are accepted. The last case shows that the sign and the spaces around
    // the number stay out of that count.
    const Case cases[] = {
        {"0", "0"},
        {"007", "7"},
        {"-0", "0"},
        {"+12", "12"},
        {"-12", "-12"},
        {"1_0", "10"},
        {" \t12\n", "12"},
        {"\xc2\xa0-3\xe3\x80\x80", "-3"},    // no-break space, ideographic space
        {"\xd9\xa1\xd9\xa2", "12"},          // Arabic-Indic digits
        {"\xef\xbc\x91\xef\xbc\x92", "12"},  // full-width digits
        {"1\xd9\xa2_3", "123"},              // mixed scripts
        {"99999999999999999999999", "99999999999999999999999"},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"1_", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"1 2", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"\x1c"
         "1",
         std::nullopt},  // str.isspace() is true, but int() skips only ASCII white space there
        {std::string("1\0", 2), std::nullopt},
        {"\xc2\xb2", std::nullopt},      // superscript two
        {"\xed\xa0\x80", std::nullopt},  // lone surrogate
        {repeat("1", 4300), repeat("1", 4300)},
        {repeat("1", 4301), std::nullopt},
        {repeat("0", 1) + repeat("1", 4299), repeat("1", 4299)},
        {repeat("0", 1) + repeat("1", 4300), std::nullopt},  // leading zeros count
        {repeat("1_", 4299) + "1", repeat("1", 4300)},       // underscores do not
        {"  -"s + repeat("9", 4300) + "  ", "-"s + repeat("9", 4300)},
    };
    for (const Case& k : cases) {
        std::optional<PyInt> got = pack_store::to_int(k.text);
        // ASSERT, because the next step reads both values; going on with only one of them present
        // would dereference an empty optional.
        ASSERT_EQ(got.has_value(), k.value.has_value()) << oracle::to_hex(k.text);
        if (got) {
            // Compared as text, since the long numbers fit no built-in integer. The text is
            // normalised: leading zeros, underscores and the sign of zero are gone.
            EXPECT_EQ(got->str(), *k.value);
        }
    }
}

// Inputs only; what they should give comes from the interpreter. Valid and invalid texts are mixed
// on purpose, since refusing the right ones matters as much as the values.
std::vector<std::string> int_corpus() {
    // Some literals are split in two, as "\x1f" "1", because a hex escape takes in every hex digit
    // that follows it: "\x1f1" would be read as one escape, not as a control character and a 1.
    std::vector<std::string> corpus = {
        "",
        "0",
        "00",
        "-0",
        "+0",
        "1",
        "-1",
        "+1",
        "++1",
        "+-1",
        "--1",
        "1_",
        "_1",
        "1__0",
        "1_0",
        "1_0_0",
        "-_1",
        "+_1",
        "1_ ",
        " 1_0 ",
        "1 0",
        "\t\n\v\f\r1\r\n",
        "1\x1c",
        "\x1f"
        "1",
        "\x7f"
        "1",
        "1\x7f",
        "\xc2\x85"
        "1",
        "1\xe2\x80\xa8",
        "\xe2\x80\xaf"
        "-1",
        "-\xc2\xa0"
        "1",
        "\xd9\xa1\xd9\xa2",
        "\xdb\xb1\xdb\xb2",
        "\xef\xbc\x91\xef\xbc\x92",
        "\xef\xbc\x8d\xef\xbc\x91",
        "\xe0\xa5\xa7_\xe0\xa5\xa8",
        "\xf0\x9d\x9f\x8e\xf0\x9d\x9f\x8f",
        "\xc2\xb2",
        "\xe2\x91\xa0",
        "\xe2\x85\xa0",
        "1.0",
        "1e5",
        "0x1f",
        "0b1",
        "0o7",
        "1L",
        "\xed\xa0\x80",
        "1\xed\xb0\x80",
        "\xef\xbf\xbd",
        "9"s + std::string(1, '\0'),
    };
    // One below, at and one above the limit of 4300 digits.
    for (std::size_t n : {4299, 4300, 4301}) {
        corpus.push_back(repeat("7", n));
        corpus.push_back("-"s + repeat("7", n));
        corpus.push_back(repeat("0", n));
        corpus.push_back("  "s + repeat("3", n) + "\xe3\x80\x80");
        // Each of these digits takes two bytes, so a limit applied to bytes would already refuse
        // the texts that are still allowed.
        corpus.push_back(repeat("\xd9\xa3", n));
        // n - 1 pairs and a last 1 make exactly n digits, with n - 1 underscores between them.
        corpus.push_back(repeat("1_", n - 1) + "1");
        // The two zeros are part of the n digits, so the limit falls at the same place as for the
        // other shapes.
        corpus.push_back("00"s + repeat("5", n - 2));
        // Never a number; at each length around the limit the answer must still be a refusal.
        corpus.push_back(repeat("1", n) + "x");
    }
    // Random texts over a small alphabet of the characters that matter.
    const std::vector<std::string> alphabet = {"0",        "1",    "9",           "_",
                                               "-",        "+",    " ",           "\t",
                                               "\xc2\xa0", "\x1c", "\xd9\xa5",    "\xef\xbc\x90",
                                               "a",        ".",    "\xe3\x80\x80"};
    // With a fixed seed the C++ standard defines the generator's numbers exactly, and plain
    // remainders keep it so, which makes a failing input come back on every run and machine.
    std::mt19937 rng(12345);
    for (int k = 0; k < 3000; ++k) {
        std::string s;
        // Zero to six pieces, so empty texts occur, and short ones are often enough valid numbers.
        std::size_t len = rng() % 7;
        for (std::size_t j = 0; j < len; ++j) s += alphabet[rng() % alphabet.size()];
        corpus.push_back(s);
    }
    return corpus;
}

TEST(ToInt, AgreesWithInterpreter) {
    std::vector<std::string> corpus = int_corpus();
    // The answers come in the order of the corpus, and ask() throws if their number differs, so
    // expected[k] exists for every k below.
    std::vector<std::string> expected = oracle::ask("int", corpus);
    for (std::size_t k = 0; k < corpus.size(); ++k) {
        std::optional<PyInt> got = pack_store::to_int(corpus[k]);
        // "ERR" stands for a refused text on the interpreter's side. EXPECT lets the loop go on,
        // so one run lists every input that differs.
        EXPECT_EQ(got ? got->str() : "ERR", expected[k]) << "input " << oracle::to_hex(corpus[k]);
    }
}

TEST(Strip, AgreesWithInterpreter) {
    // Besides the edges, these check that white space inside the text stays, that the zero-width
    // space is not stripped, and that a lone surrogate survives next to a space that goes.
    std::vector<std::string> corpus = {"",
                                       " ",
                                       "a",
                                       " a ",
                                       "\x1c\x1d\x1e\x1f"
                                       "a\x1f",
                                       "\xc2\x85"
                                       "a b\xe3\x80\x80",
                                       "\xe2\x80\x8b"
                                       "a\xe2\x80\x8b",
                                       "\n1.2\n",
                                       "1.2\r\n",
                                       "\xed\xa0\x80 ",
                                       " \xed\xa0\x80"};
    // Puts each character on both sides of an "x": white space must leave just "x", anything else
    // the whole text. The bound of 0x3100 takes in U+3000, the ideographic space.
    for (char32_t c = 0; c < 0x3100; ++c)
        if (c < 0xD800 || c > 0xDFFF) corpus.push_back(utf8(c) + "x" + utf8(c));
    std::vector<std::string> expected = oracle::ask("strip", corpus);
    for (std::size_t k = 0; k < corpus.size(); ++k)
        EXPECT_EQ(pack_store::strip(corpus[k]), expected[k])
            << "input " << oracle::to_hex(corpus[k]);
}

TEST(DoubleRepr, FixedCases) {
    struct Case {
        double d;
        const char* text;
    };
    // The shortest digits that read back as the same double, always with ".0" or an exponent
    // unless infinite or not a number. Exponents start below 0.0001 and at 1e16: 0.0001 is written
    // out while 0.00001 becomes "1e-05", with at least two exponent digits.
    const Case cases[] = {
        {2.0, "2.0"},
        {1.5, "1.5"},
        {1.10, "1.1"},
        {1000.0, "1000.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-5, "1.5e-05"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.2345e20, "1.2345e+20"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // Text is compared because the numbers could not show the difference: 0.0 equals -0.0, and nan
    // does not even equal itself.
    for (const Case& k : cases) EXPECT_EQ(pack_store::double_repr(k.d), k.text);
}

TEST(DoubleRepr, AgreesWithInterpreter) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::epsilon()};
    // The range runs past both ends of double, so the smallest powers become 0 and the largest
    // infinity. The neighbours just below and above each power are where a shortest-digits method
    // most easily gives one digit too many or too few.
    for (int e = -330; e <= 310; ++e) {
        double p = std::pow(10.0, e);
        for (double d :
             {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), -p, 1.5 * p, 123456789.0 * p})
            values.push_back(d);
    }
    std::mt19937_64 rng(2024);
    for (int k = 0; k < 20000; ++k) {
        // Random bits and not random numbers, so that all exponents are equally likely and some
        // infinities and nans can turn up.
        uint64_t bits = rng();
        // Keeps the sign and the 52 fraction bits and clears the exponent. Such values would
        // hardly ever come up by chance.
        if (k % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull;  // subnormals
        values.push_back(std::bit_cast<double>(bits));
    }
    // Ordinary values with up to two decimals, from 0.0 to 999.99, which random bits practically
    // never give.
    for (int k = 0; k < 5000; ++k) values.push_back(static_cast<double>(rng() % 100000) / 100.0);
    std::vector<std::string> cases;
    for (double d : values) {
        // The eight bytes of the double go to the interpreter as they lie in memory. Sending
        // decimal text would bring in a conversion of its own and could hide an error in the one
        // being tested.
        std::string b(8, '\0');
        std::memcpy(b.data(), &d, 8);
        cases.push_back(b);
    }
    std::vector<std::string> expected = oracle::ask("repr", cases);
    // The first difference ends the test; the value is printed in hexadecimal floating form, which
    // shows it exactly.
    for (std::size_t k = 0; k < values.size(); ++k)
        ASSERT_EQ(pack_store::double_repr(values[k]), expected[k]) << std::hexfloat << values[k];
}

TEST(PyIntTest, TextAndCounting) {
    struct Case {
        bool negative;
        // digits is the magnitude without a sign, text the form str() gives, and next the number
        // one higher.
        const char *digits, *text, *next;
    };
    // Counting up has to carry (199 to 200, or a new digit after 9), and below zero it must make
    // the magnitude smaller, where a digit can vanish: -100 to -99. From -1 the result is "0" and
    // not "-0".
    const Case cases[] = {
        {false, "0", "0", "1"},
        {false, "9", "9", "10"},
        {false, "199", "199", "200"},
        {true, "1", "-1", "0"},
        {true, "10", "-10", "-9"},
        {true, "100", "-100", "-99"},
        {false, "99999999999999999999", "99999999999999999999", "100000000000000000000"},
    };
    for (const Case& k : cases) {
        PyInt n{k.negative, k.digits};
        EXPECT_EQ(n.str(), k.text);
        EXPECT_EQ(n.plus_one().str(), k.next);
        // Besides its text, the sum must equal the number parsed from that text, so counting and
        // parsing agree on what the same number is.
        EXPECT_EQ(n.plus_one(), *pack_store::to_int(k.next));
    }
}

TEST(PyIntTest, NumericOrder) {
    // Must stay in ascending order, since the indexes serve as the expected result. Text order
    // would fail here: "9" sorts after "10", and among negative numbers the longer one is the
    // smaller.
    const char* ascending[] = {
        "-100000000000000000000", "-11", "-10", "-9", "-1", "0", "1", "9", "10", "11",
        "100000000000000000000"};
    std::vector<PyInt> v;
    for (const char* s : ascending) v.push_back(*pack_store::to_int(s));
    // Compares every pair in both directions, each number with itself included, so less, equal and
    // greater are all covered.
    for (std::size_t a = 0; a < v.size(); ++a)
        for (std::size_t b = 0; b < v.size(); ++b)
            EXPECT_EQ(v[a] <=> v[b], a <=> b) << ascending[a] << " vs " << ascending[b];
    // Zero has no sign: both spellings must be the same number.
    EXPECT_EQ(*pack_store::to_int("-0"), *pack_store::to_int("0"));
}

// Follows Python's str(): a text at the top level comes out as it is, with no quotes, while a text
// inside an array or object is quoted and escaped.
TEST(TextForm, DescriptionValues) {
    // kind says which field of a Value counts, so both have to be set together.
    auto real = [](double d) {
        Value v;
        v.kind = Value::Kind::real;
        v.real = d;
        return v;
    };
    auto boolean = [](bool b) {
        Value v;
        v.kind = Value::Kind::boolean;
        v.boolean = b;
        return v;
    };
    // "it's" is put in double quotes because it holds a single quote and no double one. The last
    // text holds both, so it gets single quotes with the inner one escaped. In that text control
    // characters, the no-break space and the lone surrogate are written as escapes, while the
    // emoji stays as it is.
    Value array;
    array.kind = Value::Kind::array;
    array.items = {Value::make_text("it's"),
                   Value::make_integer("-0"),
                   real(1.5),
                   Value{},
                   boolean(true),
                   Value::make_text("a\"b'\\\n\x01\x7f\xc2\xa0\xed\xa0\x80\xf0\x9f\x98\x80")};
    // "k" comes before "e" in the expected text too: members keep their given order and are not
    // sorted. The value with no kind set prints as None.
    Value object;
    object.kind = Value::Kind::object;
    object.members = {{"k", array}, {"e", Value{}}};
    struct Case {
        Value v;
        std::string text;
    };
    const Case cases[] = {
        {Value::make_text(" 1.2\n"), " 1.2\n"},
        {Value::make_integer("-0"), "0"},
        {Value::make_integer("-12"), "-12"},
        {Value::make_integer("1"), "1"},
        {real(1.0), "1.0"},
        {real(1e16), "1e+16"},
        {Value{}, "None"},
        {boolean(true), "True"},
        {boolean(false), "False"},
        {array,
         "[\"it's\", 0, 1.5, None, True, 'a\"b\\'\\\\\\n\\x01\\x7f\\xa0\\ud800\xf0\x9f\x98\x80']"},
        {object,
         "{'k': [\"it's\", 0, 1.5, None, True, "
         "'a\"b\\'\\\\\\n\\x01\\x7f\\xa0\\ud800\xf0\x9f\x98\x80'], 'e': None}"},
    };
    for (const Case& k : cases) EXPECT_EQ(pack_store::text_form(k.v), k.text);
}

TEST(Utf8Error, FixedCases) {
    struct Case {
        // An empty message means that the bytes are valid.
        std::string bytes, message;
    };
    // The message covers the bytes that were still good when decoding failed. In E2 82 "x" the
    // first two fit and the third does not, hence "position 0-1", with both ends included. ED A0
    // 80 fails at its second byte, which ED does not allow, so ED alone is named. A sequence that
    // merely stops is "unexpected end of data".
    const Case cases[] = {
        {"plain \xc3\xa9 \xf0\x9f\x98\x80", ""},
        {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"ab\x80", "'utf-8' codec can't decode byte 0x80 in position 2: invalid start byte"},
        {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        {"\xe2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
        {"\xe2", "'utf-8' codec can't decode byte 0xe2 in position 0: unexpected end of data"},
        {"\xe2\x82x",
         "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
        {"\xed\xa0\x80",
         "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xe0\x80\x80",
         "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        {"\xf4\x90\x80\x80",
         "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
        {"\xf0\x9f\x98",
         "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(pack_store::utf8_error(k.bytes), k.message) << oracle::to_hex(k.bytes);
}

TEST(Utf8Error, AgreesWithInterpreter) {
    // Mostly the edges of the ranges UTF-8 tells apart: 80, 8F, 90, 9F, A0 and BF limit the second
    // byte after certain first bytes, C1 and C2 or F4 and F5 separate refused first bytes from
    // accepted ones. Uniformly random bytes would seldom meet these edges.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                         0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(99);
    std::vector<std::string> corpus;
    for (int k = 0; k < 20000; ++k) {
        std::string s;
        // Up to five bytes, enough for a whole four-byte character and one byte beside it.
        std::size_t len = rng() % 6;
        for (std::size_t j = 0; j < len; ++j)
            s += static_cast<char>(interesting[rng() % sizeof interesting]);
        corpus.push_back(s);
    }
    // The interpreter's whole message is compared, so the byte, the positions and the reason must
    // all match, and valid input must give an empty text.
    std::vector<std::string> expected = oracle::ask("utf8", corpus);
    for (std::size_t k = 0; k < corpus.size(); ++k)
        EXPECT_EQ(pack_store::utf8_error(corpus[k]), expected[k]) << oracle::to_hex(corpus[k]);
}

TEST(CodePoints, KeepsLoneSurrogates) {
    // Each character becomes one element, whatever its length in bytes: ten bytes give four
    // elements here. The sequence ED A0 80 is taken as 0xD800, although utf8_error reports the
    // same bytes as an error, so code_points must not be used to check whether text is valid.
    EXPECT_EQ(pack_store::code_points("a\xc3\xa9\xed\xa0\x80\xf0\x9f\x98\x80"),
              (std::u32string{U'a', 0xE9, 0xD800, 0x1F600}));
    EXPECT_EQ(pack_store::code_points(""), std::u32string());
}

}  // namespace
