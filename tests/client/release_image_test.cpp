// What the build writes into every image it ships (cmake/release.cmake), read
// back from the files beside the test program as a host, an installer or a
// debugger reads them: the version resource and the image version, the
// hardening flags, and the PDB the CodeView record names.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/image_file.h"
#include "support/tool_process.h"

namespace {

struct ShippedImage {
  const char* file;
  DWORD fileType;  // VFT_DLL or VFT_APP
  const char* description;
};
// Generated from the build's own list: every image korvane_release_image
// was given, with the description it was given.
const ShippedImage kShipped[] = {
#include "release_images.inc"
};

std::string WithoutExtension(const char* file) {
  const char* dot = std::strrchr(file, '.');
  return dot ? std::string(file, dot) : std::string(file);
}

// One string of the version resource's translation `block` ("040904b0").
std::string VersionString(const std::vector<char>& info, const char* block, const char* name) {
  char query[96];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%s\\%s", block, name);
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueA(info.data(), query, &value, &length) || !value) return "(missing)";
  return static_cast<const char*>(value);
}

TEST(ReleaseImage, CarriesTheConfiguredVersionInItsResourceAndItsHeader) {
  ASSERT_GT(sizeof kShipped / sizeof kShipped[0], 0u);
  for (const ShippedImage& image : kShipped) {
    SCOPED_TRACE(image.file);
    const std::string path = BesideTestProgram(image.file);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, info.data())) << "error " << ::GetLastError();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    EXPECT_EQ(static_cast<DWORD>(VS_FFI_SIGNATURE), fixed->dwSignature);
    const DWORD high = MAKELONG(KORVANE_TEST_VERSION_MINOR, KORVANE_TEST_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, KORVANE_TEST_VERSION_PATCH);
    EXPECT_EQ(high, fixed->dwFileVersionMS);
    EXPECT_EQ(low, fixed->dwFileVersionLS);
    EXPECT_EQ(high, fixed->dwProductVersionMS);
    EXPECT_EQ(low, fixed->dwProductVersionLS);
    EXPECT_EQ(image.fileType, fixed->dwFileType);
    EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), fixed->dwFileOS);

    // One translation, U.S. English in Unicode, and its strings.
    struct Translation {
      WORD language;
      WORD codePage;
    }* translation = nullptr;
    ASSERT_TRUE(
        ::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(sizeof(Translation), length);
    EXPECT_EQ(0x0409, translation->language);
    EXPECT_EQ(1200, translation->codePage);
    char block[9];
    std::snprintf(block, sizeof block, "%04x%04x", translation->language, translation->codePage);
    struct Expected {
      const char* name;
      const char* value;
    };
    const Expected strings[] = {
        {"FileVersion", KORVANE_TEST_VERSION}, {"ProductVersion", KORVANE_TEST_VERSION},
        {"ProductName", KORVANE_TEST_PRODUCT}, {"FileDescription", image.description},
        {"OriginalFilename", image.file},
    };
    for (const Expected& expected : strings) {
      EXPECT_EQ(expected.value, VersionString(info, block, expected.name)) << expected.name;
    }

    // The PE header's image version: the same major and minor.
    CImageFile file;
    ASSERT_TRUE(file.Load(path));
    EXPECT_EQ(KORVANE_TEST_VERSION_MAJOR, file.Headers().OptionalHeader.MajorImageVersion);
    EXPECT_EQ(KORVANE_TEST_VERSION_MINOR, file.Headers().OptionalHeader.MinorImageVersion);
  }
}

// Address-space randomization and no-execute data on both architectures,
// 64-bit randomization on x64; NO_SEH on x86, where an image without a SafeSEH
// table must say it registers no frame-based handler (release_images.cmake checks
// its code for that chain). Control Flow Guard is not claimed: this toolchain
// cannot instrument the code for it.
TEST(ReleaseImage, IsHardenedAsASecurityReviewChecksIt) {
#ifdef _WIN64
  const WORD required = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT |
                        IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA;
#else
  const WORD required =
      IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT | IMAGE_DLLCHARACTERISTICS_NO_SEH;
#endif
  for (const ShippedImage& image : kShipped) {
    SCOPED_TRACE(image.file);
    CImageFile file;
    ASSERT_TRUE(file.Load(BesideTestProgram(image.file)));
    const WORD characteristics = file.Headers().OptionalHeader.DllCharacteristics;
    EXPECT_EQ(required, characteristics & required) << std::hex << characteristics;
    EXPECT_EQ(0, characteristics & IMAGE_DLLCHARACTERISTICS_GUARD_CF) << std::hex << characteristics;
  }
}

// The image is stripped: no symbol table, no DWARF sections (ld gives those
// long names, written "/N"). Its CodeView record names the PDB by file name
// alone, the build folder left out, and that PDB, beside it, is the one:
// same GUID, same age. Its signature, which ld sets to the time of the link,
// was made from the GUID, so that two builds give the same bytes.
TEST(ReleaseImage, IsStrippedAndItsDebugRecordNamesThePdbBesideIt) {
  for (const ShippedImage& image : kShipped) {
    SCOPED_TRACE(image.file);
    CImageFile file;
    ASSERT_TRUE(file.Load(BesideTestProgram(image.file)));
    EXPECT_EQ(0u, file.Headers().FileHeader.PointerToSymbolTable);
    EXPECT_EQ(0u, file.Headers().FileHeader.NumberOfSymbols);
    for (const IMAGE_SECTION_HEADER& section : file.Sections()) {
      const std::string name(reinterpret_cast<const char*>(section.Name),
                             strnlen(reinterpret_cast<const char*>(section.Name), IMAGE_SIZEOF_SHORT_NAME));
      EXPECT_NE('/', name[0]) << name;
      EXPECT_NE(0u, name.compare(0, 6, ".debug")) << name;
    }

    CImageFile::CodeView record;
    ASSERT_TRUE(file.GetCodeView(&record)) << "no CodeView debug record";
    EXPECT_EQ(WithoutExtension(image.file) + ".pdb", record.pdbName);
    PdbIdentity pdb;
    ASSERT_TRUE(ReadPdbIdentity(BesideTestProgram(record.pdbName.c_str()), &pdb)) << record.pdbName;
    EXPECT_EQ(20000404u, pdb.version);  // VC70, the format of PDBs with a GUID
    EXPECT_EQ(0, std::memcmp(&record.guid, &pdb.guid, sizeof(GUID)));
    EXPECT_EQ(record.age, pdb.age);
    EXPECT_EQ(record.guid.Data1, pdb.signature);
  }
}

}  // namespace
