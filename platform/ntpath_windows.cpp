/*
 * Splits, normalises and joins Windows paths as text alone, without asking the system. Both
 * normalise and join take paths apart with split_root and put drive, root and tail together again;
 * join leaves "." and ".." parts standing. The parts are views, so the text given to split_root
 * must outlive them.
 */
#include "platform/ntpath_windows.h"

#include <cwctype>
#include <vector>

namespace platform::ntpath {
namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring lower(std::wstring_view s) {
    std::wstring out(s);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

}  // namespace

Parts split_root(std::wstring_view p) {
    if (!p.empty() && is_sep(p[0])) {
        if (p.size() < 2 || !is_sep(p[1])) return {{}, p.substr(0, 1), p.substr(1)};
        std::wstring head(p.substr(0, 8));
        for (wchar_t& c : head) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towupper(c));
        const size_t start = head == L"\\\\?\\UNC\\" ? 8 : 2;
        auto next_sep = [&](size_t from) {
            for (size_t i = from; i < p.size(); ++i)
                if (is_sep(p[i])) return i;
            return std::wstring_view::npos;
        };
        const size_t first = next_sep(start);
        if (first == std::wstring_view::npos) return {p, {}, {}};
        const size_t second = next_sep(first + 1);
        if (second == std::wstring_view::npos) return {p, {}, {}};
        return {p.substr(0, second), p.substr(second, 1), p.substr(second + 1)};
    }
    if (p.size() >= 2 && p[1] == L':') {
        if (p.size() >= 3 && is_sep(p[2])) return {p.substr(0, 2), p.substr(2, 1), p.substr(3)};
        return {p.substr(0, 2), {}, p.substr(2)};
    }
    return {{}, {}, p};
}

std::wstring normalise(std::wstring_view given) {
    std::wstring p(given);
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    const Parts parts = split_root(p);
    std::vector<std::wstring_view> kept;
    std::wstring_view tail = parts.tail;
    for (size_t i = 0; i <= tail.size();) {
        size_t end = tail.find(L'\\', i);
        if (end == std::wstring_view::npos) end = tail.size();
        std::wstring_view part = tail.substr(i, end - i);
        if (part.empty() || part == L".") {
        } else if (part != L"..") {
            kept.push_back(part);
        } else if (!kept.empty() && kept.back() != L"..") {
            // A ".." takes back the part before it unless that is itself a kept "..": a\..\..\b
            // becomes ..\b.
            kept.pop_back();
        } else if (parts.root.empty() || !kept.empty()) {
            // Reached only without a root; under one, a leading ".." is dropped, so C:\..\a
            // becomes C:\a.
            kept.push_back(part);
        }
        i = end + 1;
    }
    std::wstring out = std::wstring(parts.drive) + std::wstring(parts.root);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += L'\\';
        out += kept[i];
    }
    return out.empty() ? L"." : out;
}

std::wstring join(std::wstring_view a, std::wstring_view b) {
    const Parts first = split_root(a), second = split_root(b);
    std::wstring drive(first.drive), root(first.root), path(first.tail);
    if (!second.root.empty()) {
        // A rooted b without a drive stays on the drive of a: C:\a and \b give C:\b.
        if (!second.drive.empty() || drive.empty()) drive = second.drive;
        root = second.root;
        path = second.tail;
    } else if (!second.drive.empty() && second.drive != drive) {
        // Drives that differ in more than case make b the whole result, while C:\a and c:b give
        // c:\a\b.
        if (lower(second.drive) != lower(drive)) return std::wstring(b);
        drive = second.drive;
        if (!path.empty() && !is_sep(path.back())) path += L'\\';
        path += second.tail;
    } else {
        if (!path.empty() && !is_sep(path.back())) path += L'\\';
        path += second.tail;
    }
    // A share such as \\server\share would run into the path, so a separator goes between; C: and
    // x stay C:x, which is relative.
    if (!path.empty() && root.empty() && !drive.empty() && drive.back() != L':' &&
        !is_sep(drive.back()))
        return drive + L"\\" + path;
    return drive + root + path;
}

}  // namespace platform::ntpath
