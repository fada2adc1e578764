// The pack's text files as the interpreter's text files read them.
#pragma once

#include <cstddef>
#include <string>

namespace pack_store {

// open(path, encoding="ascii").read() of a regular file of at most limit bytes (see
// platform::read_whole): a byte above 0x7F is a decoding error (PackError, decode); line ends of
// any kind read as line feeds. Throws platform::FileError for the file access.
std::string read_ascii_text(const std::string& path, size_t limit);

}  // namespace pack_store
