// The resources of the executable, read back by this program (linked with them) through the
// system's resource and version functions: every field of the version, the seven images of the
// icon group and every entry of the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/wide_windows.h"

namespace {

// Checks the resources linked into this test program against fixed expected values. resource()
// finds one by type and name and returns a view into the loaded module, while version_block()
// copies the version data into a vector that VerQueryValueW then points into. Both give an empty
// result on failure, so the tests check for that before they read the contents. In the icon test
// each entry of the group supplies the id under which its image is looked up.
std::wstring own_path() {
    wchar_t buf[32768];
    return std::wstring(buf, GetModuleFileNameW(nullptr, buf, 32768));
}

// An empty view stands for a resource that is missing or could not be loaded. The bytes belong to
// the module and stay valid while it is loaded, so the caller frees nothing.
std::string_view resource(LPCWSTR type, LPCWSTR name,
                          WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) {
    HRSRC found = FindResourceExW(nullptr, type, name, language);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    return {static_cast<const char*>(data), SizeofResource(nullptr, found)};
}

// A size of 0 or a failed read gives an empty vector. Pointers that VerQueryValueW returns lead
// into this block, so the caller keeps it alive while it uses them.
std::vector<char> version_block() {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(own_path().c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoW(own_path().c_str(), 0, size, block.data())) block.clear();
    return block;
}

TEST(VersionResource, IsLanguageNeutralWithTheFixedPartOfAnApplication) {
    EXPECT_FALSE(resource(MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1)).empty())
        << "no neutral version resource";
    std::vector<char> block = version_block();
    ASSERT_FALSE(block.empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);  // 1.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0000) << "language neutral";
    EXPECT_EQ(translation[1], 1200) << "code page 1200";
}

TEST(VersionResource, HoldsEveryText) {
    std::vector<char> block = version_block();
    ASSERT_FALSE(block.empty());
    struct Field {
        const wchar_t* name;
        const char* value;
    };
    for (const Field& f :
         {Field{L"CompanyName", "VORLEX"}, Field{L"ProductName", "VorlexWisp"},
          Field{L"FileDescription", "Vorlex Wisp"}, Field{L"InternalName", "VorlexWisp"},
          Field{L"OriginalFilename", "VorlexWisp.exe"}, Field{L"FileVersion", "1.1.0.0"},
          Field{L"ProductVersion", "1.1.0.0"}}) {
        wchar_t* text = nullptr;
        UINT len = 0;
        // The middle part of the path is the translation pair in hexadecimal, language 0000
        // followed by code page 04b0, and 0x04b0 is 1200. If the pair in the resource changes,
        // this path must change with it.
        std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + f.name;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &len))
            << platform::utf8(f.name);
        EXPECT_EQ(platform::utf8(text), f.value) << platform::utf8(f.name);
    }
}

#pragma pack(push, 2)
struct GroupHeader {
    WORD reserved, type, count;
};
// Packing to 2 makes this 14 bytes, as stored in the resource; natural alignment would pad it to
// 16 and shift each entry after the first.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Each byte passes through uint8_t first, because a plain char may be signed and 0x80 would then
// widen to 0xffffff80. The bytes 00 00 01 00 give 256.
uint32_t big_endian(const char* p) {
    auto b = [p](int i) { return uint32_t(static_cast<uint8_t>(p[i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(IconGroup, HoldsSevenSquare32BitPngImagesFrom16To256Pixels) {
    std::string_view group = resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    GroupHeader head;
    std::memcpy(&head, group.data(), sizeof head);
    EXPECT_EQ(head.type, 1);
    ASSERT_EQ(head.count, 7);
    // With seven entries the size is 6 + 7 * 14 = 104 bytes, so the copies in the loop stay inside
    // the view.
    ASSERT_EQ(group.size(), sizeof head + head.count * sizeof(GroupEntry));
    std::set<int> sizes;
    for (int i = 0; i < head.count; ++i) {
        GroupEntry e;
        std::memcpy(&e, group.data() + sizeof head + i * sizeof e, sizeof e);
        // One byte cannot hold 256, so the format writes 0 for it.
        const int side = e.width == 0 ? 256 : e.width;
        sizes.insert(side);
        EXPECT_EQ(e.width, e.height);
        EXPECT_EQ(e.bits, 32);
        std::string_view image = resource(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(e.id));
        ASSERT_EQ(image.size(), e.bytes) << side;
        // A PNG starts with 8 signature bytes and a 25-byte IHDR chunk, 33 in all; the fixed
        // offsets read below, up to 25, lie inside them.
        ASSERT_GT(image.size(), 33u);
        EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << side;
        EXPECT_EQ(image.substr(12, 4), "IHDR") << side;
        EXPECT_EQ(big_endian(image.data() + 16), uint32_t(side)) << "width";
        EXPECT_EQ(big_endian(image.data() + 20), uint32_t(side)) << "height";
        EXPECT_EQ(image[24], 8) << "bits per channel";
        EXPECT_EQ(image[25], 6) << "red, green, blue and alpha";
    }
    // A size that occurs twice among the seven entries would leave the set one short.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(Manifest, DeclaresEveryEntry) {
    std::string_view manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty());
    // Each string must occur in the manifest character for character, so another order of
    // attributes or other spacing fails even where the XML means the same.
    const char* entries[] = {
        "<assemblyIdentity type=\"win32\" name=\"VORLEX.VorlexWisp\" version=\"1.0.0.0\"/>",
        "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
        "<longPathAware "
        "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
    };
    for (const char* entry : entries)
        EXPECT_NE(manifest.find(entry), std::string_view::npos) << entry;
}

}  // namespace
