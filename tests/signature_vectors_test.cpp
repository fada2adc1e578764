// The public Ed25519 vector files against the verdicts of expected.json, which follow this
// system's rule (cofactorless, no small-order checks) rather than some files' own verdicts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "tests/signature_test_util.h"

namespace {

// Just enough JSON for these files: objects, arrays, strings (ASCII escapes), numbers as text,
// true, false, null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    std::string text;  // number or string
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json& operator[](const std::string& k) const {
        for (const auto& [key, v] : members)
            if (key == k) return v;
        throw std::out_of_range("no member " + k);
    }
};

struct Parser {
    const std::string& s;
    size_t i = 0;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    char peek() {
        ws();
        if (i >= s.size()) throw std::runtime_error("unexpected end");
        return s[i];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
        ++i;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (s.at(i) != '"') {
            char c = s[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s.at(i++);
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned cp = std::stoul(s.substr(i, 4), nullptr, 16);
                    i += 4;
                    if (cp > 0x7f) throw std::runtime_error("non-ASCII escape");
                    out += char(cp);
                    break;
                }
                default: out += e;
            }
        }
        ++i;
        return out;
    }
    Json value() {
        Json v;
        char c = peek();
        if (c == '{') {
            v.kind = Json::Object;
            ++i;
            if (peek() == '}') return ++i, v;
            for (;;) {
                std::string k = string();
                expect(':');
                v.members.emplace_back(k, value());
                if (peek() == ',') { ++i; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i;
            if (peek() == ']') return ++i, v;
            for (;;) {
                v.items.push_back(value());
                if (peek() == ',') { ++i; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        for (const char* word : {"true", "false", "null"}) {
            if (s.compare(i, strlen(word), word) == 0) {
                i += strlen(word);
                v.kind = word[0] == 'n' ? Json::Null : Json::Bool;
                v.b = word[0] == 't';
                return v;
            }
        }
        v.kind = Json::Number;
        while (i < s.size() && (isdigit((unsigned char)s[i]) || strchr("+-.eE", s[i]))) v.text += s[i++];
        if (v.text.empty()) throw std::runtime_error("bad value");
        return v;
    }
};

Json load(const std::string& name) {
    std::ifstream f(std::string(SIG_VECTORS_DIR) + "/" + name, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + name);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    Parser p{text};
    return p.value();
}

struct Case {
    std::string id;
    std::vector<uint8_t> pub, msg, sig;
};

std::vector<Case> wycheproof(const Json& j) {
    std::vector<Case> out;
    for (const auto& g : j["testGroups"].items)
        for (const auto& t : g["tests"].items)
            out.push_back({t["tcId"].text, sigtest::unhex(g["publicKey"]["pk"].text),
                           sigtest::unhex(t["msg"].text), sigtest::unhex(t["sig"].text)});
    return out;
}

std::vector<Case> novi_cases(const Json& j) {
    std::vector<Case> out;
    for (size_t n = 0; n < j.items.size(); ++n) {
        const Json& t = j.items[n];
        out.push_back({std::to_string(n), sigtest::unhex(t["pub_key"].text),
                       sigtest::unhex(t["message"].text), sigtest::unhex(t["signature"].text)});
    }
    return out;
}

std::vector<Case> cctv(const Json& j) {
    std::vector<Case> out;
    for (const auto& t : j.items) {
        const std::string& m = t["msg"].text;
        out.push_back({t["number"].text, sigtest::unhex(t["key"].text),
                       std::vector<uint8_t>(m.begin(), m.end()), sigtest::unhex(t["sig"].text)});
    }
    return out;
}

TEST(SignatureVectors, EveryVectorGetsTheExpectedVerdict) {
    const Json expected = load("expected.json");
    struct File {
        const char* name;
        std::vector<Case> (*read)(const Json&);
        size_t count;
    } files[] = {
        {"ed25519_test.json", wycheproof, 151},
        {"speccheck_cases.json", novi_cases, 12},
        {"ed25519vectors.json", cctv, 914},
    };
    for (const auto& file : files) {
        const std::vector<Case> cases = file.read(load(file.name));
        const Json& verdicts = expected[file.name];
        ASSERT_EQ(cases.size(), file.count) << file.name;
        ASSERT_EQ(verdicts.members.size(), file.count) << file.name;
        for (const auto& c : cases) {
            const Json& want = verdicts[c.id];
            ASSERT_EQ(want.kind, Json::Bool) << file.name << " " << c.id;
            EXPECT_EQ(signature::ed_verify(c.pub, c.msg, c.sig), want.b) << file.name << " " << c.id;
        }
    }
}

}  // namespace
