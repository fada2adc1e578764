// The curve constants and the edge cases of the Edwards25519 arithmetic.
#include <gtest/gtest.h>

#include "signature/curve.h"
#include "tests/signature_test_util.h"

using namespace signature;
using sigtest::b32;
using sigtest::be_hex;
using sigtest::from_be_hex;

namespace {

// Pins the curve constants and the results of dec, enc, add, mul and xrec to fixed values, above
// all for inputs at the edge of what is accepted. Numbers are 32 bytes with the least significant
// first, and small helpers build them from a few bytes. Two tuples can name one point with
// different Z, so tests that ask only for the same point compare encodings. The identity here is X
// = 0, Y = 1, Z = 1, T = 0.
const Point kIdentity{Bytes32{}, from_be_hex(std::string(63, '0') + "1"),
                      from_be_hex(std::string(63, '0') + "1"), Bytes32{}};

// The first byte is the least significant and the last the most significant; the top bit of the
// last doubles as the sign bit of an encoding.
Bytes32 filled(uint8_t first, uint8_t middle, uint8_t last) {
    Bytes32 b;
    b.fill(middle);
    b[0] = first;
    b[31] = last;
    return b;
}

Bytes32 small(uint8_t v) {
    Bytes32 b{};
    b[0] = v;
    return b;
}

// p = 2^255 - 19 is ed ff .. ff 7f in this byte order, so the subtraction touches the first byte
// alone as long as v is at most 0xed. p_minus(1) is ec ff .. ff 7f.
Bytes32 p_minus(unsigned v) {  // p - v for small v
    Bytes32 b = filled(uint8_t(0xed - v), 0xff, 0x7f);
    return b;
}

TEST(SignatureCurve, ConstantsHaveTheirValues) {
    const CurveConstants& c = curve();
    struct Case {
        const char* name;
        Bytes32 value;
        const char* hex;
    } cases[] = {
        {"P", c.P, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed"},
        {"L", c.L, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed"},
        {"D", c.D, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3"},
        {"I", c.I, "2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0"},
        {"By", c.By, "6666666666666666666666666666666666666666666666666666666666666658"},
        {"Bx", c.Bx, "216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a"},
        {"B.X", c.B.X, "216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a"},
        {"B.Y", c.B.Y, "6666666666666666666666666666666666666666666666666666666666666658"},
        {"B.Z", c.B.Z, "0000000000000000000000000000000000000000000000000000000000000001"},
        {"B.T", c.B.T, "67875f0fd78b766566ea4e8e64abe37d20f09f80775152f56dde8ab3a5b7dda3"},
    };
    for (const auto& k : cases) EXPECT_EQ(be_hex(k.value), k.hex) << k.name;
    EXPECT_EQ(c.Bx[0] & 1, 0) << "Bx is the even root";
}

TEST(SignatureCurve, EncodingsOfBaseAndIdentity) {
    Bytes32 b_enc = filled(0x58, 0x66, 0x66);
    EXPECT_EQ(enc(curve().B), b_enc);
    Bytes32 id_enc = small(1);
    EXPECT_EQ(enc(kIdentity), id_enc);
    EXPECT_EQ(dec(id_enc), kIdentity);
}

TEST(SignatureCurve, IdentityPlusItself) {
    // The sum is not scaled back to Z = 1: it is expected as (0, 4, 4, 0), which enc divides out
    // to y = 4 / 4 = 1.
    Point four{Bytes32{}, small(4), small(4), Bytes32{}};
    EXPECT_EQ(add(kIdentity, kIdentity), four);
    EXPECT_EQ(enc(four), small(1));
}

TEST(SignatureCurve, ScalarMultiplication) {
    const Point& b = curve().B;
    const Point p7 = mul(std::array<uint8_t, 1>{7}, b);
    for (const Point& pt : {b, p7, kIdentity}) {
        // A scalar without set bits must give the identity tuple itself, so all coordinates are
        // compared here; the two checks after these compare encodings.
        EXPECT_EQ(mul(std::span<const uint8_t>{}, pt), kIdentity);
        EXPECT_EQ(mul(std::array<uint8_t, 3>{0, 0, 0}, pt), kIdentity);
        EXPECT_EQ(enc(mul(std::array<uint8_t, 1>{1}, pt)), enc(pt));
        EXPECT_EQ(enc(mul(std::array<uint8_t, 1>{2}, pt)), enc(add(pt, pt)));
    }
    EXPECT_EQ(enc(mul(curve().L, b)), small(1));
    // (L + 1) B = B, and a scalar longer than 32 bytes is taken whole: 2^256 * L * B = identity.
    Bytes32 l1 = curve().L;
    // The lowest byte of L is 0xed, so adding 1 gives 0xee without a carry.
    l1[0] += 1;
    EXPECT_EQ(enc(mul(l1, b)), enc(b));
    std::vector<uint8_t> big(32, 0);
    big.insert(big.end(), curve().L.begin(), curve().L.end());
    EXPECT_EQ(enc(mul(big, b)), small(1));
    // 3B + 4B = 7B
    EXPECT_EQ(enc(add(mul(std::array<uint8_t, 1>{3}, b), mul(std::array<uint8_t, 1>{4}, b))),
              enc(p7));
}

TEST(SignatureCurve, AddIsSymmetric) {
    const Point& b = curve().B;
    Point p5 = mul(std::array<uint8_t, 1>{5}, b);
    EXPECT_EQ(add(b, p5), add(p5, b));
}

TEST(SignatureCurve, DecodeRefuses) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"31 bytes", std::vector<uint8_t>(31, 0)},
        {"33 bytes", std::vector<uint8_t>(33, 0)},
        {"empty", {}},
        {"y = 2^255 - 1", std::vector<uint8_t>(32, 0xff)},
        {"y = p",
         [] {
             auto b = p_minus(0);
             return std::vector<uint8_t>(b.begin(), b.end());
         }()},
        {"y = p + 18",
         [] {
             auto b = filled(0xff, 0xff, 0x7f);
             return std::vector<uint8_t>(b.begin(), b.end());
         }()},
        {"y = p - 1, x = 0, sign 1",
         [] {
             // x is 0 at y = p - 1 and at y = 1, and 0 has no odd counterpart, so a set sign bit
             // must be refused.
             auto b = filled(0xec, 0xff, 0xff);
             return std::vector<uint8_t>(b.begin(), b.end());
         }()},
        {"y = 1, sign 1",
         [] {
             auto b = small(1);
             b[31] = 0x80;
             return std::vector<uint8_t>(b.begin(), b.end());
         }()},
        {"y = 2, no point",
         [] {
             auto b = small(2);
             return std::vector<uint8_t>(b.begin(), b.end());
         }()},
    };
    for (const auto& c : cases) {
        // The input is decoded twice, first for the type of the exception, then for its message.
        // The second catch goes through std::invalid_argument, so an exception not derived from it
        // would escape and fail the test.
        EXPECT_THROW(dec(c.bytes), BadPoint) << c.what;
        try {
            dec(c.bytes);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "bad point") << c.what;
        }
    }
}

