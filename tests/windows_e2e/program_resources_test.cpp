// kavitel.exe as Windows reads it from its file: a program of the graphical subsystem, with the
// icon that Explorer shows, the version information of the project's version and its manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string_view>

#include "support/testing.h"

namespace {

// KV_PROGRAM has to be a plain string literal from the build: the empty wide literal in front
// makes the joined literal wide, as the W functions below take it.
const wchar_t kProgram[] = L"" KV_PROGRAM;

// Maps the program once for each test; the views that resource() returns point into that mapping
// and end with TearDown.
class ProgramResources : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_, nullptr) << GetLastError(); }
  void TearDown() override { FreeLibrary(module_); }

  // Looks only for the resource with id 1 of the given type, and returns an empty view when there
  // is none.
  std::string_view resource(const wchar_t* type) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), type);
    if (found == nullptr) return {};
    return {static_cast<const char*>(LockResource(LoadResource(module_, found))),
            SizeofResource(module_, found)};
  }

  // Loaded as data, so none of the program's code runs and its imports are not resolved; resources
  // and LoadImageW still work on such a handle.
  HMODULE module_ =
      LoadLibraryExW(kProgram, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
};

TEST_F(ProgramResources, AProgramOfTheGraphicalSubsystem) {
  const std::string file = kvtest::read_file(kProgram);
  // A PE file begins with the DOS header, whose e_lfanew is the file offset of the NT headers.
  const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  const auto& nt = *reinterpret_cast<const IMAGE_NT_HEADERS64*>(file.data() + dos.e_lfanew);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// The icon in each size up to the picture's own, each one loadable.
TEST_F(ProgramResources, TheIconInTheSizesExplorerAsksFor) {
  const std::string_view group = resource(RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  // An icon group is a 6-byte header with the count at offset 4, then 14 bytes for each icon: four
  // icons make 6 + 14 * 4 = 62 bytes.
  const auto count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(group.size(), 6u + 14u * count);
  std::set<int> sizes;
  // The first byte of an entry is the icon's width in pixels.
  for (WORD i = 0; i < count; ++i) sizes.insert(static_cast<BYTE>(group[6 + 14 * i]));
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64}));
  for (const int size : sizes) {
    HANDLE icon = LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
}

// The block name joins language 0x0419 and code page 0x04b0 (1200) in hexadecimal, the same pair
// the Translation value holds. The returned length counts the closing zero, hence length - 1; a
// missing name gives an empty string.
std::wstring version_text(const std::string& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\041904b0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST_F(ProgramResources, TheVersionInformationInRussianOfTheProjectsVersion) {
  DWORD unused = 0;
  std::string info(GetFileVersionInfoSizeW(kProgram, &unused), '\0');
  ASSERT_TRUE(GetFileVersionInfoW(kProgram, 0, static_cast<DWORD>(info.size()), info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(KV_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  // Each half packs two 16-bit parts: version 1.2.3 gives 0x00010002 here and 0x00030000 in the
  // low half, whose fourth part is 0.
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes are exactly one language and code page pair, so the two reads below stay inside the
  // value.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0419);  // Russian
  EXPECT_EQ(translation[1], 1200);    // UTF-16

  const std::string_view ascii = KV_VERSION;
  // Widening char by char is right for ASCII only, which a dotted number is.
  const std::wstring version(ascii.begin(), ascii.end());
  EXPECT_EQ(version_text(info, L"ProductName"), L"Кавител");
  EXPECT_EQ(version_text(info, L"FileDescription"), L"Кавител — печать этикеток для ПВЗ");
  EXPECT_EQ(version_text(info, L"FileVersion"), version);
  EXPECT_EQ(version_text(info, L"ProductVersion"), version);
  EXPECT_EQ(version_text(info, L"OriginalFilename"), L"kavitel.exe");
}

// Per-monitor DPI awareness, common controls 6, and no UTF-8 code page of its own: the program
// keeps to the system's wide interfaces.
TEST_F(ProgramResources, TheManifestTheLoaderReads) {
  const std::string manifest(resource(RT_MANIFEST));
  // The parts are compared as literal text, so even a change of spacing or attribute order in the
  // manifest fails here.
  for (const char* part :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2, PerMonitor</dpiAwareness>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

}  // namespace
