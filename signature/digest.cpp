// SHA-256 of a file, read in blocks of 1 MiB.
#include <string>

#include "platform/digest.h"
#include "platform/files.h"
#include "signature/signature.h"

namespace signature {
namespace {

constexpr size_t kBlock = 1'048'576;

std::string hex(std::span<const uint8_t> d) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * d.size(), '0');
    for (size_t i = 0; i < d.size(); ++i) {
        s[2 * i] = digits[d[i] >> 4];
        s[2 * i + 1] = digits[d[i] & 15];
    }
    return s;
}

}  // namespace

std::string sha_file(const std::string& p) { return sha_file(platform::open_file(p), p); }

// Every block that holds a byte is hashed in the order read, until a read returns none; one block
// is held at a time, the thread's own, reused between calls (a fresh 1 MiB block would be faulted
// in page by page at every call, which costs as much as hashing a small file). Between two blocks
// the interrupt check may stop a long digest. The file is closed on every path; an error of a read
// or the close names p.
std::string sha_file(platform::File f, const std::string& p) {
    platform::Sha256 h;
    std::span<uint8_t> block = platform::thread_block(kBlock);
    try {
        while (size_t n = platform::read_some(f, block)) {
            h.update(block.first(n));
            platform::check_interrupt();
        }
    } catch (const platform::FileError& e) {
        throw platform::FileError(e.code().value(), p);
    }
    f.close(p);
    return hex(h.finish());
}

std::string sha_bytes(std::span<const uint8_t> bytes) {
    platform::Sha256 h;
    h.update(bytes);
    return hex(h.finish());
}

}  // namespace signature
