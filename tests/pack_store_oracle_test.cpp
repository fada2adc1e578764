// Differential tests against the build's Python: the version and name patterns, version keys and
// the hexadecimal decoding of pack.sig and of the key, on generated texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pack_store/pack_store.h"
#include "tests/pack_store_fixture.h"

using namespace pack_store;
using namespace fixture;

namespace {

// Reads one case a line (hexadecimal UTF-8) and answers one line each (hexadecimal UTF-8). The
// patterns are the pack store's own texts, compiled by the interpreter's re module.
std::string oracle_script() {
    // The patterns land inside Python raw strings in double quotes, so they must not hold a double
    // quote themselves. sig opens its file in text mode, where \r\n and \r become \n, and strips
    // the text before decoding; key does neither. An error's message is itself the answer, which
    // lets the C++ side be compared with it word for word.
    return "import re, sys\n"
           "VER_RE = re.compile(r\"" +
           std::string(VER_RE) +
           "\")\n"
           "NAME_RE = re.compile(r\"" +
           std::string(NAME_RE) + "\")\n" +
           R"PY(
def vnum(v):
    try:
        return tuple(int(x) for x in str(v).strip().split(".")[:3])
    except Exception:
        return ()
def sig(path):
    try:
        with open(path, encoding="ascii") as f:
            return "ok " + bytes.fromhex(f.read().strip()).hex()
    except (ValueError, OSError) as e:
        return str(e)
def key(text):
    try:
        return "ok " + bytes.fromhex(text).hex()
    except ValueError as e:
        return str(e)
mode, src, dst = sys.argv[1:4]
with open(src) as f, open(dst, "w") as out:
    for line in f:
        t = bytes.fromhex(line.strip()).decode("utf-8", "surrogateescape")
        if mode == "text":
            a = "%d %d %s" % (bool(VER_RE.match(t)), bool(NAME_RE.match(t)), ",".join(map(str, vnum(t))))
        elif mode == "sig":
            a = sig(t)
        else:
            a = key(t)
        out.write(a.encode("utf-8", "surrogateescape").hex() + "\n")
)PY";
}

// One interpreter run answers the whole batch, in the order of the cases. Hexadecimal keeps each
// case on one line whatever it holds: "1\n" travels as 310a, and an empty case as an empty line
// that still gets its answer.
std::vector<std::string> ask(const std::string& mode, const std::vector<std::string>& cases) {
    TempDir t;
    put(t / "oracle.py", oracle_script());
    std::string in;
    for (const auto& c : cases) in += to_hex(c) + "\n";
    put(t / "in", in);
    // VORLEX_PYTHON must be a string literal, as it is joined to its neighbours at compile time.
    // The single quotes keep a space in a path from splitting it into two arguments.
    std::string cmd = "'" VORLEX_PYTHON "' '" + (t / "oracle.py") + "' " + mode + " '" +
                      (t / "in") + "' '" + (t / "out") + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("oracle failed: " + cmd);
    std::vector<std::string> answers;
    std::istringstream lines(get(t / "out"));
    for (std::string line; std::getline(lines, line);) answers.push_back(support::from_hex(line));
    // The callers pair answers with cases by index, so a missing line would shift the pairs or
    // read past the end.
    if (answers.size() != cases.size()) throw std::runtime_error("oracle answered too few");
    return answers;
}

// The same seed gives the same texts in each run, so a failure can be repeated. max_len counts
// alphabet entries, not bytes, and length 0 is drawn too. An entry listed twice is drawn twice as
// often; the alphabet must not be empty, since its size is a divisor.
std::vector<std::string> generate(const std::vector<std::string>& alphabet, size_t count,
                                  size_t max_len, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        std::string s;
        size_t len = rng() % (max_len + 1);
        for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
        out.push_back(s);
    }
    return out;
}

