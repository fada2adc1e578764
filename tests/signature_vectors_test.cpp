// The public Ed25519 vector files against the verdicts of expected.json, which follow this
// system's rule (cofactorless, no small-order checks) rather than some files' own verdicts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack_store/json.h"
#include "signature/signature.h"
#include "tests/signature_test_util.h"

namespace {

using pack_store::Value;

// The member named key, which the vector files always have.
const Value& at(const Value& object, const std::string& key) {
    // A missing member becomes an exception that names the key, so callers can chain calls without
    // testing for null. The result refers into object, which must outlive it.
    const Value* v = object.find(key);
    if (!v) throw std::out_of_range("no member " + key);
    return *v;
}

Value load(const std::string& name) {
    std::ifstream f(std::string(SIG_VECTORS_DIR) + "/" + name, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return pack_store::parse_json(ss.str());
}

// The common form that the three readers produce. The id is the member name under which
// expected.json keeps the verdict, and the byte vectors are copies, so a Case outlives the JSON it
// came from.
struct Case {
    std::string id;
    std::vector<uint8_t> pub, msg, sig;
};

// The key stands once per group, so it is decoded again for each test in that group, and tcId
// serves as the id.
std::vector<Case> wycheproof(const Value& j) {
    std::vector<Case> out;
    for (const auto& g : at(j, "testGroups").items)
        for (const auto& t : at(g, "tests").items)
            out.push_back({at(t, "tcId").number, sigtest::unhex(at(at(g, "publicKey"), "pk").text),
                           sigtest::unhex(at(t, "msg").text), sigtest::unhex(at(t, "sig").text)});
    return out;
}

// These cases are looked up by position, "0" for the first and "11" for the last of twelve, so
// reordering the file would pair them with the wrong verdicts.
std::vector<Case> novi_cases(const Value& j) {
    std::vector<Case> out;
    for (size_t n = 0; n < j.items.size(); ++n) {
        const Value& t = j.items[n];
        out.push_back({std::to_string(n), sigtest::unhex(at(t, "pub_key").text),
                       sigtest::unhex(at(t, "message").text),
                       sigtest::unhex(at(t, "signature").text)});
    }
    return out;
}

std::vector<Case> cctv(const Value& j) {
    std::vector<Case> out;
    for (const auto& t : j.items) {
        const std::string& m = at(t, "msg").text;
        // Here msg is plain text whose characters are the message bytes; only the key and
        // signature are hex.
        out.push_back({at(t, "number").number, sigtest::unhex(at(t, "key").text),
                       std::vector<uint8_t>(m.begin(), m.end()),
                       sigtest::unhex(at(t, "sig").text)});
    }
    return out;
}

TEST(SignatureVectors, EveryVectorGetsTheExpectedVerdict) {
    const Value expected = load("expected.json");
    struct File {
        const char* name;
        std::vector<Case> (*read)(const Value&);
        size_t count;
    } files[] = {
        {"ed25519_test.json", wycheproof, 151},
        {"novi_cases.json", novi_cases, 12},
        {"ed25519vectors.json", cctv, 914},
    };
    for (const auto& file : files) {
        // The parsed file is a temporary that is gone after this statement; the cases hold their
        // own data.
        const std::vector<Case> cases = file.read(load(file.name));
        const Value& verdicts = at(expected, file.name);
        // Both counts are pinned so that a shortened file or a reader that drops cases fails,
        // instead of passing with fewer checks.
        ASSERT_EQ(cases.size(), file.count) << file.name;
        ASSERT_EQ(verdicts.members.size(), file.count) << file.name;
        for (const auto& c : cases) {
            const Value& want = at(verdicts, c.id);
            // The kind is tested first, since the boolean field speaks for the verdict only when
            // the JSON value is a boolean.
            ASSERT_EQ(want.kind, Value::Kind::boolean) << file.name << " " << c.id;
            EXPECT_EQ(signature::ed_verify(c.pub, c.msg, c.sig), want.boolean)
                << file.name << " " << c.id;
        }
    }
}

}  // namespace
