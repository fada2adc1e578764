// The system's SHA-256 and SHA-512 against published digests, fed whole and in pieces that cut
// across their 64- and 128-byte blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace {

// The array length is a template parameter, so one function prints both digest sizes. Each byte
// gives two digits, high half first: 0x2e becomes "2e". The digits are lower case because the
// result is compared as text with the published strings.
template <size_t N>
std::string hex(const std::array<uint8_t, N>& d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The name serves only to label a failure. The message is a std::string, so its length is known
// even when it holds zero bytes.
struct DigestCase {
    const char* name;
    std::string message;
    const char* sha256;
    const char* sha512;
};

// Five runs of 256 give 1280 bytes, exactly 20 blocks of 64 or 10 of 128. The values include 0 and
// those from 128 up, which are negative where char is signed.
std::string all_bytes_five_times() {
    std::string s;
    for (int r = 0; r < 5; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

const std::vector<DigestCase>& cases() {
    // Built once, on the first call. The order matters: InterleavedDigestsStayApart takes the
    // entry at index 1 as the one for "abc".
    static const std::vector<DigestCase> c = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d28"
         "77eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea5"
         "7789ca031ad85c7a71dd70354ec631238ca3445"},
        {"a million a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce"
         "577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {"every byte value", all_bytes_five_times(),
         "d414b085826eb06778483ba35564dc849e643359f69ed9747878ba6e54985bed",
         "c93f55ccf2fa8c82699ff9b58afe3591242b135d908a6d865e17e38adb41c21d1d5359e51273036373d54d20b"
         "5659cc87e6e7b381ff027d33f971416cc590f90"},
    };
    return c;
}

// The message in pieces of the given size (0: whole), an empty piece between any two.
template <class Hash>
std::string digest_in_pieces(const std::string& m, size_t piece) {
    Hash h;
    // The span only points into the string and copies nothing, so the string must live until
    // update returns.
    auto bytes = [](const std::string& s, size_t at, size_t n) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()) + at, n);
    };
    if (piece == 0) {
        h.update(bytes(m, 0, m.size()));
    } else {
        // The last piece is cut to what is left: 1280 bytes in pieces of 1000 go in as 1000 and
        // 280. An empty message never enters the loop, so finish is then called with no update
        // before it.
        for (size_t at = 0; at < m.size(); at += piece) {
            h.update(bytes(m, at, std::min(piece, m.size() - at)));
            h.update({});
        }
    }
    return hex(h.finish());
}

TEST(PlatformDigest, MatchesPublishedDigestsInAnyPieces) {
    for (const DigestCase& c : cases()) {
        // Pieces of 63 and 127 fall one byte short of a block, so the part carried over changes
        // with each update. A piece of 1000 fills several blocks and leaves a rest: 15 blocks of
        // 64 and 40 bytes, or 7 of 128 and 104.
        for (size_t piece :
             {size_t(0), size_t(1), size_t(63), size_t(64), size_t(127), size_t(1000)}) {
            // Byte by byte, the message of a million would take two million updates for each hash,
            // so long messages skip this size.
            if (piece == 1 && c.message.size() > 10'000) continue;
            EXPECT_EQ(digest_in_pieces<platform::Sha256>(c.message, piece), c.sha256)
                << c.name << ", pieces of " << piece;
            EXPECT_EQ(digest_in_pieces<platform::Sha512>(c.message, piece), c.sha512)
                << c.name << ", pieces of " << piece;
        }
    }
}

// Each object holds its own state: two digests under way at once do not mix.
TEST(PlatformDigest, InterleavedDigestsStayApart) {
    platform::Sha256 a, b;
    const std::string x = "ab", y = "c";
    auto span = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    // The update of b falls between the two of a, so a must still come to the digest of "abc" and
    // b to that of "c" alone.
    a.update(span(x));
    b.update(span(y));
    a.update(span(y));
    EXPECT_EQ(hex(a.finish()), cases()[1].sha256);
    EXPECT_EQ(hex(b.finish()), "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6");
}

}  // namespace
