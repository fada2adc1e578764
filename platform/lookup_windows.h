// Functions of system libraries looked up by name, for the calls that not every system offers.
#pragma once

#include <windows.h>

namespace platform {

// The function called name in module, as the type F; nullptr when either is missing.
template <class F>
F system_function(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace platform
