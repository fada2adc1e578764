// Edwards25519 arithmetic on plain values: the curve constants, x recovery, point decoding and
// encoding, addition and scalar multiplication. ed_verify rests on it; besides, only the
// launcher's operations of the same names and the tests use it.
//
// Integers cross this interface as 32-byte little-endian values (every coordinate and constant
// lies below 2^255); inside, they are fixed-width field elements. Nothing here runs in constant
// time, and nothing needs to: the system verifies public signatures of public data and holds no
// secret.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace signature {

using Bytes32 = std::array<uint8_t, 32>;

// A curve point in extended coordinates (X, Y, Z, T), each 0 <= c < p, little-endian.
struct Point {
    Bytes32 X{}, Y{}, Z{}, T{};
    bool operator==(const Point&) const = default;
};

// The curve constants, computed once, on first use, each from those before it.
struct CurveConstants {
    Bytes32 P, L, D, I, By, Bx;
    Point B;
};
const CurveConstants& curve();

// The one failure of the arithmetic: a malformed or impossible point encoding.
struct BadPoint : std::invalid_argument {
    BadPoint() : std::invalid_argument("bad point") {}
};

Bytes32 xrec(const Bytes32& y, int sign);  // throws BadPoint
Point dec(std::span<const uint8_t> bs);    // throws BadPoint
Bytes32 enc(const Point& pt);
Point add(const Point& a, const Point& b);
Point mul(std::span<const uint8_t> k_le, const Point& pt);  // k: any length, little-endian

}  // namespace signature
