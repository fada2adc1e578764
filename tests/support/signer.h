// Ed25519 key pairs that sign the tests' fixture packs: made when a test runs and never stored,
// or read from the private key that the build made for its test installation. OpenSSL signs on
// Linux; the Windows build, where no signing library links, signs with the tests' own signer
// (test_signer.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace support {

class KeyPair {
  public:
    // A key pair made for this run only.
    KeyPair();
#ifndef _WIN32
    // The private key in the PEM file at path. Throws std::runtime_error when it cannot be read.
    static KeyPair from_pem(const std::string& path);
#endif
    ~KeyPair();
    KeyPair(KeyPair&&) noexcept;
    KeyPair& operator=(KeyPair&&) noexcept;

    // The 32-byte public key as 64 lower-case hexadecimal digits.
    std::string pub_hex() const;
    // The 64-byte signature of msg as 128 lower-case hexadecimal digits.
    std::string sign_hex(std::string_view msg) const;

  private:
    struct Key;
    explicit KeyPair(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

}  // namespace support
