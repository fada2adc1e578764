// The choice of the pack to run: removal of outdated packs, markers, the complete check.

#include <algorithm>
#include <tuple>

#include "pack_store/pack_store.h"
#include "platform/files.h"

namespace pack_store {
namespace {

using platform::join;
using platform::Kind;

struct Candidate {
    VersionKey vn;
    std::string n;
    std::string d;
};

// The listing of root; a listing that fails gives no names at all.
std::vector<std::string> names_of(const std::string& root) {
    try {
        return platform::list_folder(root);
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        return {};
    }
}

// Candidates: version names that are folders (links followed) and no links, in listing order.
std::vector<Candidate> candidates(const std::string& root) {
    std::vector<Candidate> cands;
    for (std::string& n : names_of(root)) {
        std::string d = join(root, n);
        if (ver_re_match(n) && platform::entry_kind(d) == Kind::folder)
            cands.push_back({vnum(std::string_view(n)), std::move(n), std::move(d)});
    }
    return cands;
}

// check_pack, then the version written in the description must be the folder's name exactly.
// The description when both hold; otherwise nullopt, with the reason written to .bad.
std::optional<Value> checked_or_marked(const Candidate& c, std::string_view pub) {
    try {
        Value m = check_pack(c.d, pub);
        const Value* v = m.find("v");
        if (text_form(v ? *v : Value{}) != c.n)
            throw PackError(PackError::Kind::value, std::string(reason::version_not_folder));
        return m;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        mark_bad(c.d, std::string(reason::check_failed) + e.what());
    } catch (...) {
        mark_bad(c.d, std::string(reason::check_failed));
    }
    return std::nullopt;
}

// True when the new count is in place.
bool raise_count(const std::string& d, const PyInt& t) {
    try {
        return platform::replace_file(d, ".trying", t.plus_one().str());
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Outdated candidates (below core_v, or equal to it unless same) are removed before any is tried;
// the rest are tried highest first: one with .bad is skipped, one started twice is marked without
// a check, one that fails its check is marked, and the first that passes has its count raised and
// is chosen. An interrupt leaves at any point, with no marker written for it.
PackChoice choose(const std::string& root, std::string_view core_v, std::string_view pub,
                  bool same) {
    std::string back;
    try {
        std::vector<Candidate> cands = candidates(root);
        VersionKey cv = vnum(core_v);
        auto outdated = [&](const Candidate& c) { return c.vn < cv || (c.vn == cv && !same); };
        for (const Candidate& c : cands)
            if (outdated(c)) platform::remove_tree(c.d);
        std::erase_if(cands, outdated);
        std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.vn, a.n, a.d) > std::tie(b.vn, b.n, b.d);
        });

        for (const Candidate& c : cands) {
            // Any entry of that name marks the pack, a link too, whether it leads anywhere or not.
            if (platform::entry_kind(join(c.d, ".bad")) != Kind::missing) continue;
            PyInt t = tries(c.d);
            std::optional<Value> m;
            if (t >= PyInt{false, "2"})
                mark_bad(c.d, std::string(reason::started_twice));
            else
                m = checked_or_marked(c, pub);
            if (!m) {
                if (back.empty()) back = c.n;
                continue;
            }
            bool counted = raise_count(c.d, t);
            return {c.d, std::move(m), back, counted};
        }
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        // Only a lack of memory reaches here; it means that no pack is used.
    }
    return {std::nullopt, std::nullopt, back};
}

}  // namespace pack_store
