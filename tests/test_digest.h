// Hex text and SHA-256 digests for fixtures, computed by OpenSSL independently of the code tested
// (on Windows, where no OpenSSL links, by the system's SHA-256 through the platform layer).
#pragma once

#ifdef _WIN32
#include "platform/digest.h"
#else
#include <openssl/evp.h>
#endif

#include <cstddef>
#include <string>
#include <string_view>

namespace testdigest {

inline std::string to_hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string to_hex(std::string_view bytes) {
    return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The bytes of hexadecimal text, two digits each; a final odd digit is dropped.
inline std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
    return out;
}

inline std::string sha256_hex(std::string_view data) {
#ifdef _WIN32
    platform::Sha256 h;
    h.update({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    const auto md = h.finish();
    return to_hex(md.data(), md.size());
#else
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return to_hex(md, len);
#endif
}

}  // namespace testdigest
