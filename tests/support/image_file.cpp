#include "support/image_file.h"

#include <cstring>

#include "util/file_handle.h"

namespace {

// The 32-bit little-endian word at `offset`, if the file holds it.
bool WordAt(const std::vector<unsigned char>& bytes, unsigned long long offset, DWORD* word) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(DWORD)) return false;
  std::memcpy(word, &bytes[static_cast<size_t>(offset)], sizeof(DWORD));
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
  CFileHandle file(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file.GetHandle()) return false;
  const unsigned long long size = file.GetSize();
  // The images and PDBs read here are well under 64 MB; anything larger is
  // not one of them.
  if (size == 4294967295ull || size > 64u * 1024 * 1024) return false;
  bytes->assign(static_cast<size_t>(size), 0);
  DWORD read = 0;
  return size == 0 || (file.Read(bytes->data(), static_cast<DWORD>(size), &read) && read == size);
}

bool CImageFile::Load(const std::string& path) {
  m_headers = nullptr;
  m_sections.clear();
  if (!ReadWholeFile(path, &m_bytes)) return false;
  IMAGE_DOS_HEADER dos;
  if (m_bytes.size() < sizeof dos) return false;
  std::memcpy(&dos, m_bytes.data(), sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
  const size_t nt = static_cast<size_t>(dos.e_lfanew);
  if (nt > m_bytes.size() || m_bytes.size() - nt < sizeof(IMAGE_NT_HEADERS)) return false;
  // Aligned for the structure: e_lfanew is 8-aligned in what ld writes, but a
  // file may place the headers anywhere.
  if (nt % alignof(IMAGE_NT_HEADERS) != 0) return false;
  m_headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(&m_bytes[nt]);
  if (m_headers->Signature != IMAGE_NT_SIGNATURE || m_headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
      m_headers->FileHeader.SizeOfOptionalHeader != sizeof(IMAGE_OPTIONAL_HEADER)) {
    m_headers = nullptr;
    return false;
  }
  const size_t first = nt + offsetof(IMAGE_NT_HEADERS, OptionalHeader) + m_headers->FileHeader.SizeOfOptionalHeader;
  const size_t count = m_headers->FileHeader.NumberOfSections;
  if (first > m_bytes.size() || (m_bytes.size() - first) / sizeof(IMAGE_SECTION_HEADER) < count) {
    m_headers = nullptr;
    return false;
  }
  m_sections.resize(count);
  if (count) std::memcpy(m_sections.data(), &m_bytes[first], count * sizeof(IMAGE_SECTION_HEADER));
  return true;
}

const unsigned char* CImageFile::AtRva(DWORD rva, DWORD size) const {
  for (const IMAGE_SECTION_HEADER& section : m_sections) {
    const DWORD start = section.VirtualAddress;
    const DWORD inFile = section.SizeOfRawData;
    if (rva < start || rva - start > inFile || inFile - (rva - start) < size) continue;
    const unsigned long long offset = static_cast<unsigned long long>(section.PointerToRawData) + (rva - start);
    if (offset > m_bytes.size() || m_bytes.size() - offset < size) return nullptr;
    return &m_bytes[static_cast<size_t>(offset)];
  }
  return nullptr;
}

bool CImageFile::GetCodeView(CodeView* record) const {
  if (!m_headers) return false;
  const IMAGE_DATA_DIRECTORY& directory = m_headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  const unsigned char* entries = AtRva(directory.VirtualAddress, directory.Size);
  if (!entries) return false;
  for (DWORD i = 0; i < directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY); ++i) {
    IMAGE_DEBUG_DIRECTORY entry;
    std::memcpy(&entry, entries + i * sizeof entry, sizeof entry);
    if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    // "RSDS", the GUID, the age, then the name and its terminating zero.
    const size_t fixed = 4 + sizeof(GUID) + sizeof(DWORD);
    const size_t offset = entry.PointerToRawData;
    if (entry.SizeOfData <= fixed || offset > m_bytes.size() || m_bytes.size() - offset < entry.SizeOfData) {
      return false;
    }
    const unsigned char* data = &m_bytes[offset];
    if (std::memcmp(data, "RSDS", 4) != 0) return false;
    std::memcpy(&record->guid, data + 4, sizeof(GUID));
    std::memcpy(&record->age, data + 4 + sizeof(GUID), sizeof(DWORD));
    const char* name = reinterpret_cast<const char*>(data + fixed);
    const size_t room = entry.SizeOfData - fixed;
    const void* end = std::memchr(name, '\0', room);
    if (!end) return false;
    record->pdbName.assign(name, static_cast<const char*>(end) - name);
    return true;
  }
  return false;
}

bool ReadPdbIdentity(const std::string& path, PdbIdentity* identity) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  // The superblock: the magic, then block size, free block map, block count,
  // directory bytes, a reserved word and the block of the directory's list.
  // (The literal is split where "\x1aD" would read as one escape.)
  static const char kMagic[] =
      "Microsoft C/C++ MSF 7.00\r\n\x1a"
      "DS\0\0";
  if (bytes.size() < sizeof kMagic + 24 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  DWORD block = 0, directoryBytes = 0, blockList = 0;
  if (!WordAt(bytes, 32, &block) || !WordAt(bytes, 44, &directoryBytes) || !WordAt(bytes, 52, &blockList)) {
    return false;
  }
  if (block < 512 || (block & (block - 1)) != 0) return false;
  // A word of the directory, which may span several blocks.
  auto directoryWord = [&](DWORD offset, DWORD* word) {
    DWORD number = 0;
    return offset < directoryBytes &&
           WordAt(bytes, static_cast<unsigned long long>(blockList) * block + 4ull * (offset / block), &number) &&
           WordAt(bytes, static_cast<unsigned long long>(number) * block + offset % block, word);
  };
  DWORD streams = 0, size0 = 0, first1 = 0;
  if (!directoryWord(0, &streams) || streams < 2 || streams > directoryBytes / 4) return false;
  if (!directoryWord(4, &size0)) return false;
  const DWORD blocks0 = size0 == 0xFFFFFFFFu ? 0 : (size0 + block - 1) / block;
  if (!directoryWord(4 + 4 * streams + 4 * blocks0, &first1)) return false;
  const unsigned long long info = static_cast<unsigned long long>(first1) * block;
  if (info > bytes.size() || bytes.size() - info < 12 + sizeof(GUID)) return false;
  std::memcpy(&identity->version, &bytes[static_cast<size_t>(info)], 4);
  std::memcpy(&identity->signature, &bytes[static_cast<size_t>(info) + 4], 4);
  std::memcpy(&identity->age, &bytes[static_cast<size_t>(info) + 8], 4);
  std::memcpy(&identity->guid, &bytes[static_cast<size_t>(info) + 12], sizeof(GUID));
  return true;
}
