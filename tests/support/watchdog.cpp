/*
 * Runs work on a thread that uses a heap copy of it, so that a caller which gives up waiting can
 * return while the thread goes on.
 */
#include "support/watchdog.h"

namespace {
DWORD WINAPI RunWork(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return 0;
}
}  // namespace

bool RunWithin(DWORD timeoutMs, std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  HANDLE thread = ::CreateThread(nullptr, 0, RunWork, owned, 0, nullptr);
  if (!thread) {
    delete owned;
    return false;
  }
  if (::WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0) return false;  // leaves `owned` to the thread
  ::CloseHandle(thread);
  delete owned;
  return true;
}
