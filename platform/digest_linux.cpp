// The digests through libcrypto's own SHA-256 and SHA-512 block functions, not EVP: the first EVP
// use builds libcrypto's provider and name tables, a millisecond of every start of the executable,
// while these run the same block code with no set-up. They are deprecated in OpenSSL 3 but kept in
// all of 3.x.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <stdexcept>

#include "platform/digest.h"

namespace platform {

struct Sha256::State {
    SHA256_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (SHA256_Init(&state_->ctx) != 1) throw std::runtime_error("SHA-256 unavailable");
}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const uint8_t> bytes) {
    if (SHA256_Update(&state_->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> out;
    if (SHA256_Final(out.data(), &state_->ctx) != 1) throw std::runtime_error("SHA-256 failed");
    return out;
}

struct Sha512::State {
    SHA512_CTX ctx;
};

Sha512::Sha512() : state_(std::make_unique<State>()) {
    if (SHA512_Init(&state_->ctx) != 1) throw std::runtime_error("SHA-512 unavailable");
}
Sha512::~Sha512() = default;

void Sha512::update(std::span<const uint8_t> bytes) {
    if (SHA512_Update(&state_->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-512 failed");
}

std::array<uint8_t, 64> Sha512::finish() {
    std::array<uint8_t, 64> out;
    if (SHA512_Final(out.data(), &state_->ctx) != 1) throw std::runtime_error("SHA-512 failed");
    return out;
}

}  // namespace platform
