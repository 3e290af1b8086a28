#include "client/worker.h"

#include "client/packet_blocks.h"

bool CWorker::StartThread(LPTHREAD_START_ROUTINE routine, void* argument, SIZE_T stackReserve) {
  // A reference on the module that holds this code (the DLL, or the program
  // the library is linked into), for the thread to give back as it exits.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CWorker::Exit),
                            &m_module))
    return false;
  m_set.inside.fetch_add(1, std::memory_order_relaxed);  // before the thread can take itself off
  const DWORD flags = stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  m_thread.Reset(::CreateThread(nullptr, stackReserve, routine, argument, flags, nullptr));
  if (Started()) return true;
  m_set.inside.fetch_sub(1, std::memory_order_relaxed);
  ::FreeLibrary(m_module);
  m_module = nullptr;
  return false;
}

// Release: all the thread did in the client comes before the count's fall,
// and so before the waiter that sees the done event set.
void CWorker::Exit(const ThreadExit& exit, void (*afterLeaving)(void*), void* context) {
  const ThreadExit mine = exit;  // the caller's copy may be on a frame about to go
  packet_blocks::LeaveThread();
  if (mine.inside->fetch_sub(1, std::memory_order_acq_rel) == 1) ::SetEvent(mine.done);
  if (afterLeaving) afterLeaving(context);
  ::FreeLibraryAndExitThread(mine.module, 0);
}
