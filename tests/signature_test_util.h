// Small helpers shared by the signature tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "signature/curve.h"
#include "tests/support/hex.h"

namespace sigtest {

using support::hex;
using support::unhex;

inline signature::Bytes32 b32(std::string_view h) {
    auto v = unhex(h);
    if (v.size() != 32) throw std::invalid_argument("not 32 bytes");
    signature::Bytes32 r;
    std::copy(v.begin(), v.end(), r.begin());
    return r;
}

// A value written most significant digit first, as 32 little-endian bytes.
inline signature::Bytes32 from_be_hex(std::string_view h) {
    auto r = b32(h);
    std::reverse(r.begin(), r.end());
    return r;
}

inline std::string be_hex(signature::Bytes32 b) {
    std::reverse(b.begin(), b.end());
    return hex(b);
}

}  // namespace sigtest
