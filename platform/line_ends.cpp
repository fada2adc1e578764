/*
 * Puts the platform's line end in place of each line feed; given "\r\n" therefore becomes "\r\r\n"
 * on Windows.
 */
#include "platform/platform.h"

namespace platform {

std::string with_line_ends(std::string_view text) {
    if (line_end == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += line_end;
        else
            out += c;
    }
    return out;
}

}  // namespace platform
