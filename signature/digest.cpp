// SHA-256 of a file, read in blocks of 1 MiB through the POSIX file interface.
//
// OpenSSL's SHA-256 functions themselves, not EVP: the first EVP use builds libcrypto's provider
// and name tables, which costs a millisecond of every start of the executable, while these run the
// same block code with no set-up at all. They are deprecated in OpenSSL 3 but kept in all of 3.x.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <sys/mman.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>

#include "signature/signature.h"

namespace signature {
namespace {

constexpr size_t kBlock = 1'048'576;

[[noreturn]] void fail(const std::string& p) {
    throw std::system_error(errno, std::generic_category(), p);
}

// Closes the descriptor on every path that leaves without the explicit, checked close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // An interrupted close has still released the descriptor (Linux), so it counts as closed.
    int close_checked() {
        int r = ::close(fd);
        fd = -1;
        return (r == 0 || errno == EINTR) ? 0 : -1;
    }
};

// Aligned to a huge page and advised as one: the kernel's copy from the page cache then touches one
// translation entry instead of 256.
uint8_t* huge_aligned_block() {
    constexpr size_t kHuge = 2 * 1'048'576;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(kHuge, kHuge));
    if (p) ::madvise(p, kHuge, MADV_HUGEPAGE);
    return p;
}

// One block per thread, kept between calls: a fresh 1 MiB block would be faulted in
// page by page at every call, which costs as much as hashing a small file.
uint8_t* block() {
    struct Block {
        uint8_t* p = huge_aligned_block();
        ~Block() { std::free(p); }
    };
    thread_local Block b;
    if (!b.p) throw std::bad_alloc();
    return b.p;
}

ssize_t read_block(int fd, uint8_t* buf) {
    for (;;) {
        ssize_t n = ::read(fd, buf, kBlock);
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::string hex(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[d[i] >> 4];
        s[2 * i + 1] = digits[d[i] & 15];
    }
    return s;
}

}  // namespace

// 1. start SHA-256; 2. open p; 3. read blocks of at most 1 MiB, hashing each non-empty one,
// until a read returns no bytes; 4. close; 5. the digest as lower-case hex.
std::string sha_file(const std::string& p) {
    SHA256_CTX ctx;
    if (SHA256_Init(&ctx) != 1) throw std::runtime_error("SHA-256 unavailable");
    Fd f;
    f.fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) fail(p);
    uint8_t* buf = block();
    for (;;) {
        ssize_t n = read_block(f.fd, buf);
        if (n < 0) fail(p);
        if (n == 0) break;
        if (SHA256_Update(&ctx, buf, size_t(n)) != 1) throw std::runtime_error("SHA-256 failed");
    }
    if (f.close_checked() != 0) fail(p);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    if (SHA256_Final(digest, &ctx) != 1) throw std::runtime_error("SHA-256 failed");
    return hex(digest, sizeof digest);
}

}  // namespace signature
