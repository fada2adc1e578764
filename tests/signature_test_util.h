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
#include "tests/test_digest.h"

namespace sigtest {

inline std::vector<uint8_t> unhex(std::string_view h) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex");
    };
    if (h.size() % 2) throw std::invalid_argument("odd hex");
    std::vector<uint8_t> out(h.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(nib(h[2 * i]) << 4 | nib(h[2 * i + 1]));
    return out;
}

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

template <class C>
std::string hex(const C& c) {
    return testdigest::to_hex(c.data(), c.size());
}

inline std::string be_hex(signature::Bytes32 b) {
    std::reverse(b.begin(), b.end());
    return hex(b);
}

}  // namespace sigtest
