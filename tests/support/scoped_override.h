// CScopedOverride: the tests' one way to change what the library calls. It
// replaces one entry (a function pointer of a call table such as
// g_socketCalls or g_syncCreateCalls, a step hook, an import-table slot) for
// its own lifetime and puts back the entry it found when destroyed, on every
// way out of a test:
//   CScopedOverride send(g_socketCalls.wsaSend, &ScriptedSend);
//   send.Original()   the entry as it was, for the replacement to call on
// Overrides of one entry nest and restore in reverse order. The entry is
// written with one pointer-sized store: install an override before the
// threads that read the entry start, or where a thread may as well see the
// new entry at its next read.
//
// `Write` stores into the entry; the default assigns. An import-table slot,
// in read-only pages, passes a writer that unprotects them
// (support/import_patch.h). Header-only and free of the standard library,
// so the host built without a C runtime uses it too.
#pragma once

struct AssignEntry {
  template <class T>
  static void Write(T& entry, T value) {
    entry = value;
  }
};

template <class T, class Write = AssignEntry>
class CScopedOverride {
 public:
  CScopedOverride(T& entry, T replacement) : m_entry(&entry), m_original(entry) { Write::Write(entry, replacement); }
  ~CScopedOverride() { Restore(); }
  CScopedOverride(const CScopedOverride&) = delete;
  CScopedOverride& operator=(const CScopedOverride&) = delete;

  T Original() const { return m_original; }
  // Puts the original back now; later calls, and the destructor, do nothing.
  void Restore() {
    if (!m_entry) return;
    Write::Write(*m_entry, m_original);
    m_entry = nullptr;
  }

 private:
  T* m_entry;
  T m_original;
};

// The entry's own type, whatever the replacement's spelling (a function's
// name, a lambda without captures, nullptr).
template <class T, class U>
CScopedOverride(T&, U) -> CScopedOverride<T>;
