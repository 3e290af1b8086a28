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
    : std::runtime_error(description ? description : ""), m_dwCode(code), m_hMessage(nullptr) {
  // Without a text for the code the call fails and the message stays null.
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                   reinterpret_cast<char*>(&m_hMessage), 0, nullptr);
}

CSysErrorException::CSysErrorException(const CSysErrorException& other)
    : std::runtime_error(other), m_dwCode(other.m_dwCode), m_hMessage(CopyBlock(other.m_hMessage)) {}

CSysErrorException::CSysErrorException(CSysErrorException&& other) noexcept
    : std::runtime_error(other), m_dwCode(other.m_dwCode), m_hMessage(other.m_hMessage) {
  other.m_hMessage = nullptr;
}

CSysErrorException& CSysErrorException::operator=(CSysErrorException other) noexcept {
  std::runtime_error::operator=(other);
  m_dwCode = other.m_dwCode;
  std::swap(m_hMessage, other.m_hMessage);
  return *this;
}

CSysErrorException::~CSysErrorException() {
  if (m_hMessage) ::LocalFree(m_hMessage);
}

const char* CSysErrorException::GetSystemMessage() const {
  if (!m_hMessage) return nullptr;
  return static_cast<const char*>(::LocalLock(m_hMessage));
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
