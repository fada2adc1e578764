// Ed25519 signature check (plain Ed25519, cofactorless equation), with the system's SHA-512 for
// the challenge hash. Variable time: the key, the signature and the message are all public, and
// no secret enters the check.
#include <algorithm>

#include "platform/digest.h"
#include "signature/curve_fe.h"
#include "signature/signature.h"

namespace signature {
namespace {

using Words = std::array<uint64_t, 4>;

Words words(const Bytes32& b) {
    Words w{};
    for (int i = 0; i < 4; ++i)
        for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | b[8 * i + j];
    return w;
}

bool less(const Words& a, const Words& b) {
    for (int i = 3; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

void sub_in_place(Words& a, const Words& b) {
    unsigned borrow = 0;
    for (int i = 0; i < 4; ++i) {
        uint64_t d = a[i] - b[i] - borrow;
        borrow = (a[i] < b[i]) || (a[i] - b[i] < borrow);
        a[i] = d;
    }
}

// The 64 bytes read as a little-endian integer, mod L, by binary long division: the top 252
// bits are already below L; each further bit doubles the remainder and brings it under L again.
Bytes32 reduce_mod_l(const uint8_t* h, const Bytes32& l_bytes) {
    const Words l = words(l_bytes);
    auto bit = [h](int i) -> uint64_t { return (h[i / 8] >> (i % 8)) & 1; };
    Words r{};
    for (int i = 511; i >= 260; --i) {
        int pos = i - 260;
        r[pos / 64] |= bit(i) << (pos % 64);
    }
    for (int i = 259; i >= 0; --i) {
        for (int w = 3; w > 0; --w) r[w] = (r[w] << 1) | (r[w - 1] >> 63);
        r[0] = (r[0] << 1) | bit(i);
        if (!less(r, l)) sub_in_place(r, l);
    }
    Bytes32 out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) out[8 * i + j] = uint8_t(r[i] >> (8 * j));
    return out;
}

// SHA-512 of R || A || M; throws when the system cannot make it.
std::array<uint8_t, 64> challenge_hash(std::span<const uint8_t> r, std::span<const uint8_t> a,
                                       std::span<const uint8_t> m) {
    platform::Sha512 h;
    h.update(r);
    h.update(a);
    h.update(m);
    return h.finish();
}

// True for a key of 32 bytes and a signature of 64 with S below L when enc([S]B) == enc(R + [k]A)
// for k = SHA-512(R || A || M) mod L, R and A hashed as the bytes received. No small-order test
// and no factor 8: the equation alone decides. A key or R that does not decode throws BadPoint.
bool verify(std::span<const uint8_t> pub, std::span<const uint8_t> msg,
            std::span<const uint8_t> sig) {
    if (pub.size() != 32) return false;
    if (sig.size() != 64) return false;
    const CurveConstants& c = curve();
    const curve_fe::FeConstants& fc = curve_fe::constants();
    curve_fe::FePoint a = curve_fe::dec(pub);
    curve_fe::FePoint r = curve_fe::dec(sig.first(32));
    Bytes32 s;
    std::copy(sig.begin() + 32, sig.end(), s.begin());
    if (!less(words(s), words(c.L))) return false;
    Bytes32 k = reduce_mod_l(challenge_hash(sig.first(32), pub, msg).data(), c.L);
    Bytes32 left = curve_fe::enc(curve_fe::mul(s, fc.B));
    curve_fe::FePoint ka = curve_fe::mul(k, a);
    Bytes32 right = curve_fe::enc(curve_fe::add(r, ka));
    return left == right;
}

}  // namespace

bool ed_verify(std::span<const uint8_t> pub, std::span<const uint8_t> msg,
               std::span<const uint8_t> sig) noexcept {
    try {
        return verify(pub, msg, sig);
    } catch (...) {
        return false;
    }
}

}  // namespace signature
