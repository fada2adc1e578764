/*
 * Asks uname, the environment and the password database about the system and its user; failed
 * lookups come back as an empty string or nullopt.
 */
#include "platform/platform.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string system_name() {
    utsname u{};
    if (uname(&u) != 0) return "";
    return u.sysname;
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME")) return home;
    // Consulted only when HOME is unset; an empty HOME is returned as it stands.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

std::optional<std::string> get_variable(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

void set_process_variable(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

}  // namespace platform
