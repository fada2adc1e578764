// Files and folders over the Windows calls, with wide paths. A link is any entry that the system
// resolves to another path (a symbolic link or a junction, which includes a mount point): such an
// entry is never followed where a link must not be, never written through and never entered by a
// removal. Files inside a folder that must not be left are made and removed through the folder's
// own handle, so that the folder cannot be swapped for a link between a test and the use.
#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/ntpath_windows.h"
#include "platform/system_error_windows.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Deeper than any pack goes; below it a tree stays, so that a hostile one cannot exhaust the stack.
constexpr int max_depth = 1000;

[[noreturn]] void fail(DWORD error, const std::string& path) {
    throw FileError(errno_of(error), path);
}

std::wstring wide_path(const std::string& path) {
    try {
        return wide(path);
    } catch (const std::system_error&) {
        throw FileError(EINVAL, path);
    }
}

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// What the system tells of an open entry.
struct Info {
    DWORD attributes = 0;
    DWORD reparse_tag = 0;
    DWORD volume = 0;
    uint64_t size = 0;
    DWORD type = FILE_TYPE_UNKNOWN;

    bool folder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
    bool reparse_point() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
    // A symbolic link, a junction or a mount point: an entry that stands for another path.
    bool link() const { return reparse_point() && IsReparseTagNameSurrogate(reparse_tag); }
};

bool info_of(HANDLE h, Info& info) {
    info.type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(h, &basic)) {
        if (info.type == FILE_TYPE_DISK) return false;
        return true;  // a device: no file information, and its type says enough
    }
    info.attributes = basic.dwFileAttributes;
    info.volume = basic.dwVolumeSerialNumber;
    info.size = (uint64_t(basic.nFileSizeHigh) << 32) | basic.nFileSizeLow;
    if (info.reparse_point()) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
        info.reparse_tag = tag.ReparseTag;
    }
    return true;
}

// Opens an entry to look at it (and, with access, to use it); follow: resolve a link in its place.
File open_entry(const std::wstring& path, DWORD access, bool follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return File(
        CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The attributes that the system gives the entry itself; a link's own carry the reparse mark
// even where an open handle shows only what it leads to (Wine's links).
bool marked_as_link(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Kind kind_of(const std::string& path, bool follow) {
    std::wstring w;
    try {
        w = wide(path);
    } catch (const std::system_error&) {
        return Kind::missing;
    }
    File f = open_entry(w, FILE_READ_ATTRIBUTES, follow);
    Info info;
    if (!valid(f.native()) || !info_of(f.native(), info))
        return follow || !marked_as_link(w) ? Kind::missing : Kind::link;
    if (info.type != FILE_TYPE_DISK) return Kind::other;
    if (!follow && (info.link() || (marked_as_link(w) && !info.reparse_point()))) return Kind::link;
    return info.folder() ? Kind::folder : Kind::file;
}

// The entry `name` inside the open folder, through the folder's handle; an invalid handle and the
// system's error when it cannot be opened.
struct Inside {
    File file;
    DWORD error = ERROR_SUCCESS;
};

Inside open_inside(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                   ULONG options) {
    UNICODE_STRING object{};
    object.Buffer = const_cast<wchar_t*>(name.c_str());
    object.Length = object.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS result = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, share_all, disposition,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT |
                                       FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                                   nullptr, 0);
    if (result < 0) return {File(), RtlNtStatusToDosError(result)};
    return {File(h), ERROR_SUCCESS};
}

bool mark_deleted(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// The entries of the open folder but "." and "..", as far as they can be read.
std::vector<Entry> entries_in(HANDLE folder) {
    std::vector<Entry> entries;
    alignas(8) unsigned char buf[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buf, sizeof buf)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
            std::wstring n(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..") entries.push_back({std::move(n), e->FileAttributes});
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    return entries;
}

// Removes every entry of the open folder that it can: a folder that is no link and lies on the
// same volume is emptied first; a link is removed as a link. A failure leaves that entry and goes
// on with the next, as a partial removal is removed again at the next start.
void remove_entries(HANDLE folder, DWORD volume, int depth) {
    for (const Entry& entry : entries_in(folder)) {
        Inside e = open_inside(folder, entry.name,
                               DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
        Info info;
        if (!valid(e.file.native()) || !info_of(e.file.native(), info)) continue;
        const bool link = info.reparse_point() || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (info.folder() && !link && info.volume == volume && depth < max_depth)
            remove_entries(e.file.native(), volume, depth + 1);
        mark_deleted(e.file.native());
    }
}

// Writes all of data; false when a write fails.
bool write_all(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        if (!WriteFile(h, data.data(), ask, &n, nullptr) || n == 0) return false;
        data.remove_prefix(n);
    }
    return true;
}

// Renames the open file to `name` in the open folder, replacing what is there; the name is taken
// relative to the folder's handle, which the system's own call for it does not do everywhere.
bool rename_into(HANDLE file, HANDLE folder, const std::wstring& name) {
    constexpr auto rename_information = static_cast<FILE_INFORMATION_CLASS>(10);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    IO_STATUS_BLOCK status{};
    return NtSetInformationFile(file, &status, info, static_cast<ULONG>(buf.size()),
                                rename_information) >= 0;
}

// A folder opened for use inside it: no link in its place, and a folder indeed.
File open_real_folder(const std::wstring& path, DWORD access, Info& info) {
    File f = open_entry(path, access, false);
    if (!valid(f.native()) || !info_of(f.native(), info) || !info.folder() ||
        info.reparse_point() || marked_as_link(path))
        return File();
    return f;
}

}  // namespace

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (valid(native_)) CloseHandle(native_);
        native_ = o.native_;
        o.native_ = none;
    }
    return *this;
}

File::~File() {
    if (valid(native_)) CloseHandle(native_);
}

void File::close(const std::string& path) {
    HANDLE h = native_;
    native_ = none;
    if (valid(h) && !CloseHandle(h)) fail(GetLastError(), path);
}

// As the C run-time opens a file for reading: read and write sharing, links followed; a folder
// is refused with "Permission denied", as the interpreter's open() refuses one here.
File open_file(const std::string& path) {
    File f(CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid(f.native())) fail(GetLastError(), path);
    return f;
}

// The entry itself is opened (a link is not followed) and its kind taken from the open handle, so
// that nothing swapped in after a test is read. Any other reparse point is refused too: reading it
// could make the system fetch its content from elsewhere, and wait for it.
File open_regular(const std::string& path) {
    File f(CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!valid(f.native())) fail(GetLastError(), path);
    Info info;
    if (!info_of(f.native(), info)) fail(GetLastError(), path);
    if (info.link() || (marked_as_link(wide_path(path)) && !info.reparse_point()))
        throw FileError(ELOOP, path);
    if (info.type == FILE_TYPE_DISK && info.folder()) throw FileError(EISDIR, path);
    if (info.type != FILE_TYPE_DISK || info.reparse_point())
        throw FileError(EINVAL, "Not a regular file", path);
    return f;
}

size_t read_some(const File& f, std::span<uint8_t> into) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
    if (ReadFile(f.native(), into.data(), ask, &n, nullptr)) return n;
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    throw FileError(errno_of(error), "");
}

