// Files and folders that the tests make and read back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// Writes bytes as the whole content of the file at path, which is created, with every missing
// folder above it, or emptied first (a link in its place is followed). Throws when the file cannot
// be written.
void put(const std::filesystem::path& path, std::string_view bytes);
// The same into a new file in place of whatever entry is at path, so that neither a hard link to
// a file of the shared test installation nor a symbolic link is ever written through.
void put_new(const std::filesystem::path& path, std::string_view bytes);
// The whole content of the file at path (links followed); empty when it cannot be read.
std::string get(const std::filesystem::path& path);
// Whether an entry of any kind is at path, a link that leads nowhere included.
bool present(const std::filesystem::path& path);

// A fresh folder of the test's own under base (the system's temporary folder unless given),
// removed with everything in it when the test is done, folders whose rights a fault test took
// away included. Its path is text as the system under test takes paths, and `/` joins a name to it
// by the platform's rule.
struct TempDir {
    std::string path;
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(std::string_view name) const;
};

}  // namespace support
