// UTF-8 as text crosses the platform layer and the pack store's text rules.
#pragma once

#include <string>

namespace platform {

// Appends one code point as UTF-8; a lone surrogate gets its 3-byte form, as the interpreter's
// "surrogatepass" writes it.
void append_utf8(std::string& out, char32_t c);

}  // namespace platform
