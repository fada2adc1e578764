// The Ed25519 check: the RFC 8032 vectors and the edge cases of the check.
#include <gtest/gtest.h>

#include <string>

#include "signature/curve.h"
#include "signature/signature.h"
#include "tests/signature_test_util.h"

using namespace signature;
using sigtest::unhex;

namespace {

// Exercises signature::ed_verify with known good signatures and with inputs altered in one respect
// at a time. Vectors are kept as hex, decoded by bytes() into a Bytes value, and passed to
// ed_verify by check(). Tests usually copy a good Bytes, change the copy and expect false, so a
// refusal can be put down to that change. Others build signatures from the identity point, where
// the equation can be worked out by hand and no private key is needed.
struct Vector {
    const char* name;
    const char* pub;
    const char* msg;
    const char* sig;
};

// The adjacent literals join into one string of 2046 hex digits, which is 1023 bytes, so hashing
// this message takes several SHA-512 blocks.
const char kMsg1024[] =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77"
    "b1"
    "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b2032"
    "9d"
    "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e9"
    "3a"
    "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a3655"
    "3e"
    "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc"
    "10"
    "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7e"
    "d1"
    "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb3"
    "9d"
    "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f2"
    "70"
    "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d908"
    "9b"
    "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128"
    "ba"
    "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af896"
    "9b"
    "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acd"
    "b7"
    "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd98"
    "8d"
    "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34"
    "df"
    "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4ac"
    "a7"
    "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49"
    "e4"
    "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac"
    "09"
    "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc"
    "5f"
    "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1"
    "61"
    "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb6860693738"
    "0d"
    "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8"
    "ca"
    "c60c905c15fc910840b94c00a0b9d0";

// RFC 8032, section 7.1.
const Vector kRfc[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kMsg1024,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d"
     "94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "0303dca179c138ac17ad9bef1177331a704"},
};

// Owns its three parts, so a test can alter a copy while the good original stays intact for the
// next round.
struct Bytes {
    std::vector<uint8_t> pub, msg, sig;
};

Bytes bytes(const Vector& v) { return {unhex(v.pub), unhex(v.msg), unhex(v.sig)}; }

bool check(const Bytes& b) { return ed_verify(b.pub, b.msg, b.sig); }

// Replaces bytes 32 to 63 and leaves R as it was. The signature must already be 64 bytes long,
// because the copy does not grow it.
void set_s(std::vector<uint8_t>& sig, const Bytes32& s) {
    std::copy(s.begin(), s.end(), sig.begin() + 32);
}

TEST(SignatureVerify, RfcVectorsHold) {
    for (const auto& v : kRfc) EXPECT_TRUE(check(bytes(v))) << v.name;
}

// Every single byte of the message, R and S matters (one bit flipped at a time, at each end and
// in the middle of each part).
TEST(SignatureVerify, AnyChangedByteFails) {
    for (const auto& v : kRfc) {
        const Bytes good = bytes(v);
        std::vector<size_t> msg_pos;
        // TEST 1 has an empty message, with no byte to flip, and size() - 1 would wrap around
        // there. The one-byte message of TEST 2 gives position 0 three times.
        if (!good.msg.empty()) msg_pos = {0, good.msg.size() / 2, good.msg.size() - 1};
        for (size_t i : msg_pos) {
            Bytes b = good;
            b.msg[i] ^= 0x01;
            EXPECT_FALSE(check(b)) << v.name << " msg byte " << i;
        }
        // All 64 bytes get a turn: 0 to 31 change R and 32 to 63 change S.
        for (size_t i = 0; i < 64; ++i) {
            Bytes b = good;
            b.sig[i] ^= 0x01;
            EXPECT_FALSE(check(b)) << v.name << " sig byte " << i;
        }
        // A changed key either decodes to no point or to a different one, and its bytes also go
        // into the hash, so sampling a few positions covers both ends and the middle.
        for (size_t i : {0, 15, 31}) {
            Bytes b = good;
            b.pub[i] ^= 0x01;
            EXPECT_FALSE(check(b)) << v.name << " key byte " << i;
        }
        Bytes longer = good;
        // The added byte is zero, yet it must count: the hash covers the length of the message as
        // well as its nonzero content.
        longer.msg.push_back(0);
        EXPECT_FALSE(check(longer)) << v.name << " longer message";
    }
}

TEST(SignatureVerify, WrongLengthsAreFalse) {
    const Bytes good = bytes(kRfc[0]);
    struct Case {
        size_t pub_len, sig_len;
    } cases[] = {{31, 64}, {33, 64}, {0, 64}, {32, 63}, {32, 65}, {32, 0}, {31, 63}, {64, 32}};
    for (const auto& c : cases) {
        std::vector<uint8_t> pub = good.pub, sig = good.sig;
        // Resizing cuts the end off or pads with zeros. In {33, 64} the first 32 bytes are still
        // the valid key, so a check that ignored the extra byte would accept it; {64, 32} keeps
        // the total of 96 bytes but swaps the two lengths.
        pub.resize(c.pub_len, 0);
        sig.resize(c.sig_len, 0);
        EXPECT_FALSE(ed_verify(pub, good.msg, sig)) << c.pub_len << "/" << c.sig_len;
    }
}

TEST(SignatureVerify, RangeOfS) {
    const Bytes good = bytes(kRfc[0]);
    Bytes32 l = curve().L;
    Bytes32 l_minus_1 = l;
    // No borrow is needed, because the lowest byte of L is 0xed and simply becomes 0xec.
    l_minus_1[0] -= 1;
    Bytes32 s_plus_l{};  // S + L of TEST 1: the same residue, refused by the range test
    // Adds byte by byte from the least significant end. For byte 0, 0x5f + 0xed = 0x14c stores
    // 0x4c and carries 1. S is below L and L is below 2^253, so the sum fits in 32 bytes and no
    // carry is left at the end.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned t = good.sig[32 + i] + l[i] + carry;
        s_plus_l[i] = uint8_t(t);
        carry = t >> 8;
    }
    Bytes32 bit255{};
    // Only the top bit is set, so a check that masked that bit away would read S as 0 instead of
    // refusing it.
    bit255[31] = 0x80;
    Bytes32 all_ff;
    all_ff.fill(0xff);
    // All four values are L or more, starting with L itself, the smallest S that is out of range.
    for (const Bytes32& s : {l, s_plus_l, bit255, all_ff}) {
        Bytes b = good;
        set_s(b.sig, s);
        EXPECT_FALSE(check(b)) << sigtest::hex(s);
    }
    // S = L - 1 passes the range test; the equation decides, here with A = identity, R = -B,
    // where [L-1]B = -B holds for any message.
    Bytes b;
    // This is y = 1 in little-endian form with a clear sign bit, the identity point. Multiplying
    // it by the hash gives the identity again, so the message drops out of the equation.
    b.pub = unhex("0100000000000000000000000000000000000000000000000000000000000000");
    b.msg = {1, 2, 3};
    // An encoded point is y with the sign of x in the top bit of the last byte. Negating a point
    // changes only x, so setting that bit is enough to turn B into -B.
    Bytes32 minus_b = enc(curve().B);
    minus_b[31] |= 0x80;  // Bx is even, so -B has the sign bit set
    b.sig.assign(minus_b.begin(), minus_b.end());
    b.sig.insert(b.sig.end(), l_minus_1.begin(), l_minus_1.end());
    EXPECT_TRUE(check(b));
    // The low byte of S goes from 0xec to 0xed, which makes S equal to L. That is out of range,
    // and [L]B is the identity rather than -B, so the equation would fail as well.
    b.sig[32] ^= 1;
    EXPECT_FALSE(check(b));
}

