// The texts of the errors that the launcher raises itself, as their traces show them. No
// interpreter header here, so that the tests of the installed executable can read them too.
#pragma once

namespace launcher::reason {

// The self-restart found neither the first command-line word nor the interpreter's executable
// path to be an executable file (RuntimeError).
inline constexpr const char* cannot_restart = "다시 켜지 못함";
// A start of one of the service processes that the installation does not carry (ImportError).
inline constexpr const char* no_startup_module = "startup module is not included";

}  // namespace launcher::reason