uint64_t size_of(const File& f, const std::string& path) {
    Info info;
    if (!info_of(f.native(), info)) fail(GetLastError(), path);
    return info.size;
}

// Whole pages straight from the system, committed once.
std::span<uint8_t> thread_block(size_t size) {
    struct Block {
        void* p = nullptr;
        size_t size = 0;
        ~Block() {
            if (p) VirtualFree(p, 0, MEM_RELEASE);
        }
    };
    thread_local Block b;
    if (b.size < size) {
        if (b.p) VirtualFree(b.p, 0, MEM_RELEASE);
        b.p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        b.size = b.p ? size : 0;
        if (!b.p) throw std::bad_alloc();
    }
    return {static_cast<uint8_t*>(b.p), size};
}

// As os.listdir lists on Windows: the pattern "*.*" in the folder, links followed; a folder that
// holds nothing at all (not even "." and "..", a drive's root) lists as empty.
std::vector<std::string> list_folder(const std::string& path) {
    std::wstring pattern = wide_path(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
        pattern.back() != L':')
        pattern += L'\\';
    pattern += L"*.*";
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<std::string> names;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return names;
        throw FileError(errno_of(error), message_of(error), path, error);
    }
    do {
        std::wstring_view n = entry.cFileName;
        if (n != L"." && n != L"..") names.push_back(utf8(n));
    } while (FindNextFileW(find, &entry));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        throw FileError(errno_of(error), message_of(error), path, error);
    return names;
}

Kind entry_kind(const std::string& path) { return kind_of(path, false); }
Kind target_kind(const std::string& path) { return kind_of(path, true); }

// The new file is made through the folder's handle under this process's own name and renamed over
// the old one through it too; a rename replaces the entry itself, a link included, and never
// writes into what it led to. The new file is removed on every path but the rename.
bool replace_file(const std::string& folder, std::string_view name, std::string_view content) {
    try {
        Info info;
        File dir = open_real_folder(
            wide(folder.empty() ? std::string(".") : folder),
            FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE, info);
        if (!valid(dir.native())) return false;
        const std::wstring target = wide(name);
        const std::wstring fresh = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
        auto create = [&] {
            return open_inside(dir.native(), fresh, GENERIC_WRITE | DELETE, FILE_CREATE,
                               FILE_NON_DIRECTORY_FILE);
        };
        Inside f = create();
        if (!valid(f.file.native()) &&
            f.error == ERROR_ALREADY_EXISTS) {  // left by a killed process
            Inside old =
                open_inside(dir.native(), fresh, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
            if (valid(old.file.native())) mark_deleted(old.file.native());
            old.file = File();
            f = create();
        }
        if (!valid(f.file.native())) return false;
        if (write_all(f.file.native(), content) &&
            rename_into(f.file.native(), dir.native(), target))
            return true;
        mark_deleted(f.file.native());
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {  // a name that is no text
        return false;
    }
}

void remove_tree(const std::string& path) {
    try {
        Info info;
        File top = open_real_folder(
            wide(path), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, info);
        if (!valid(top.native())) return;
        remove_entries(top.native(), info.volume, 1);
        mark_deleted(top.native());
    } catch (const std::bad_alloc&) {
        // What is left is removed at the next start.
    } catch (const std::system_error&) {  // a name that is no text
    }
}

std::string join(std::string_view a, std::string_view b) {
    return utf8(ntpath::join(wide(a), wide(b)));
}

}  // namespace platform
