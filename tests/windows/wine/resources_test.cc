// The resources of vantor.exe: version block, application icon and manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "expected_settings.h"
#include "test_support.h"

namespace vantor::windows {
namespace {

using testing::StageFolder;
using testing::Utf8;

// In C++20 a u8 literal has type char8_t, which does not convert to std::string. The bytes are
// UTF-8 already, so they compare directly with what Utf8 returns.
std::string Expected(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Keeps the program's file mapped in module_ for the icon and manifest tests. The version test
// reads the file through its path instead.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the program does not run and its imports are not loaded; only its resources
    // can be read.
    module_ = LoadLibraryExW(Program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no module to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  static std::wstring Program() { return StageFolder() + L"\\vantor.exe"; }

  // Returns a copy of the resource's bytes, or an empty vector when it is not found. FindResourceW
  // takes the name before the type, the reverse of the order here. The locked pointer points into
  // the mapped module and needs no release of its own.
  std::vector<unsigned char> Resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    return std::vector<unsigned char>(bytes, bytes + SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(Resources, VersionBlockCarriesTheVersionAndTheMakersNames) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(Program().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  // The pointers VerQueryValueW hands out below point into this block, so it has to outlive them.
  ASSERT_TRUE(GetFileVersionInfoW(Program().c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));   // 1.0
  // MAKELONG takes the low word first: 23 goes into the high word and 44 into the low one, giving
  // 0x0017002C.
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(44, 23));  // .23.44
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return std::string("<none>");
    return Utf8(value);
  };
  EXPECT_EQ(text(L"ProductVersion"), Expected(VANTOR_EXPECTED_VERSION_TEXT));
  // The literal is checked beside the configured text, so a new version means changing this line,
  // the next one and the numeric words above together.
  EXPECT_EQ(text(L"ProductVersion"), "1.0.23+44");
  EXPECT_EQ(text(L"FileVersion"), "1.0.23+44");
  EXPECT_EQ(text(L"CompanyName"), Expected(VANTOR_EXPECTED_COMPANY_NAME));
  EXPECT_EQ(text(L"ProductName"), Expected(VANTOR_EXPECTED_PRODUCT_NAME));
  EXPECT_EQ(text(L"ProductName"), "vantor");
  EXPECT_EQ(text(L"FileDescription"), "vantor");
  EXPECT_EQ(text(L"InternalName"), "vantor");
  EXPECT_EQ(text(L"OriginalFilename"), "vantor.exe");
  EXPECT_EQ(text(L"LegalCopyright"), Expected(VANTOR_EXPECTED_LEGAL_COPYRIGHT));
}

#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// The packing of 2 matters here: an entry takes 14 bytes, but default alignment would pad it to 16
// and every entry after the first would be read from the wrong place.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colour_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(Resources, IconGroup101HoldsSixSizesOf32BitColour) {
  const std::vector<unsigned char> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
  EXPECT_EQ(header->type, 1);
  // Fatal, because the loop below reads six entries without checking again.
  ASSERT_EQ(header->count, 6);
  // 6 bytes of header and 6 entries of 14 bytes make 90.
  ASSERT_EQ(group.size(), sizeof(IconGroupHeader) + 6 * sizeof(IconGroupEntry));
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(group.data() + sizeof(IconGroupHeader));
  std::vector<int> sizes;
  for (int i = 0; i < 6; ++i) {
    // A single byte cannot hold 256, so the icon format stores that size as 0.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].width, entries[i].height);
    EXPECT_EQ(entries[i].bit_count, 32);
    // Each image is there and is a 32-bit bitmap of its size.
    const std::vector<unsigned char> image = Resource(RT_ICON, MAKEINTRESOURCEW(entries[i].id));
    // A missing image comes back empty and fails here against a non-zero entry size, before its
    // header is read.
    ASSERT_EQ(image.size(), entries[i].bytes);
    const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    // A PNG image would fail here, as it does not begin with this header. The height is left out
    // because in an icon biHeight counts the colour image and its mask, twice the visible height.
    EXPECT_EQ(bitmap->biWidth, sizes.back());
    EXPECT_EQ(bitmap->biBitCount, 32);
  }
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 32, 16}));

  // The system can make an icon of it.
  HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  // The icon was loaded without LR_SHARED, so it belongs to the test.
  if (icon != nullptr) DestroyIcon(icon);
}

TEST_F(Resources, ManifestAsksForInvokerLevelPerMonitorDpiAndWindows10) {
  const std::vector<unsigned char> manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  // The resource has no terminating zero, so the text is built from its byte range.
  const std::string text(manifest.begin(), manifest.end());
  // The match is on exact text, so a different attribute order or spacing in the manifest fails
  // even if the meaning is the same.
  EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
  EXPECT_NE(text.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
  EXPECT_NE(text.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
}

}  // namespace
}  // namespace vantor::windows