TEST(SignatureCurve, DecodeAccepts) {
    const Bytes32 one = small(1);
    Bytes32 p_minus_i =
        from_be_hex("547cdb7fb03e20f4d4b2ff66c2042858d0bce7f952d01b873b11e4d8b5f15f3d");
    struct Case {
        const char* what;
        Bytes32 bytes;
        Point want;
    } cases[] = {
        {"y = p - 1", p_minus(1), Point{Bytes32{}, p_minus(1), one, Bytes32{}}},
        {"y = 0", Bytes32{}, Point{curve().I, Bytes32{}, one, Bytes32{}}},
        {"y = 0, sign 1", filled(0, 0, 0x80), Point{p_minus_i, Bytes32{}, one, Bytes32{}}},
        {"identity", one, kIdentity},
        {"base point", filled(0x58, 0x66, 0x66), curve().B},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.bytes), c.want) << c.what;
}

TEST(SignatureCurve, XrecFailures) {
    EXPECT_THROW(xrec(small(2), 0), BadPoint);
    EXPECT_THROW(xrec(small(1), 1), BadPoint);
    EXPECT_EQ(xrec(small(1), 0), Bytes32{});
    EXPECT_EQ(xrec(curve().By, 0), curve().Bx);
    // The sign picks the root by parity: sign 1 asks for p - Bx, which is odd because p is odd and
    // Bx even.
    EXPECT_EQ(xrec(curve().By, 1)[0] & 1, 1);
}

}  // namespace
