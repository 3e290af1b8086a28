// A directory tree of a test's own under the system's temporary directory,
// removed with everything in it when the object goes. Removal first leaves
// the tree if the process's current directory lies inside it.
#pragma once

#include "util/platform.h"

#include <string>

class CTempTree {
 public:
  explicit CTempTree(const wchar_t* tag);
  ~CTempTree();
  CTempTree(const CTempTree&) = delete;
  CTempTree& operator=(const CTempTree&) = delete;

  // The root, ending in a backslash; `Path(rel)` is the root followed by rel.
  const std::wstring& Root() const { return m_root; }
  std::wstring Path(const std::wstring& relative) const { return m_root + relative; }
  bool MakeDir(const std::wstring& relative) const;
  bool WriteFile(const std::wstring& relative, const std::string& bytes) const;

 private:
  std::wstring m_root;
};

// The ANSI code page form of wide text, as the narrow system calls give it.
std::string ToAnsi(const std::wstring& text);
