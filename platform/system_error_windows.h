// Windows errors as the interpreter reports them: the C library's errno value that its run-time
// gives a system error, and the system's own text of it.
#pragma once

#include <string>

namespace platform {

int errno_of(unsigned long error);
// FormatMessage's text without its final dots and white space, as the interpreter shows it.
std::string message_of(unsigned long error);

}  // namespace platform
