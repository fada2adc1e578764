// The choice of the pack to run: removal of outdated packs, markers, the complete check.

#include <algorithm>
#include <tuple>

#include "pack_store/pack_store.h"
#include "platform/files.h"

namespace pack_store {
namespace {

using platform::ignoring_failures;
using platform::join;
using platform::Kind;

// A pack folder that may be tried: its name is a version text.
struct Candidate {
    VersionKey key;  // of the name
    std::string name;
    std::string folder;
};

// Version names that are folders (links followed) and no links, in the listing's order; a listing
// that fails gives none.
std::vector<Candidate> candidates(const std::string& root) {
    std::vector<Candidate> cands;
    for (std::string& name : ignoring_failures([&] { return platform::list_folder(root); })) {
        std::string folder = join(root, name);
        if (ver_re_match(name) && platform::entry_kind(folder) == Kind::folder)
            cands.push_back({vnum(std::string_view(name)), std::move(name), std::move(folder)});
    }
    return cands;
}

// check_pack, then the version written in the description must be the folder's name exactly.
// The description when both hold; otherwise nullopt, with the reason written to .bad.
std::optional<Value> checked_or_marked(const Candidate& c, std::string_view pub) {
    try {
        Value m = check_pack(c.folder, pub);
        const Value* v = m.find("v");
        if (text_form(v ? *v : Value{}) != c.name)
            throw PackError(PackError::Kind::value, std::string(reason::version_not_folder));
        return m;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        mark_bad(c.folder, std::string(reason::check_failed) + e.what());
    } catch (...) {
        mark_bad(c.folder, std::string(reason::check_failed));
    }
    return std::nullopt;
}

// The candidates that are not outdated (below core_v, or equal to it unless same), highest first;
// the outdated ones are removed, all before any candidate is tried.
std::vector<Candidate> removing_outdated(std::vector<Candidate> cands, std::string_view core_v,
                                         bool same) {
    VersionKey cv = vnum(core_v);
    auto outdated = [&](const Candidate& c) { return c.key < cv || (c.key == cv && !same); };
    for (const Candidate& c : cands)
        if (outdated(c)) platform::remove_tree(c.folder);
    std::erase_if(cands, outdated);
    std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.key, a.name, a.folder) > std::tie(b.key, b.name, b.folder);
    });
    return cands;
}

// Tries the candidates in order: one with .bad is skipped, one started twice is marked without a
// check, one that fails its check is marked, and the first that passes has its count raised and
// is chosen. choice.back is the first that this made unusable.
void try_in_order(const std::vector<Candidate>& cands, std::string_view pub, PackChoice& choice) {
    for (const Candidate& c : cands) {
        // Any entry of that name marks the pack, a link too, whether it leads anywhere or not.
        if (platform::entry_kind(join(c.folder, ".bad")) != Kind::missing) continue;
        PyInt t = tries(c.folder);
        std::optional<Value> m;
        if (t >= PyInt{false, "2"})
            mark_bad(c.folder, std::string(reason::started_twice));
        else
            m = checked_or_marked(c, pub);
        if (!m) {
            if (choice.back.empty()) choice.back = c.name;
            continue;
        }
        bool counted = ignoring_failures(
            [&] { return platform::replace_file(c.folder, ".trying", t.plus_one().str()); }, false);
        choice.folder = c.folder;
        choice.info = std::move(m);
        choice.counted = counted;
        return;
    }
}

}  // namespace

// An interrupt leaves at any point, with no marker written for it. Any other failure that reaches
// this far (only a lack of memory can) means that no pack is used.
PackChoice choose(const std::string& root, std::string_view core_v, std::string_view pub,
                  bool same) {
    PackChoice choice;
    ignoring_failures(
        [&] { try_in_order(removing_outdated(candidates(root), core_v, same), pub, choice); });
    return choice;
}

}  // namespace pack_store
