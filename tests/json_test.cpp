// The description reader: the values it gives, and documents compared with the build's Python
// json.loads, accepted or refused alike.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pack_store/json.h"
#include "pack_store/py_text.h"
#include "py_oracle.h"

namespace {

using namespace std::string_literals;

using pack_store::JsonError;
using pack_store::parse_json;
using pack_store::Value;
using Kind = pack_store::Value::Kind;

// Builds the documents that are too long to write out, such as 513 open brackets or 4301 digits.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}

// An empty result means that the document was accepted, so the tests tell a refusal by its
// non-empty message. Only JsonError is caught here; another exception leaves the helper and fails
// the calling test.
std::string error_of(std::string_view doc) {
    try {
        parse_json(doc);
    } catch (const JsonError& e) {
        return e.what();
    }
    return "";
}

// What the oracle prints for a document: the error, or str(value) and str([value]).
std::string our_answer(const std::string& doc) {
    try {
        Value v = parse_json(doc);
        // Printing the value inside a list shows differences that its own text hides: the number 1
        // and the string "1" both print as 1 in Python, but as [1] and ['1'] within a list.
        Value wrapped;
        wrapped.kind = Kind::array;
        wrapped.items.push_back(v);
        return "OK "s + pack_store::text_form(v) + "\n" + pack_store::text_form(wrapped);
    } catch (const JsonError& e) {
        // The message goes into the answer whole, so a refusal agrees only when its wording and
        // any position in it match too.
        return std::string("ERR ") + e.what();
    }
}

// One document covers each kind of value, with blanks before it and a line end after it, which
// must not count as extra data.
TEST(Json, Values) {
    Value v = parse_json(
        " {\"v\": \"1.2\", \"base\": 1, \"n\": -0, \"big\": 123456789012345678901234567890, \"r\": "
        "1.50,"
        " \"e\": 1E2, \"t\": true, \"f\": false, \"z\": null, \"a\": [1, [2, {}], []], \"s\": "
        "\"\\ud800x\\ud83d\\ude00\\n\\/\"}\r\n");
    ASSERT_EQ(v.kind, Kind::object);
    ASSERT_EQ(v.members.size(), 11u);
    EXPECT_EQ(v.find("v")->text, "1.2");
    EXPECT_EQ(v.find("base")->kind, Kind::integer);
    // An integer is checked through its text, so the sign of -0 and all 30 digits of the big
    // number must survive; a 64-bit integer could hold neither.
    EXPECT_EQ(v.find("base")->number, "1");
    EXPECT_EQ(v.find("n")->number, "-0");
    EXPECT_EQ(v.find("big")->number, "123456789012345678901234567890");
    EXPECT_EQ(v.find("r")->kind, Kind::real);
    EXPECT_EQ(v.find("r")->real, 1.5);
    // An exponent is enough to make a number real, even without a decimal point.
    EXPECT_EQ(v.find("e")->real, 100.0);
    EXPECT_TRUE(v.find("t")->boolean);
    EXPECT_EQ(v.find("f")->kind, Kind::boolean);
    EXPECT_EQ(v.find("z")->kind, Kind::null);
    EXPECT_EQ(v.find("a")->items.size(), 3u);
    EXPECT_EQ(v.find("a")->items[1].items[1].kind, Kind::object);
    EXPECT_EQ(v.find("s")->text, "\xed\xa0\x80x\xf0\x9f\x98\x80\n/");
    EXPECT_EQ(v.find("missing"), nullptr);
    // Looking up a key in a value that is not an object gives null, even when its text equals the
    // key.
    EXPECT_EQ(Value::make_text("x").find("x"), nullptr);
}

// This is how a Python dict behaves: assigning to a key again replaces its value but does not move
// it. Here "a" stays at index 0 and ends as 3, ahead of "b". The inner object follows the same
// rule, and its "x" changes kind from number to array.
TEST(Json, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    Value v = parse_json("{\"a\": 1, \"b\": 2, \"a\": 3, \"c\": {\"x\": 1, \"x\": [2]}}");
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].first, "a");
    EXPECT_EQ(v.members[0].second.number, "3");
    EXPECT_EQ(v.members[1].first, "b");
    EXPECT_EQ(v.members[2].second.members.size(), 1u);
    EXPECT_EQ(v.members[2].second.members[0].second.kind, Kind::array);
}

