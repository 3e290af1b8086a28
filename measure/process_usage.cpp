#include "measure/process_usage.h"

#include <psapi.h>

#include <cstddef>

namespace {

// One row of the system handle table as NtQuerySystemInformation class 16
// (SystemHandleInformation) returns it: 16 bytes on x86, 24 on x64, where
// the object pointer is 8 bytes and the row is padded to its alignment.
struct HandleEntry {
  ULONG ownerPid;  // USHORT process id and USHORT back-trace index on Windows
  BYTE objectType;
  BYTE flags;
  USHORT handle;
  void* object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
static_assert(sizeof(HandleEntry) == (sizeof(void*) == 4 ? 16 : 24), "SYSTEM_HANDLE_TABLE_ENTRY_INFO");
static_assert(offsetof(HandleTable, entries) == sizeof(void*), "SYSTEM_HANDLE_INFORMATION");

const ULONG kSystemHandleInformation = 16;
const LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

// The table is read into pages of its own, not the heap, so that reading it
// leaves the heap and the allocation count as they were.
DWORD CountInSystemTable() {
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  const DWORD self = ::GetCurrentProcessId();
  for (ULONG size = 64 * 1024; size <= 64u * 1024 * 1024; size *= 2) {
    void* buffer = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!buffer) return 0;
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformation, buffer, size, &needed);
    DWORD count = 0;
    if (status == 0) {
      const auto* table = static_cast<const HandleTable*>(buffer);
      for (ULONG i = 0; i < table->count; ++i)
        if ((table->entries[i].ownerPid & 0xFFFF) == (self & 0xFFFF)) ++count;
    }
    ::VirtualFree(buffer, 0, MEM_RELEASE);
    if (status != kInfoLengthMismatch) return count;
  }
  return 0;
}

SIZE_T CommittedPrivateRegions() {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  SIZE_T total = 0;
  const char* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
  const char* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
  MEMORY_BASIC_INFORMATION region;
  while (at < end && ::VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

}  // namespace

DWORD ProcessHandleCount() {
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
  return CountInSystemTable();  // Wine 8: a process always has handles, so 0 means unanswered
}

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
      counters.PrivateUsage != 0)
    return counters.PrivateUsage;
  return CommittedPrivateRegions();  // Wine 8 reports 0
}

SIZE_T WorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}
