// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs.
//
// A field element is kept weakly reduced between operations (limbs a little above 2^51 are
// allowed); only to_bytes brings it to the least non-negative residue. Every operation gives a
// value congruent to the exact integer result, so reducing at the end gives the exact residue.
#pragma once

#include <array>
#include <cstdint>

namespace signature::field {

using u128 = unsigned __int128;

struct Fe {
    uint64_t v[5];
};

constexpr uint64_t kMask = (uint64_t{1} << 51) - 1;

inline Fe fe(uint64_t small) { return Fe{{small, 0, 0, 0, 0}}; }

// All 256 bits are taken; bit 255 stands for 2^255, which is 19 mod p.
inline Fe from_bytes(const std::array<uint8_t, 32>& b) {
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = 0;
        for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | b[8 * i + j];
    }
    Fe r;
    r.v[0] = w[0] & kMask;
    r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask;
    r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask;
    r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask;
    r.v[4] = (w[3] >> 12) & kMask;
    r.v[0] += 19 * (w[3] >> 63);
    return r;
}

// Limbs below 2^51 each, so the value is below 2^255 < 2p.
inline void carry_full(Fe& a) {
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            a.v[i + 1] += a.v[i] >> 51;
            a.v[i] &= kMask;
        }
        a.v[0] += 19 * (a.v[4] >> 51);
        a.v[4] &= kMask;
    }
}

// The least non-negative residue, limbs below 2^51.
inline Fe canonical(Fe a) {
    carry_full(a);
    // a >= p exactly when a + 19 reaches 2^255.
    Fe t = a;
    t.v[0] += 19;
    for (int i = 0; i < 4; ++i) {
        t.v[i + 1] += t.v[i] >> 51;
        t.v[i] &= kMask;
    }
    if (t.v[4] >> 51) {
        t.v[4] &= kMask;
        return t;
    }
    return a;
}

inline std::array<uint8_t, 32> to_bytes(const Fe& x) {
    Fe a = canonical(x);
    uint64_t w[4] = {a.v[0] | (a.v[1] << 51), (a.v[1] >> 13) | (a.v[2] << 38),
                     (a.v[2] >> 26) | (a.v[3] << 25), (a.v[3] >> 39) | (a.v[4] << 12)};
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) out[8 * i + j] = uint8_t(w[i] >> (8 * j));
    return out;
}

inline bool is_zero(const Fe& a) {
    Fe c = canonical(a);
    return (c.v[0] | c.v[1] | c.v[2] | c.v[3] | c.v[4]) == 0;
}

inline bool is_odd(const Fe& a) { return canonical(a).v[0] & 1; }

// Inputs with limbs below 2^53; the result has limbs below 2^54.
inline Fe add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
    return r;
}

// a + 4p - b: b's limbs must stay below 4 * (2^51 - 19); the result has limbs below 2^54.
inline Fe sub(const Fe& a, const Fe& b) {
    constexpr uint64_t four_p0 = 4 * (kMask - 18), four_pi = 4 * kMask;
    Fe r;
    r.v[0] = a.v[0] + four_p0 - b.v[0];
    for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + four_pi - b.v[i];
    return r;
}

// Product columns reduced to limbs just above 2^51 (limb 1 may carry one extra bit).
inline Fe carry_wide(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
    Fe r;
    c1 += uint64_t(c0 >> 51);
    r.v[0] = uint64_t(c0) & kMask;
    c2 += uint64_t(c1 >> 51);
    r.v[1] = uint64_t(c1) & kMask;
    c3 += uint64_t(c2 >> 51);
    r.v[2] = uint64_t(c2) & kMask;
    c4 += uint64_t(c3 >> 51);
    r.v[3] = uint64_t(c3) & kMask;
    uint64_t top = uint64_t(c4 >> 51);
    r.v[4] = uint64_t(c4) & kMask;
    r.v[0] += top * 19;
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= kMask;
    return r;
}