TEST(Json, SpecialNumbers) {
    struct Case {
        const char* doc;
        double value;
    };
    // Values beyond the range of a double become infinity or a signed zero instead of errors.
    // 2.4703282292062328e-324 lies just above half the smallest subnormal, so it rounds up to
    // 5e-324 and not down to zero. The 23-digit exponents do not fit a 64-bit integer, and a zero
    // mantissa must stay zero whatever its exponent.
    const Case cases[] = {{"NaN", NAN},
                          {"Infinity", INFINITY},
                          {"-Infinity", -INFINITY},
                          {"1e400", INFINITY},
                          {"-1e400", -INFINITY},
                          {"1e-400", 0.0},
                          {"-1e-400", -0.0},
                          {"5e-324", 5e-324},
                          {"2.4703282292062328e-324", 5e-324},
                          {"1e99999999999999999999999", INFINITY},
                          {"0.0e99999999999999999999999", 0.0},
                          {"-0.0", -0.0}};
    for (const Case& k : cases) {
        Value v = parse_json(k.doc);
        ASSERT_EQ(v.kind, Kind::real) << k.doc;
        // NaN is unequal to itself, so it needs its own check.
        if (std::isnan(k.value)) {
            EXPECT_TRUE(std::isnan(v.real));
        } else {
            EXPECT_EQ(v.real, k.value) << k.doc;
            // 0.0 and -0.0 compare equal, so only the sign bit shows that the minus was kept.
            EXPECT_EQ(std::signbit(v.real), std::signbit(k.value)) << k.doc;
        }
    }
    // The special names are case-sensitive and only Infinity may take a minus. Numbers need a
    // digit before the point and take no plus sign or leading zero.
    for (const char* doc :
         {"-NaN", "nan", "inf", "-inf", "+1", "Inf", "infinity", ".5", "0x1", "01"})
        EXPECT_NE(error_of(doc), "") << doc;
}

TEST(Json, DepthIsLimitedWithoutRecursion) {
    // The limit is 512 open containers, the same for arrays and objects. Both sides of the edge
    // are tested: 512 pass and 513 fail. The scalar inside the innermost object adds no level.
    EXPECT_EQ(error_of(repeat("[", 512) + repeat("]", 512)), "");
    EXPECT_EQ(error_of(repeat("{\"k\":", 512) + "1"s + repeat("}", 512)), "");
    EXPECT_NE(error_of(repeat("[", 513) + repeat("]", 513)).find("Nesting too deep"),
              std::string::npos);
    EXPECT_NE(error_of(repeat("{\"k\":", 513) + "1"s + repeat("}", 513)).find("Nesting too deep"),
              std::string::npos);
    // A million unclosed brackets must end in an ordinary error; a parser that recursed once per
    // bracket could exhaust the stack here.
    EXPECT_NE(error_of(repeat("[", 1000000)), "");
}

TEST(Json, RefusesWhatIsNotStrictUtf8) {
    // Position 1 counts the opening quote as byte 0.
    EXPECT_EQ(error_of("\"\xff\""),
              "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte");
    // These bytes would encode the surrogate U+D800, which strict UTF-8 forbids. The same three
    // bytes are a correct result when the document spells the surrogate as an escape, so input and
    // output follow different rules.
    EXPECT_EQ(error_of("\"\xed\xa0\x80\""),
              "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte");
}

