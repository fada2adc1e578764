// The stand-in for the operating system's own interfaces (Linux here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The operating system's name as the interpreter's platform.system() reports it ("Linux").
std::string system_name();
// The user's home folder as the interpreter expands "~": $HOME when set, else the password entry.
std::string home_folder();

std::optional<std::string> get_variable(const char* name);
// Sets name to value in the process environment, or removes it when value is nullptr.
void set_process_variable(const char* name, const char* value);

// Text files written in text mode: every line feed becomes the platform's line end.
inline constexpr std::string_view line_end = "\n";
std::string with_line_ends(std::string_view text);

}  // namespace platform
