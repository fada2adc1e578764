// The tests' own Ed25519 signer (tests/support/test_signer.h), which signs the fixture packs where
// no signing library can be linked: RFC 8032's vectors, signatures that ed_verify accepts, and on
// Linux the same keys and signatures as OpenSSL's for random seeds.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "tests/signature_test_util.h"
#include "tests/support/test_signer.h"

namespace {

// Checks testsign::Signer in three ways: against fixed vectors, by passing its signatures to
// signature::ed_verify, and, except on Windows, byte for byte against OpenSSL. Ed25519 signing is
// deterministic, so one seed and message have one right signature, which is why two of the tests
// can compare hex text instead of only verifying. The helpers turn the vectors' hex into what the
// signer takes, a 32-byte seed and a std::string message. The tests share no state, since each
// round builds its own signer.
testsign::Bytes32 seed_of(const std::string& hex) {
    testsign::Bytes32 seed{};
    std::vector<uint8_t> bytes = sigtest::unhex(hex);
    // The length copied is that of the decoded hex, so the hex may hold at most 64 digits; fewer
    // would leave zeros at the end of the seed.
    std::copy(bytes.begin(), bytes.end(), seed.begin());
    return seed;
}

std::string bytes_of(const std::string& hex) {
    // Building the string from an iterator pair keeps zero bytes, and empty hex gives an empty
    // message; "af82" becomes the two chars 0xaf and 0x82.
    std::vector<uint8_t> bytes = sigtest::unhex(hex);
    return std::string(bytes.begin(), bytes.end());
}

TEST(TestSigner, Rfc8032Vectors) {
    const struct {
        const char *seed, *pub, *message, *sig;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
         "cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d"
         "0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7609"
         "84dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        testsign::Signer s(seed_of(c.seed));
        // The comparison is of text, so both sides need the same letter case; the vectors are
        // written in lower case.
        EXPECT_EQ(support::to_hex(s.public_key().data(), 32), c.pub);
        testsign::Bytes64 sig = s.sign(bytes_of(c.message));
        EXPECT_EQ(support::to_hex(sig.data(), 64), c.sig) << c.message;
    }
}

TEST(TestSigner, FreshKeysSignWhatTheCheckAccepts) {
    for (int i = 0; i < 8; ++i) {
        testsign::Signer s = testsign::Signer::fresh();
        // The loop index makes the eight messages differ: the round with i = 3 signs a text that
        // ends in "1.3" and the closing quote and brace.
        const std::string message = "vorlex-pack-v1\n{\"v\": \"1." + std::to_string(i) + "\"}";
        testsign::Bytes64 sig = s.sign(message);
        // The span only views the string, so message has to stay alive and unchanged through both
        // checks.
        std::span<const uint8_t> m(reinterpret_cast<const uint8_t*>(message.data()),
                                   message.size());
        EXPECT_TRUE(signature::ed_verify(s.public_key(), m, sig));
        // Byte 40 is byte 8 of S, the second half of the signature. Flipping its lowest bit moves
        // S by 2^64 while R, key and message stay, so the equation can no longer hold.
        sig[40] ^= 1;
        EXPECT_FALSE(signature::ed_verify(s.public_key(), m, sig));
    }
}

#ifndef _WIN32
TEST(TestSigner, SameAsOpenSslForRandomSeeds) {
    std::random_device random;
    for (int i = 0; i < 16; ++i) {
        testsign::Bytes32 seed;
        for (uint8_t& b : seed) b = static_cast<uint8_t>(random());
        // The lengths run from 0 to 555 bytes in steps of 37, so the empty message and ones longer
        // than a 128-byte SHA-512 block are both covered; the last is 555 times 'p'.
        std::string message(static_cast<size_t>(i) * 37, static_cast<char>('a' + i));
        EVP_PKEY* key =
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
        ASSERT_TRUE(key);
        uint8_t pub[32], sig[64];
        // OpenSSL reads these as the room in each buffer and writes back the length it used, so
        // they must be set before the calls.
        size_t pub_len = sizeof pub, sig_len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing, and the message
        // goes in whole through the one-shot EVP_DigestSign.
        ASSERT_TRUE(EVP_PKEY_get_raw_public_key(key, pub, &pub_len) > 0 &&
                    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) > 0 &&
                    EVP_DigestSign(ctx, sig, &sig_len,
                                   reinterpret_cast<const uint8_t*>(message.data()),
                                   message.size()) > 0);
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        testsign::Signer s(seed);
        EXPECT_EQ(support::to_hex(s.public_key().data(), 32), support::to_hex(pub, 32));
        testsign::Bytes64 mine = s.sign(message);
        EXPECT_EQ(support::to_hex(mine.data(), 64), support::to_hex(sig, 64));
    }
}
#endif

}  // namespace