TEST(Oracle, PatternsAndKeys) {
    // The dot is 3 of the 22 entries, so that texts shaped like versions turn up often. The
    // multi-byte entries include decimal digits of other scripts, a superscript two that is no
    // decimal digit, and a wide space; \xff is not valid UTF-8.
    std::vector<std::string> cases = generate({"1",        "2",        "0",
                                               "9",        ".",        ".",
                                               ".",        "\n",       "\r",
                                               " ",        "_",        "-",
                                               "+",        "a",        "Z",
                                               "/",        "\xd9\xa3", "\xef\xbc\x95",
                                               "\xc2\xb2", "\xc3\xa9", "\xe2\x80\x83",
                                               "\xff"},
                                              4000, 9, 1);
    // Nine entries at most never reach the length limit of a name, so these cases stand on both
    // sides of it, each with and without a final line feed.
    for (size_t n : {79, 80, 81, 82}) {
        cases.push_back("a" + std::string(n, 'b'));
        cases.push_back("a" + std::string(n, 'b') + "\n");
    }
    std::vector<std::string> want = ask("text", cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string key;
        // Builds the same line as the script's text mode: "1.2\n" gives "1 1 1,2". An empty key
        // leaves the space at the end on both sides.
        for (const PyInt& p : vnum(std::string_view(cases[i])))
            key += (key.empty() ? "" : ",") + p.str();
        std::string got = std::to_string(ver_re_match(cases[i])) + " " +
                          std::to_string(name_re_match(cases[i])) + " " + key;
        EXPECT_EQ(got, want[i]) << to_hex(cases[i]);
    }
}

// pack.sig and the key through check_pack: a decoding error must read as the interpreter's;
// where the interpreter decodes, the check goes on to the signature test.
TEST(Oracle, HexadecimalDecoding) {
    // \x1c and \x1f are white space to strip() but not to fromhex(), so they pass at the ends of
    // pack.sig and fail inside it or in a key. The two bytes of \xc3\xa9 break the ASCII reading
    // of the file.
    const std::vector<std::string> alphabet = {"a",  "F",    "0",    "9",  "a",       "F",    "0",
                                               "9",  " ",    "\t",   "\n", "\r",      "\r\n", "\v",
                                               "\f", "\x1c", "\x1f", "g",  "\xc3\xa9"};
    std::vector<std::string> sigs = generate(alphabet, 600, 8, 2),
                             keys_ = generate(alphabet, 600, 8, 3);
    TempDir t;
    std::string d = t / "1.2";
    write_pack(d, "1.2");
    std::vector<std::string> paths;
    // The script gets paths and not contents, because reading the file is part of what is
    // compared. The files lie beside the pack folder, not in it, where they would be unknown
    // files.
    for (size_t i = 0; i < sigs.size(); ++i) {
        paths.push_back(t / ("sig" + std::to_string(i)));
        put(paths.back(), sigs[i]);
    }
    std::vector<std::string> want_sig = ask("sig", paths), want_key = ask("key", keys_);
    // "passed" equals none of the expected answers, so a pack that is accepted shows up as a
    // mismatch.
    auto error_of = [&](const std::string& pub) {
        try {
            check_pack(d, pub);
            return std::string("passed");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    std::string good_sig = get(join(d, "pack.sig"));
    for (size_t i = 0; i < sigs.size(); ++i) {
        put(join(d, "pack.sig"), sigs[i]);
        std::string got = error_of(keys().pub_hex());
        // Eight entries decode to four bytes at most, far too short for a signature, so text that
        // decodes must end in bad_signature.
        EXPECT_EQ(want_sig[i].starts_with("ok ") ? std::string(reason::bad_signature) : want_sig[i],
                  got)
            << to_hex(sigs[i]);
    }
    // With the valid signature back in place, the key is the only thing that varies in the second
    // loop.
    put(join(d, "pack.sig"), good_sig);
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].empty()) continue;
        std::string got = error_of(keys_[i]);
        EXPECT_EQ(want_key[i].starts_with("ok ") ? std::string(reason::bad_signature) : want_key[i],
                  got)
            << to_hex(keys_[i]);
    }
}

}  // namespace
