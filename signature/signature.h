// Ed25519 signature verification over byte strings and the SHA-256 digest of a file.
//
// Integers of the curve arithmetic cross this interface as 32-byte little-endian values
// (every coordinate and constant lies below 2^255); inside, they are fixed-width field elements.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace signature {

using Bytes32 = std::array<uint8_t, 32>;
using Bytes64 = std::array<uint8_t, 64>;

// A curve point in extended coordinates (X, Y, Z, T), each 0 <= c < p, little-endian.
struct Point {
    Bytes32 X{}, Y{}, Z{}, T{};
    bool operator==(const Point&) const = default;
};

// The curve constants, computed once, on first use, in the order the arithmetic defines them.
struct CurveConstants {
    Bytes32 P, L, D, I, By, Bx;
    Point B;
};
const CurveConstants& curve();

// The one failure of the arithmetic: a malformed or impossible point encoding.
struct BadPoint : std::invalid_argument {
    BadPoint() : std::invalid_argument("bad point") {}
};

Bytes32 xrec(const Bytes32& y, int sign);               // throws BadPoint
Point dec(std::span<const uint8_t> bs);                  // throws BadPoint
Bytes32 enc(const Point& pt);
Point add(const Point& a, const Point& b);
Point mul(std::span<const uint8_t> k_le, const Point& pt);  // k: any length, little-endian

// True exactly when sig is a valid (cofactorless) Ed25519 signature of msg under pub.
// Never throws: every failure is false.
bool ed_verify(std::span<const uint8_t> pub, std::span<const uint8_t> msg,
               std::span<const uint8_t> sig) noexcept;

// SHA-256 of the file at p as 64 lower-case hex digits, read in blocks of 1 MiB; opened as the
// interpreter's open() opens it, links followed. Throws platform::FileError when the file cannot
// be opened, read or closed, and platform::Interrupted when the interrupt check stops it.
std::string sha_file(const std::string& p);
// The same of a file that the caller opened by its own rules; p names it in errors.
std::string sha_file(platform::File f, const std::string& p);
// SHA-256 of bytes held in memory, in the same form.
std::string sha_bytes(std::span<const uint8_t> bytes);

}  // namespace signature
