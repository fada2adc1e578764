// The interpreter's Windows path rules (ntpath), on wide text.
#pragma once

#include <string>
#include <string_view>

namespace platform::ntpath {

struct Parts {
    std::wstring_view drive, root, tail;
};
// ntpath.splitroot: "C:", "\\server\share" or "\\?\device" as the drive, a single separator as
// the root, and the rest.
Parts split_root(std::wstring_view p);

// ntpath.normpath.
std::wstring normalise(std::wstring_view p);

// ntpath.join of two paths.
std::wstring join(std::wstring_view a, std::wstring_view b);

}  // namespace platform::ntpath
