// The pack's text files as the interpreter's text files read them.
#include "pack_store/files.h"

#include <cstdio>

#include "pack_store/pack_store.h"
#include "platform/files.h"

namespace pack_store {

std::string read_ascii_text(const std::string& path, size_t limit) {
    std::string raw;
    platform::read_whole(path, limit, raw);
    for (size_t i = 0; i < raw.size(); ++i) {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c > 0x7F) {
            char buf[128];
            std::snprintf(buf, sizeof buf,
                          "'ascii' codec can't decode byte 0x%02x in position %zu: ordinal not in "
                          "range(128)",
                          c, i);
            throw PackError(PackError::Kind::decode, buf);
        }
    }
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

}  // namespace pack_store
