// The executable's resources as Windows reads them from the running program: this test program
// is linked with the same resource script as `voxate.exe`.

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A null module means the running executable. The view points straight into the loaded module, so
// it stays valid while the program runs and nothing has to be freed. A missing resource gives an
// empty view.
std::string_view resource(LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(nullptr, name, type);
    if (!found)
        return {};
    const HGLOBAL loaded = LoadResource(nullptr, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

#pragma pack(push, 2)
// Packed to match the resource byte for byte: an entry takes 4 + 4 + 4 + 2 = 14 bytes. Natural
// alignment would round it up to 16, and each entry after the first would be read from the wrong
// place.
struct IconDirEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
// The array stands for `count` entries that follow each other in the resource; one is declared,
// which makes the smallest usable group 6 + 14 = 20 bytes.
struct IconDir {
    WORD reserved, type, count;
    IconDirEntry entries[1];
};
#pragma pack(pop)

TEST(HostResources, IconGroupHasEverySizeIn32BitColour) {
    const auto group = resource(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    // Stops before the cast when the group is missing or too short to hold one entry.
    ASSERT_GE(group.size(), sizeof(IconDir));
    const auto* dir = reinterpret_cast<const IconDir*>(group.data());
    std::set<int> sizes;
    for (int i = 0; i < dir->count; ++i) {
        const auto& entry = dir->entries[i];
        EXPECT_EQ(entry.bitCount, 32);
        // A width of 0 stands for 256.
        sizes.insert(entry.width == 0 ? 256 : entry.width);
        // Compares the raw bytes, so the largest icon passes as 0 and 0.
        EXPECT_EQ(entry.width, entry.height);
    }
    // Equality of sets fails on a missing size as well as on an additional one.
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 48, 64, 128, 256}));
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), nullptr);
}

TEST(HostResources, ManifestAsksForNoElevationAndPerMonitorScaling) {
    const std::string manifest(resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))); // RT_MANIFEST
    // The fragments are matched literally, quotes included, so a change of quoting in the manifest
    // fails here too.
    for (const char* fragment : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(fragment), std::string::npos) << fragment;
}

TEST(HostResources, VersionBlockNamesTheProduct) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    // VerQueryValueW returns pointers into this buffer, so it has to outlive `text` and `fixed`.
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    struct Case {
        const wchar_t* name;
        std::wstring value;
    };
    for (const auto& [name, value] : {
             Case{L"FileVersion", L"1.3.0"},
             Case{L"ProductVersion", L"1.3.0"},
             Case{L"FileDescription", L"Воксата"},
             Case{L"ProductName", L"Воксата"},
             Case{L"InternalName", L"voxate"},
             Case{L"OriginalFilename", L"voxate.exe"},
         }) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        wchar_t* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << query.size();
        EXPECT_EQ(std::wstring(text), value);
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first: 3 is the minor version and 1 the major, together 1.3. The
    // remaining two parts share the other field, both 0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

} // namespace