// With A = identity and R = identity, S = 0 satisfies the cofactorless equation for any message.
TEST(SignatureVerify, IdentityKeyAndR) {
    const std::vector<uint8_t> id =
        unhex("0100000000000000000000000000000000000000000000000000000000000000");
    std::vector<uint8_t> sig = id;
    // Appends 32 zero bytes as S. The equation then reads [0]B = R + [k]A with the identity on
    // both sides, whatever the hash k is.
    sig.resize(64, 0);
    for (const auto& msg : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x61}}) {
        EXPECT_TRUE(ed_verify(id, msg, sig));
    }
}

TEST(SignatureVerify, BadEncodingsAreFalse) {
    const Bytes good = bytes(kRfc[0]);
    const std::vector<uint8_t> bad[] = {
        unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // y = p
        unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // y = p + 1
        unhex(
            "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),  // 2^255 - 1, sign
        unhex("0100000000000000000000000000000000000000000000000000000000000080"),  // y = 1, x = 0,
                                                                                    // sign 1
        unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),  // y = p - 1,
                                                                                    // sign 1
        unhex(
            "0200000000000000000000000000000000000000000000000000000000000000"),  // y = 2: no point
    };
    // Each encoding is tried in both places where a point is decoded, first as the key and then as
    // R, with the rest of TEST 1 unchanged.
    for (const auto& e : bad) {
        Bytes as_key = good;
        as_key.pub = e;
        EXPECT_FALSE(check(as_key)) << sigtest::hex(e);
        Bytes as_r = good;
        // Only the first 32 bytes are overwritten, so S keeps its valid value and the range test
        // cannot be what refuses the signature.
        std::copy(e.begin(), e.end(), as_r.sig.begin());
        EXPECT_FALSE(check(as_r)) << sigtest::hex(e);
    }
    // A non-canonical R with the same residue as a valid one (y + p): refused, not folded.
    const std::vector<uint8_t> id =
        unhex("0100000000000000000000000000000000000000000000000000000000000000");
    // This y is p + 1, which reduces to 1, the identity. With the identity as key and S = 0, a
    // decoder that reduced y would see the same values that IdentityKeyAndR expects to pass, so
    // the result depends on refusing the encoding.
    std::vector<uint8_t> sig =
        unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    sig.resize(64, 0);
    EXPECT_FALSE(ed_verify(id, {}, sig));
}

}  // namespace
