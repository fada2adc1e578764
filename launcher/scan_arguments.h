// The argument scan of the process entry: which start module a command line asks for.
#pragma once

#include <string>

namespace launcher {

struct StartMode {
    enum class Kind { normal, worker, resource_tracker, fork_server, missing_service, refusal };
    Kind kind = Kind::normal;
    int fd[2] = {0, 0};   // resource_tracker: fd[0]; fork_server: both
    std::string switch_;  // refusal: "-c" or "-m"
    std::string value;    // refusal: the argument after it
};

// Examines argv[1] .. argv[argc - 2]; stops at the first switch it recognises.
StartMode scan_arguments(int argc, const char* const* argv);

// The refusal's message, without the line feed.
std::string refusal_message(const StartMode& mode);

}  // namespace launcher
