// The images the build ships, read as files from disk, for tests of what the
// linker wrote into them: a PE file's headers, sections and CodeView debug
// record, and the identity (GUID and age) of a PDB.
//
// Both readers take the whole file into memory and check every offset they
// follow against its size: a truncated or foreign file fails the load, it is
// never read past its end.
#pragma once

#include "util/platform.h"

#include <string>
#include <vector>

// A PE file of this process's format (PE32 in a 32-bit test program, PE32+ in
// a 64-bit one).
class CImageFile {
 public:
  // False when the file cannot be read or is not a PE file of this format.
  bool Load(const std::string& path);

  const IMAGE_NT_HEADERS& Headers() const { return *m_headers; }
  const std::vector<IMAGE_SECTION_HEADER>& Sections() const { return m_sections; }
  // The file's bytes of [rva, rva + size) inside one section; null when the
  // range is not wholly inside one section's bytes in the file.
  const unsigned char* AtRva(DWORD rva, DWORD size) const;

  // The CodeView record of the debug directory: "RSDS", the PDB's GUID, its
  // age and the PDB's name as the image gives it. False when there is none.
  struct CodeView {
    GUID guid;
    DWORD age;
    std::string pdbName;
  };
  bool GetCodeView(CodeView* record) const;

 private:
  std::vector<unsigned char> m_bytes;
  const IMAGE_NT_HEADERS* m_headers = nullptr;
  std::vector<IMAGE_SECTION_HEADER> m_sections;
};

// A PDB's identity as its information stream (stream 1 of the MSF container)
// holds it: version, signature, age, GUID.
struct PdbIdentity {
  DWORD version;
  DWORD signature;
  DWORD age;
  GUID guid;
};
// False when the file cannot be read or is not an MSF 7.00 container with an
// information stream.
bool ReadPdbIdentity(const std::string& path, PdbIdentity* identity);

// The whole file, or false.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes);
