// The marker files of a pack folder: `.bad` (why the pack must not run) and `.trying` (the count
// of unconfirmed starts).
#include "pack_store/files.h"
#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pack_store {
namespace {

constexpr size_t BAD_CHARS = 3000;

}  // namespace

// The first 3,000 characters of why, with the platform's line ends. A text that cannot be encoded
// whole (a lone surrogate, an undecodable byte) or formed at all leaves the marker empty, which
// marks the pack all the same; so does a text that cannot be written (a full disk), since the
// marker's presence is what counts. Every failure but an interrupt is ignored.
void mark_bad(const std::string& d, const std::optional<std::string>& why) {
    platform::ignoring_failures([&] {
        std::string text;
        if (why) {
            std::string_view cut = first_chars(*why, BAD_CHARS);
            if (utf8_error(cut).empty()) text = platform::with_line_ends(cut);
        }
        if (!platform::replace_file(d, ".bad", text) && !text.empty())
            platform::replace_file(d, ".bad", "");
    });
}

// The count in .trying, stripped and converted as int() does; empty is 0, and so is any failure
// but an interrupt.
PyInt tries(const std::string& d) {
    return platform::ignoring_failures([&] {
        std::string text = strip(read_ascii_text(platform::join(d, ".trying"), TRYING_LIMIT));
        return to_int(text).value_or(PyInt{});
    });
}

}  // namespace pack_store