std::vector<std::string> fixed_corpus() {
    // Literals are split after some hex escapes because the escape would otherwise swallow a
    // following digit, as in \xbf1. Errors placed behind multi-byte characters show whether
    // positions count characters: in the emoji and é array, x is at character 7 but byte 11. The
    // runs of 4300 and 4301 digits straddle Python's default limit for converting text to an
    // integer, with and without a sign; 5000 digits before .5 make a real, which that limit does
    // not cover.
    return {
        "",
        " ",
        "\t\n\r ",
        "[",
        "{",
        "]",
        "}",
        "[1",
        "{\"a\"",
        "{\"a\":",
        "{\"a\":1",
        "{\"a\" 1}",
        "{1:2}",
        "{'a':1}",
        "[1,]",
        "{\"a\":1,}",
        "[,]",
        "[,1]",
        "[1,,2]",
        "\"abc",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12",
        "\"\\u0041",
        "\"\\u0041\"",
        "\"\\uzzzz\"",
        "\"\\ud800\\uzzzz\"",
        "\"\\ud800\\u12\"",
        "\"\\ud800\\u\"",
        "\"\\ud800\\u0041\"",
        "\"\\ud800\\ud800\\udc00\"",
        "\"\\udc00\\ud800\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\ud83d\\ude00",
        "\"a\x01\"",
        "\"a\x1f\"",
        "\"a\x7f\"",
        "\"a\tb\"",
        "\"\\",
        "\"\\\"",
        "\"\\\"\"",
        "\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"",
        "\"\\a\"",
        "\"\\U0041\"",
        "nul",
        "null",
        "nulls",
        "NULL",
        "True",
        "true",
        "false",
        "tru",
        "fals",
        "NaN",
        "-NaN",
        "Infinity",
        "-Infinity",
        "+Infinity",
        "-Infinit",
        "infinity",
        "inf",
        "-",
        "-a",
        "-Inf",
        "--1",
        "+1",
        "01",
        "-01",
        "00",
        "0",
        "-0",
        "1.",
        "1.e5",
        ".5",
        "1e",
        "1E+5",
        "1e-5",
        "1e+",
        "[1e]",
        "[1e-]",
        "[1e+1]",
        "1.5E-3",
        "0.000",
        "-0.0",
        "1e400",
        "-1e400",
        "1e-400",
        "-1e-400",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "4.9e-324",
        "2e-324",
        "123456789012345678901234567890.5",
        "0.1",
        "100",
        "1.0",
        "1e16",
        "1e-5",
        "12345678901234567890",
        "\xef\xbb\xbf"
        "1",
        "\xef\xbb\xbf"
        "{}",
        " \xef\xbb\xbf"
        "1",
        "\"\xef\xbb\xbf\"",
        "1 2",
        "[1 2]",
        "{\"a\":1 \"b\"}",
        "{\"a\":1}\n x",
        "[]]",
        "[][]",
        "{}{}",
        "\n\n  x",
        "[1,\n 2,\n x]",
        "{\"a\":1,\"a\":2,\"b\":3,\"a\":4}",
        "{\"a\":1,\"\\u0061\":2}",
        "{\"\\ud800\":1,\"\\ud800\":2}",
        "[\"\xf0\x9f\x98\x80\xc3\xa9\", x]",
        "\n[\n\"\xc3\xa9\",\r\n x]",
        "{\"\xf0\x9f\x98\x80\": 1, \"b\" 2}",
        "{\"\":1}",
        "{\"a\":{\"a\":{\"a\":[]}}}",
        "[{}, [], \"\", 0]",
        "\"\xc3\xa9\xe3\x80\x80\xf0\x9f\x98\x80\"",
        "\"it's\"",
        "\"\\\"'\"",
        "[\"it's\", \"\\\"\", \"\\\"'\"]",
        "[\"\\u0000\\u001f\\u007f\\u0085\\u00a0\\u00ad\\u2028\\ud800\\udfff\\ue000\\ufffe\\uffff\""
        "]",
        "[\"\xc2\x85\xc2\xa0\xe2\x80\xa8\xef\xbf\xbe\xf0\x9f\x98\x80\xf3\xa0\x80\x81\"]",
        "1\x0b",
        "\x0c"
        "1",
        "\xc2\xa0"
        "1",
        "1\xe3\x80\x80",
        "[1\xc2\xa0]",
        "{\"v\":\"1.2\"}\x00",
        "[1, 2.5, -3e2, true, false, null, NaN, Infinity, -Infinity, \"x\", {\"k\": [1, {\"j\": "
        "null}]}]",
        "{\"v\": \"1.2\", \"base\": 1, \"py\": \"cp312-win32-amd64\", \"files\": {\"ui.html\": "
        "\"00\"}}",
        repeat("1", 4300),
        repeat("1", 4301),
        "-"s + repeat("1", 4300),
        "-"s + repeat("1", 4301),
        "["s + repeat("9", 4301) + "]",
        repeat("1", 5000) + ".5",
        "0."s + repeat("0", 400) + "1",
        "1"s + repeat("0", 400) + ".0e-400",
        repeat("[", 400) + repeat("]", 400),
    };
}

