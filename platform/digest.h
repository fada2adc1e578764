// SHA-256 and SHA-512 of the system's own implementation, fed in pieces: libcrypto's block
// functions on Linux, CNG (BCrypt) on Windows. Nothing here is hand-written.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class Sha256 {
  public:
    Sha256();  // throws std::runtime_error when the system offers no SHA-256
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const uint8_t> bytes);  // throws std::runtime_error
    std::array<uint8_t, 32> finish();             // once; throws std::runtime_error

  private:
    struct State;
    std::unique_ptr<State> state_;
};

class Sha512 {
  public:
    Sha512();  // throws std::runtime_error when the system offers no SHA-512
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    void update(std::span<const uint8_t> bytes);  // throws std::runtime_error
    std::array<uint8_t, 64> finish();             // once; throws std::runtime_error

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
