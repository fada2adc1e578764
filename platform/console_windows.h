// The console-mode step over the two system calls it makes, so that its fall-back can be shown
// with a console that refuses virtual-terminal processing, which not every system has at hand.
#pragma once

#include <windows.h>

namespace platform {

struct ConsoleModeCalls {
    BOOL(WINAPI* get)(HANDLE, LPDWORD) = GetConsoleMode;
    BOOL(WINAPI* set)(HANDLE, DWORD) = SetConsoleMode;
};

void set_console_modes(HANDLE handle, bool input, const ConsoleModeCalls& calls);

}  // namespace platform
