// Text at the Windows boundary: the system takes and gives UTF-16, the subsystems hold UTF-8.
// A lone surrogate, which a Windows name may hold, is kept as its three-byte form both ways, as
// the interpreter's file-system encoding ("surrogatepass") keeps it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Throws std::system_error (ERROR_NO_UNICODE_TRANSLATION) on bytes that are no such text.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

}  // namespace platform
