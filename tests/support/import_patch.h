// CImportPatch: points one module's import of one function at a replacement,
// and puts the original back: a CScopedOverride of the import-table slot. CMallocFailingOnce, built on it, makes the
// next allocation of a module fail, for tests of what a host sees when the
// library runs out of memory, without taking memory from the machine
// (korvane.dll's operator new calls the C runtime's malloc through its
// import table).
//
// Header-only and written on the basics of <windows.h> alone, reading the PE
// headers by their documented offsets, so that the MinGW hosts and the host
// built in the platform's interface (whose stand-in windows.h declares only
// what it uses) share it. The same code reads PE32 (x86) and PE32+ (x64)
// images.
#pragma once

#include <windows.h>

#include "support/scoped_override.h"

class CImportPatch {
 public:
  // Points `module`'s import of `function` from `dll` (the DLL's name, case
  // ignored) at `replacement`; ok() tells whether the import was found.
  CImportPatch(HMODULE module, const char* dll, const char* function, void* replacement)
      : m_slot(module ? FindSlot(reinterpret_cast<const unsigned char*>(module), dll, function) : nullptr),
        m_override(m_slot ? *m_slot : s_none, m_slot ? replacement : nullptr) {}
  CImportPatch(const CImportPatch&) = delete;
  CImportPatch& operator=(const CImportPatch&) = delete;

  bool ok() const { return m_slot != nullptr; }
  // The function the import reached before the patch.
  void* original() const { return m_override.Original(); }
  // Puts the original function back; later calls do nothing.
  void Restore() { m_override.Restore(); }

 private:
  using Word = decltype(sizeof 0);  // pointer-sized: an import table entry

  static unsigned Read16(const unsigned char* at) { return at[0] | at[1] << 8; }
  static unsigned Read32(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<unsigned>(at[3]) << 24;
  }
  // A pointer-sized table entry at any alignment: the image's tables need not
  // give the alignment a plain load of one assumes. The builtin (GCC's and
  // clang's, the compilers of both hosts) needs no C runtime header, which
  // the platform-interface host does without.
  static Word ReadWord(const unsigned char* at) {
    Word word;
    __builtin_memcpy(&word, at, sizeof word);
    return word;
  }
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  static bool SameText(const char* a, const char* b, bool ignoreCase) {
    for (; *a && *b; ++a, ++b)
      if (ignoreCase ? Lower(*a) != Lower(*b) : *a != *b) return false;
    return *a == *b;
  }

  // The import address table slot of dll!function, or null.
  static void** FindSlot(const unsigned char* base, const char* dll, const char* function) {
    const unsigned char* nt = base + Read32(base + 0x3C);  // IMAGE_DOS_HEADER::e_lfanew
    const unsigned char* optional = nt + 4 + 20;           // after "PE\0\0" and IMAGE_FILE_HEADER
    const bool pe32Plus = Read16(optional) == 0x20B;       // IMAGE_NT_OPTIONAL_HDR64_MAGIC
    const unsigned char* directories = optional + (pe32Plus ? 112 : 96);
    const unsigned imports = Read32(directories + 1 * 8);  // IMAGE_DIRECTORY_ENTRY_IMPORT
    if (!imports) return nullptr;
    // IMAGE_IMPORT_DESCRIPTOR, 20 bytes: OriginalFirstThunk at 0, Name at 12,
    // FirstThunk at 16; the list ends with a descriptor of zeros.
    for (const unsigned char* d = base + imports; Read32(d + 12) != 0; d += 20) {
      if (!SameText(reinterpret_cast<const char*>(base + Read32(d + 12)), dll, true)) continue;
      const unsigned char* names = base + Read32(d);
      for (Word i = 0;; ++i) {
        const Word name = ReadWord(names + i * sizeof(Word));
        if (name == 0) break;
        if (name >> (8 * sizeof(Word) - 1)) continue;  // imported by ordinal
        // IMAGE_IMPORT_BY_NAME: a two-byte hint, then the name.
        if (SameText(reinterpret_cast<const char*>(base + name + 2), function, false))
          return reinterpret_cast<void**>(const_cast<unsigned char*>(base + Read32(d + 16))) + i;
      }
    }
    return nullptr;
  }

  // An import-table slot lies in pages the loader made read-only.
  struct UnprotectedWrite {
    static void Write(void*& slot, void* function) {
      DWORD before = 0;
      VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &before);
      slot = function;
      VirtualProtect(&slot, sizeof slot, before, &before);
    }
  };
  // Overridden when no import was found: a harmless entry of the object's own.
  static inline void* s_none = nullptr;

  void** m_slot;
  CScopedOverride<void*, UnprotectedWrite> m_override;
};

// Patches `module`'s import of the C runtime's malloc (msvcrt.dll's) so that
// the next call fails and every later one reaches malloc itself: the
// library's operator new then throws, and the C++ runtime's own allocations
// for the exception succeed. One at a time in a process; the module must
// make that next allocation on the thread that made this object, as
// CreateKorvane and Start do, since the count takes no lock.
class CMallocFailingOnce {
 public:
  explicit CMallocFailingOnce(HMODULE module)
      : m_patch(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&FailingMalloc)) {
    s_malloc = reinterpret_cast<Malloc>(m_patch.original());
    s_failuresLeft = 1;
  }
  bool ok() const { return m_patch.ok(); }
  void Restore() { m_patch.Restore(); }

 private:
  using Malloc = void*(__cdecl*)(decltype(sizeof 0));
  static void* __cdecl FailingMalloc(decltype(sizeof 0) bytes) {
    if (s_failuresLeft > 0) {
      --s_failuresLeft;
      return nullptr;
    }
    return s_malloc(bytes);
  }

  static inline Malloc s_malloc = nullptr;
  static inline int s_failuresLeft = 0;
  CImportPatch m_patch;
};
