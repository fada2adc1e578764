/*
 * Converts between bytes and hexadecimal text and digests data with SHA-256. Encoding and the
 * digest end in one loop over a pointer and a count; decoding goes through from_hex, whose digit
 * helper throws on a bad character.
 */
#include "tests/support/hex.h"

#ifdef _WIN32
#include "platform/digest.h"
#else
#include <openssl/evp.h>
#endif

#include <stdexcept>

namespace support {
namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex");
}

}  // namespace

std::string to_hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string from_hex(std::string_view hex) {
    std::string out;
    // Written as k + 1 < size because size - 1 would wrap round for empty text. For "4f" the
    // digits 4 and 15 give 4 << 4 | 15 = 79.
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        out += static_cast<char>(digit(hex[k]) << 4 | digit(hex[k + 1]));
    return out;
}

std::vector<uint8_t> unhex(std::string_view hex) {
    // Tested first, because from_hex would drop the last digit without a word.
    if (hex.size() % 2) throw std::invalid_argument("odd hex");
    std::string bytes = from_hex(hex);
    // Where char is signed, the byte ff is held as -1 and becomes 255 again here.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string sha256_hex(std::string_view data) {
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

}  // namespace support
