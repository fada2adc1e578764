// Ed25519 signature verification over byte strings and the SHA-256 digest of a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"

namespace signature {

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
