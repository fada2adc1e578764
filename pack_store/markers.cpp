// The marker files of a pack folder: `.bad` (why the pack must not run) and `.trying` (the count
// of unconfirmed starts).
#include <filesystem>

#include "pack_store/files.h"
#include "pack_store/pack_store.h"
#include "platform/platform.h"

namespace pack_store {
namespace {

constexpr size_t BAD_CHARS = 3000;

}  // namespace

// 1. d/.bad; 2. open it, creating or emptying it; 3. the first 3,000 characters of why; 4. encode
// whole (a lone surrogate or an undecodable byte leaves the file empty), translate line feeds,
// write, close; 5. every failure but an interrupt is ignored.
void mark_bad(const std::string& d, const std::optional<std::string>& why) {
    Fd f{open_marker(d, ".bad")};
    if (f.fd < 0) return;
    try {
        if (why) {
            std::string_view text = first_chars(*why, BAD_CHARS);
            if (utf8_error(text).empty()) write_all(f.fd, platform::with_line_ends(text));
        }
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
    }
}

// 1. d/.trying; 2. read whole as ASCII text; 3. strip; 4. empty is 0, else int(); 5. any failure
// is 0, an interrupt excepted.
PyInt tries(const std::string& d) {
    try {
        std::string text = strip(read_ascii_text((std::filesystem::path(d) / ".trying").string()));
        if (text.empty()) return PyInt{};
        std::optional<PyInt> n = to_int(text);
        return n ? *n : PyInt{};
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        return PyInt{};
    }
}

}  // namespace pack_store
