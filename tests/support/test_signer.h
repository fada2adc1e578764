// Ed25519 signing for test fixtures where no signing library can be linked (the Windows build):
// RFC 8032's key derivation and signature over the project's own curve arithmetic and the
// platform's SHA-512. Keys are made when a test runs and never stored. On Linux a test proves its
// keys and signatures equal OpenSSL's for the same seed.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>

#include "platform/digest.h"
#include "signature/curve.h"

namespace testsign {

using Bytes32 = std::array<uint8_t, 32>;
using Bytes64 = std::array<uint8_t, 64>;

// Little-endian integers of 16 32-bit words, enough for a product of two 256-bit numbers.
using Wide = std::array<uint64_t, 16>;

inline Wide from_le(std::span<const uint8_t> bytes) {
    Wide w{};
    for (size_t i = 0; i < bytes.size(); ++i) w[i / 4] |= uint64_t(bytes[i]) << (8 * (i % 4));
    return w;
}

inline bool at_least(const Wide& a, const Wide& b) {
    for (int i = 15; i >= 0; --i)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

inline void subtract(Wide& a, const Wide& b) {
    int64_t borrow = 0;
    for (int i = 0; i < 16; ++i) {
        int64_t d = int64_t(a[i]) - int64_t(b[i]) - borrow;
        borrow = d < 0;
        a[i] = uint64_t(d + (borrow << 32));
    }
}

// x mod L by shifting x in bit by bit from the top, keeping the remainder below L.
inline Bytes32 mod_l(const Wide& x) {
    const Wide l = from_le(signature::curve().L);
    Wide r{};
    for (int bit = 511; bit >= 0; --bit) {
        for (int i = 15; i > 0; --i) r[i] = ((r[i] << 1) | (r[i - 1] >> 31)) & 0xFFFFFFFF;
        r[0] = ((r[0] << 1) | ((x[bit / 32] >> (bit % 32)) & 1)) & 0xFFFFFFFF;
        if (at_least(r, l)) subtract(r, l);
    }
    Bytes32 out{};
    for (int i = 0; i < 32; ++i) out[i] = uint8_t(r[i / 4] >> (8 * (i % 4)));
    return out;
}

// r + k * a, each below 2^256, as a Wide.
inline Wide multiply_add(const Bytes32& r, const Bytes32& k, const Bytes32& a) {
    const Wide kw = from_le(k), aw = from_le(a);
    Wide out = from_le(r);
    for (int i = 0; i < 8; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 8 || carry; ++j) {
            uint64_t cur = out[i + j] + (j < 8 ? kw[i] * aw[j] : 0) + carry;
            out[i + j] = cur & 0xFFFFFFFF;
            carry = cur >> 32;
        }
    }
    return out;
}

inline Bytes64 sha512(std::initializer_list<std::span<const uint8_t>> parts) {
    platform::Sha512 h;
    for (auto p : parts) h.update(p);
    return h.finish();
}

class Signer {
  public:
    explicit Signer(const Bytes32& seed) {
        const Bytes64 h = sha512({seed});
        std::copy(h.begin(), h.begin() + 32, scalar_.begin());
        scalar_[0] &= 248;
        scalar_[31] &= 127;
        scalar_[31] |= 64;
        std::copy(h.begin() + 32, h.end(), prefix_.begin());
        public_ = signature::enc(signature::mul(scalar_, signature::curve().B));
    }
    // A key made from fresh random bytes.
    static Signer fresh() {
        std::random_device random;
        Bytes32 seed;
        for (uint8_t& b : seed) b = static_cast<uint8_t>(random());
        return Signer(seed);
    }

    const Bytes32& public_key() const { return public_; }

    Bytes64 sign(std::string_view message) const {
        std::span<const uint8_t> m(reinterpret_cast<const uint8_t*>(message.data()),
                                   message.size());
        const Bytes64 nonce = sha512({prefix_, m});
        const Bytes32 r = mod_l(from_le(nonce));
        const Bytes32 big_r = signature::enc(signature::mul(r, signature::curve().B));
        const Bytes32 k = mod_l(from_le(sha512({big_r, public_, m})));
        const Bytes32 s = mod_l(multiply_add(r, k, scalar_));
        Bytes64 sig;
        std::copy(big_r.begin(), big_r.end(), sig.begin());
        std::copy(s.begin(), s.end(), sig.begin() + 32);
        return sig;
    }

  private:
    Bytes32 scalar_{}, public_{};
    std::array<uint8_t, 32> prefix_{};
};

}  // namespace testsign