// Random documents: valid ones built from parts, then copies with one character changed, so that
// both sides meet the same near-miss errors.
std::vector<std::string> random_corpus() {
    const std::vector<std::string> scalars = {"0",
                                              "-0",
                                              "12",
                                              "-7",
                                              "1.5",
                                              "2.0",
                                              "1e3",
                                              "1E-7",
                                              "-2.5e+2",
                                              "1e400",
                                              "NaN",
                                              "Infinity",
                                              "-Infinity",
                                              "true",
                                              "false",
                                              "null",
                                              "\"\"",
                                              "\"a\"",
                                              "\"it's\"",
                                              "\"\\u00e9\\n\"",
                                              "\"\\ud800\"",
                                              "\"\\ud83d\\ude00\"",
                                              "\"\xc3\xa9\"",
                                              "123456789012345678901"};
    // Mostly characters with a meaning in JSON, plus a control character and the two bytes of a
    // no-break space, which are picked singly and so can break the UTF-8.
    const std::string noise = " \t\n\r[]{},:\"\\-+.0123456789eEaNIu\x01\xc2\xa0";
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // documents on every run.
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int k = 0; k < 3000; ++k) {
        std::string doc;
        // Holds the opening bracket of each unclosed container, innermost last.
        std::vector<char> open;
        int steps = static_cast<int>(rng() % 12);
        // Once the steps are used up, the loop goes on until every container is closed. With one
        // step that opens an array, the next pass adds a scalar and the one after closes it: [
        // then [0 then [0].
        for (int s = 0; s < steps || !open.empty(); ++s) {
            bool first = doc.empty() || doc.back() == '[' || doc.back() == '{';
            bool in_object = !open.empty() && open.back() == '{';
            // A container is not closed while it is still empty, so empty ones come only from the
            // fixed corpus.
            if (!first && !open.empty() && (s >= steps || rng() % 3 == 0)) {
                doc += open.back() == '[' ? ']' : '}';
                open.pop_back();
                continue;
            }
            if (!open.empty() && !first) doc += rng() % 2 ? ", " : ",";
            // Just three key names exist, so repeated keys turn up often.
            if (in_object) doc += "\"k"s + std::to_string(rng() % 3) + "\":";
            bool container = doc.empty() ? rng() % 4 != 0 : rng() % 3 == 0;
            if (s < steps && open.size() < 5 && container) {
                char c = rng() % 2 ? '[' : '{';
                doc += c;
                open.push_back(c);
            } else {
                doc += scalars[rng() % scalars.size()];
                // A scalar outside all containers ends the document, even with steps left.
                if (open.empty()) break;
            }
        }
        out.push_back(doc);
        // Zero steps give an empty document. It is kept, but has no byte to change, and the
        // remainder by its size would divide by zero.
        if (doc.empty()) continue;
        std::string changed = doc;
        std::size_t at = rng() % changed.size();
        // Deletes, inserts or replaces one byte, possibly inside an escape or a multi-byte
        // character. The result may still be valid, which does no harm because only agreement is
        // tested.
        switch (rng() % 3) {
            case 0: changed.erase(at, 1); break;
            case 1: changed.insert(at, 1, noise[rng() % noise.size()]); break;
            default: changed[at] = noise[rng() % noise.size()];
        }
        out.push_back(changed);
    }
    return out;
}

void expect_same_as_interpreter(const std::vector<std::string>& corpus) {
    // The whole corpus goes to the oracle in one call, and answers are matched to documents by
    // index.
    std::vector<std::string> expected = oracle::ask("json", corpus);
    for (std::size_t k = 0; k < corpus.size(); ++k)
        EXPECT_EQ(our_answer(corpus[k]), expected[k])
            << "document " << oracle::to_hex(corpus[k]).substr(0, 200);
}

TEST(Json, FixedCorpusAgreesWithInterpreter) { expect_same_as_interpreter(fixed_corpus()); }

TEST(Json, RandomCorpusAgreesWithInterpreter) { expect_same_as_interpreter(random_corpus()); }

// A description cut short at every byte, as a partly written file would be.
TEST(Json, EveryTruncationAgreesWithInterpreter) {
    // Escapes, a raw two-byte character, a surrogate pair and a CR LF are included so that cuts
    // fall inside each of them.
    const std::string doc =
        "{\"v\": \"1.2\", \"base\": 1, \"py\": \"cp312-linux-x86_64\", \"n\": [-1.5e-3, true, "
        "null, NaN],\r\n"
        " \"files\": {\"ui.html\": \"\\u00e9\xc3\xa9\\ud83d\\ude00\"}, \"f\": false, \"i\": "
        "-Infinity}\n";
    std::vector<std::string> corpus;
    // The bound is inclusive: the first document is empty and the last is complete. The one before
    // it lacks only the final newline and is still valid.
    for (std::size_t n = 0; n <= doc.size(); ++n) corpus.push_back(doc.substr(0, n));
    expect_same_as_interpreter(corpus);
}

}  // namespace
