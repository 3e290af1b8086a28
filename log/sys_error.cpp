#include "util/platform.h"

#include "log/sys_error.h"

#include <cstring>
#include <utility>

namespace {

// A block of the same kind FormatMessageA allocates, holding a copy of the
// text; null when there is no text or no memory.
HLOCAL CopyBlock(HLOCAL block) {
  if (!block) return nullptr;
  const char* text = static_cast<const char*>(::LocalLock(block));
  if (!text) return nullptr;
  const size_t size = std::strlen(text) + 1;
  HLOCAL copy = ::LocalAlloc(LMEM_FIXED, size);
  if (copy) std::memcpy(copy, text, size);
  ::LocalUnlock(block);
  return copy;
}

}  // namespace

CSysErrorException::CSysErrorException(const char* description, DWORD code)
    : std::runtime_error(description ? description : ""), m_dwCode(code) {
  // Without a text for the code the call fails and no block is made.
  HLOCAL message = nullptr;
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                   reinterpret_cast<char*>(&message), 0, nullptr);
  m_message.Reset(message);
}

CSysErrorException::CSysErrorException(const CSysErrorException& other)
    : std::runtime_error(other), m_dwCode(other.m_dwCode), m_message(CopyBlock(other.m_message.Get())) {}

// The base's text is shared and reference-counted: it is moved as a whole
// base, and the code and the block are taken from `other` before nothing
// else of it is read.
CSysErrorException::CSysErrorException(CSysErrorException&& other) noexcept
    : std::runtime_error(static_cast<std::runtime_error&&>(other)),
      m_dwCode(other.m_dwCode),
      m_message(std::move(other.m_message)) {}

// A copy's block is a copy of the text (or none, should the heap have none).
CSysErrorException& CSysErrorException::operator=(const CSysErrorException& other) {
  if (this == &other) return *this;
  std::runtime_error::operator=(other);
  m_dwCode = other.m_dwCode;
  m_message.Reset(CopyBlock(other.m_message.Get()));
  return *this;
}

CSysErrorException& CSysErrorException::operator=(CSysErrorException&& other) noexcept {
  m_dwCode = other.m_dwCode;
  m_message = std::move(other.m_message);
  std::runtime_error::operator=(static_cast<std::runtime_error&&>(other));
  return *this;
}

CSysErrorException::~CSysErrorException() = default;

const char* CSysErrorException::GetSystemMessage() const {
  if (!m_message) return nullptr;
  return static_cast<const char*>(::LocalLock(m_message.Get()));
}

std::string CSysErrorException::GetText() const {
  std::string text = what();
  text += "\n";
  if (const char* message = GetSystemMessage()) text += message;
  return text;
}

std::string GetLastErrorText() {
  const DWORD code = ::GetLastError();
  return CSysErrorException("", code).GetText();
}
