// Hexadecimal text and SHA-256 digests of fixtures, computed independently of the code tested: by
// OpenSSL on Linux, by the system's SHA-256 through the platform layer on Windows, where no
// OpenSSL links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Lower-case hexadecimal digits, two for each byte.
std::string to_hex(const unsigned char* p, size_t n);
std::string to_hex(std::string_view bytes);
template <class Bytes>
std::string hex(const Bytes& b) {
    return to_hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

// The bytes of hexadecimal text in either case, two digits each; a final odd digit is dropped.
// Throws std::invalid_argument for a character that is no hexadecimal digit.
std::string from_hex(std::string_view hex);
// The same as a byte vector, for text that must hold whole bytes: an odd count of digits throws.
std::vector<uint8_t> unhex(std::string_view hex);

// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace support