// Inputs with limbs below 2^54 (the column sums stay below 2^115).
inline Fe mul(const Fe& a, const Fe& b) {
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
    const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
    u128 c0 =
        u128(a0) * b0 + u128(a1) * b4_19 + u128(a2) * b3_19 + u128(a3) * b2_19 + u128(a4) * b1_19;
    u128 c1 =
        u128(a0) * b1 + u128(a1) * b0 + u128(a2) * b4_19 + u128(a3) * b3_19 + u128(a4) * b2_19;
    u128 c2 = u128(a0) * b2 + u128(a1) * b1 + u128(a2) * b0 + u128(a3) * b4_19 + u128(a4) * b3_19;
    u128 c3 = u128(a0) * b3 + u128(a1) * b2 + u128(a2) * b1 + u128(a3) * b0 + u128(a4) * b4_19;
    u128 c4 = u128(a0) * b4 + u128(a1) * b3 + u128(a2) * b2 + u128(a3) * b1 + u128(a4) * b0;
    return carry_wide(c0, c1, c2, c3, c4);
}

inline Fe sq(const Fe& a) {
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2;
    const uint64_t a3_19 = 19 * a3, a4_19 = 19 * a4;
    u128 c0 = u128(a0) * a0 + u128(d1) * a4_19 + u128(d2) * a3_19;
    u128 c1 = u128(d0) * a1 + u128(d2) * a4_19 + u128(a3) * a3_19;
    u128 c2 = u128(d0) * a2 + u128(a1) * a1 + u128(2 * a3) * a4_19;
    u128 c3 = u128(d0) * a3 + u128(d1) * a2 + u128(a4) * a4_19;
    u128 c4 = u128(d0) * a4 + u128(d1) * a3 + u128(a2) * a2;
    return carry_wide(c0, c1, c2, c3, c4);
}

inline Fe sq_n(Fe a, int n) {
    for (int i = 0; i < n; ++i) a = sq(a);
    return a;
}

// b^e by square-and-multiply from the top bit; e is 32 bytes, little-endian.
inline Fe pow(const Fe& b, const std::array<uint8_t, 32>& e) {
    Fe r = fe(1);
    for (int bit = 255; bit >= 0; --bit) {
        r = sq(r);
        if ((e[bit / 8] >> (bit % 8)) & 1) r = mul(r, b);
    }
    return r;
}

// z^(2^250 - 1), with z^11 on the side: the common prefix of the two chains below.
inline Fe pow_2_250_1(const Fe& z, Fe& z11) {
    Fe z2 = sq(z);
    Fe z9 = mul(sq_n(z2, 2), z);
    z11 = mul(z9, z2);
    Fe z_5 = mul(sq(z11), z9);                // 2^5 - 1
    Fe z_10 = mul(sq_n(z_5, 5), z_5);         // 2^10 - 1
    Fe z_20 = mul(sq_n(z_10, 10), z_10);      // 2^20 - 1
    Fe z_40 = mul(sq_n(z_20, 20), z_20);      // 2^40 - 1
    Fe z_50 = mul(sq_n(z_40, 10), z_10);      // 2^50 - 1
    Fe z_100 = mul(sq_n(z_50, 50), z_50);     // 2^100 - 1
    Fe z_200 = mul(sq_n(z_100, 100), z_100);  // 2^200 - 1
    return mul(sq_n(z_200, 50), z_50);        // 2^250 - 1
}

// z^(p-2) = z^(2^255 - 21): the inverse of z, and 0 for z = 0.
inline Fe invert(const Fe& z) {
    Fe z11;
    Fe t = pow_2_250_1(z, z11);
    return mul(sq_n(t, 5), z11);
}

// z^((p+3)/8) = z^(2^252 - 2).
inline Fe pow_p38(const Fe& z) {
    Fe z11;
    Fe t = pow_2_250_1(z, z11);
    return mul(sq_n(t, 2), sq(z));
}

}  // namespace signature::field
