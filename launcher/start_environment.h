// The environment during the interpreter's start: five variables are set or removed for the start
// and given their start-time values back afterwards.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace launcher {

inline constexpr std::array<const char*, 5> start_variables = {
    "PATH", "PYTHONHOME", "PYTHONMALLOC", "PYTHONTRACEMALLOC", "PYTHONDEVMODE"};

// The start-time value of each of start_variables; an empty value counts as unset.
using RememberedEnvironment = std::array<std::optional<std::string>, start_variables.size()>;

// Remembers the five; PATH becomes "/", PYTHONHOME the executable folder, the others are removed.
RememberedEnvironment prepare_start_environment(const std::string& folder);

// Gives the five their start-time values in the process environment and in os.environ (removing
// the unset ones). Returns 0, or -1 with the interpreter's error set.
int restore_start_environment(const RememberedEnvironment& remembered);

}  // namespace launcher
