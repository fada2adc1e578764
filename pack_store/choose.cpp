// The choice of the pack to run: removal of outdated packs, markers, the complete check.

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "pack_store/files.h"
#include "pack_store/pack_store.h"

namespace pack_store {
namespace {

namespace fs = std::filesystem;

struct Candidate {
    VersionKey vn;
    std::string n;
    std::string d;
};

// The listing of root; a listing that fails gives no names at all.
std::vector<std::string> names_of(const std::string& root) {
    try {
        return list_names(root);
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
        std::string d = (fs::path(root) / n).string();
        if (ver_re_match(n) && is_dir(d) && !is_link(d))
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
            throw PackError(PackError::Kind::value, "번호가 폴더와 다름");
        return m;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        mark_bad(c.d, "확인 실패: " + std::string(e.what()));
    } catch (...) {
        mark_bad(c.d, "확인 실패: ");
    }
    return std::nullopt;
}

void raise_count(const std::string& d, const PyInt& t) {
    Fd f{open_marker(d, ".trying")};
    if (f.fd < 0) return;
    try {
        write_all(f.fd, t.plus_one().str());
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
    }
}

}  // namespace

// 1. back empty; 2.-3. list root and keep the candidates; 4. cv = key of core_v; 5.-6. remove every
// outdated candidate (below cv, or equal to it unless same), errors ignored; 7. the rest, highest
// first: skip one with .bad; mark one started twice; check it, mark it on failure; else raise its
// count and return it; 8. none. An interrupt leaves at any step, with no marker written for it.
PackChoice choose(const std::string& root, std::string_view core_v, std::string_view pub,
                  bool same) {
    std::string back;
    try {
        std::vector<Candidate> cands = candidates(root);
        VersionKey cv = vnum(core_v);
        auto outdated = [&](const Candidate& c) { return c.vn < cv || (c.vn == cv && !same); };
        for (const Candidate& c : cands)
            if (outdated(c)) remove_tree(c.d);
        std::erase_if(cands, outdated);
        std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.vn, a.n, a.d) > std::tie(b.vn, b.n, b.d);
        });

        for (const Candidate& c : cands) {
            // Links followed, as os.path.exists does: a dangling .bad marks nothing, which is safe
            // because no marker is ever written through a link.
            if (exists((fs::path(c.d) / ".bad").string())) continue;
            PyInt t = tries(c.d);
            std::optional<Value> m;
            if (t >= PyInt{false, "2"})
                mark_bad(c.d, "두 번 켜 봤지만 화면이 뜨지 않음");
            else
                m = checked_or_marked(c, pub);
            if (!m) {
                if (back.empty()) back = c.n;
                continue;
            }
            raise_count(c.d, t);
            return {c.d, std::move(m), back};
        }
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        // Only a lack of memory reaches here; it means that no pack is used.
    }
    return {std::nullopt, std::nullopt, back};
}

}  // namespace pack_store
