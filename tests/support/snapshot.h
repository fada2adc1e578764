// Every entry under a folder with its kind and content, for comparisons before and after a run.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace support {

// By the path under root: "dir", "link <target>" (never followed), "fifo", "file <content>", or
// for a file above 16 MiB (a sparse fixture) "file of <size> bytes", so that none is read into
// memory whole. A root that is no folder is the one entry "" of its kind; a missing root gives
// nothing.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace support
