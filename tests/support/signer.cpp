/*
 * Makes or loads an Ed25519 key pair and gives its public key and signatures as hexadecimal text.
 * Each platform defines its own Key, and the public methods reach the key material through that
 * one pointer. A moved-from object holds no Key, so neither pub_hex nor sign_hex may be called on
 * it.
 */
#include "tests/support/signer.h"

#ifdef _WIN32
#include "tests/support/test_signer.h"
#else
#include <openssl/evp.h>
#include <openssl/pem.h>
#endif

#include <cstdio>
#include <stdexcept>

#include "tests/support/hex.h"

namespace support {

#ifdef _WIN32

struct KeyPair::Key {
    testsign::Signer signer = testsign::Signer::fresh();
};

KeyPair::KeyPair() : key_(std::make_unique<Key>()) {}

std::string KeyPair::pub_hex() const { return to_hex(key_->signer.public_key().data(), 32); }

std::string KeyPair::sign_hex(std::string_view msg) const {
    return to_hex(key_->signer.sign(msg).data(), 64);
}

#else

struct KeyPair::Key {
    EVP_PKEY* pkey = nullptr;
    // Accepts null, which pkey still is when generation or reading has failed.
    ~Key() { EVP_PKEY_free(pkey); }
};

KeyPair::KeyPair() : key_(std::make_unique<Key>()) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // Compared with > 0 because OpenSSL reports failure as zero or as a negative number.
    bool made = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_keygen(ctx, &key_->pkey) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!made) throw std::runtime_error("keygen");
}

KeyPair KeyPair::from_pem(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) throw std::runtime_error("no test key at " + path);
    auto key = std::make_unique<Key>();
    key->pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key->pkey) throw std::runtime_error("unreadable test key");
    return KeyPair(std::move(key));
}

std::string KeyPair::pub_hex() const {
    unsigned char pub[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_->pkey, pub, &len);
    return to_hex(pub, len);
}

std::string KeyPair::sign_hex(std::string_view msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // No digest is named, because Ed25519 does its own hashing and takes the message in one call.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) > 0 &&
              EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()),
                             msg.size()) > 0;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return to_hex(sig, len);
}

#endif

KeyPair::KeyPair(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Defaulted here, where Key is complete, because unique_ptr needs the whole type to delete it.
KeyPair::~KeyPair() = default;
KeyPair::KeyPair(KeyPair&&) noexcept = default;
KeyPair& KeyPair::operator=(KeyPair&&) noexcept = default;

}  // namespace support
