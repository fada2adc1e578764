// The digests through the system's CNG: one algorithm provider per digest for the process, one
// hash object per digest computed.
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "platform/digest.h"

namespace platform {
namespace {

bool ok(NTSTATUS status) { return status >= 0; }

// The provider of the algorithm, opened at first use and kept; null when the system has none.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) return nullptr;
    return h;
}

BCRYPT_HASH_HANDLE start(BCRYPT_ALG_HANDLE alg, const char* name) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!alg || !ok(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error(std::string(name) + " unavailable");
    return hash;
}

// CNG takes at most 4 GiB minus one byte per call.
void feed(BCRYPT_HASH_HANDLE hash, std::span<const uint8_t> bytes, const char* name) {
    while (!bytes.empty()) {
        ULONG n = bytes.size() > 0x80000000u ? 0x80000000u : static_cast<ULONG>(bytes.size());
        if (!ok(BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), n, 0)))
            throw std::runtime_error(std::string(name) + " failed");
        bytes = bytes.subspan(n);
    }
}

template <size_t N>
std::array<uint8_t, N> finish_hash(BCRYPT_HASH_HANDLE hash, const char* name) {
    std::array<uint8_t, N> out;
    if (!ok(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(N), 0)))
        throw std::runtime_error(std::string(name) + " failed");
    return out;
}

// One hash object of CNG, destroyed with its owner.
struct HashObject {
    BCRYPT_HASH_HANDLE hash;
    explicit HashObject(BCRYPT_HASH_HANDLE h) : hash(h) {}
    HashObject(const HashObject&) = delete;
    HashObject& operator=(const HashObject&) = delete;
    ~HashObject() { BCryptDestroyHash(hash); }
};

constexpr const char* sha256_name = "SHA-256";
constexpr const char* sha512_name = "SHA-512";

}  // namespace

struct Sha256::State : HashObject {
    using HashObject::HashObject;
};

Sha256::Sha256() {
    static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA256_ALGORITHM);
    state_ = std::make_unique<State>(start(alg, sha256_name));
}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const uint8_t> bytes) { feed(state_->hash, bytes, sha256_name); }

std::array<uint8_t, 32> Sha256::finish() { return finish_hash<32>(state_->hash, sha256_name); }

struct Sha512::State : HashObject {
    using HashObject::HashObject;
};

Sha512::Sha512() {
    static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA512_ALGORITHM);
    state_ = std::make_unique<State>(start(alg, sha512_name));
}
Sha512::~Sha512() = default;

void Sha512::update(std::span<const uint8_t> bytes) { feed(state_->hash, bytes, sha512_name); }

std::array<uint8_t, 64> Sha512::finish() { return finish_hash<64>(state_->hash, sha512_name); }

}  // namespace platform
