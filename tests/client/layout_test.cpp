// The binary contract a host is compiled against: the order of the tables of
// IKorvane, IPacket, ISendHook and ILog, the place of m_pSendHook, and the
// conventions where GCC's C++ interface differs from the platform's (the
// hook's deleting destructor in slot 0, GetReservedBlock's result). A host
// built by another compiler calls slots by index, so the tests call them by
// index too. tests/msvc_host runs the same contract from a host built in the
// platform's interface.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "client/client.h"
#include "client/client_test_access.h"
#include "korvane.h"
#include "log/log.h"
#include "support/loopback.h"

namespace {

// Slot index of a virtual member function: under the Itanium C++ ABI a
// pointer to a virtual member holds 1 + the slot's byte offset in the table.
template <class F>
int SlotOf(F member) {
  static_assert(sizeof(F) == 2 * sizeof(void*), "pointer to member: function and adjustment");
  ptrdiff_t raw;
  std::memcpy(&raw, &member, sizeof raw);
  return raw & 1 ? static_cast<int>((raw - 1) / sizeof(void*)) : -1;
}

TEST(Layout, KorvaneTableOrder) {
  EXPECT_EQ(0, SlotOf(&IKorvane::Start));
  EXPECT_EQ(1, SlotOf(&IKorvane::GetPacket));
  EXPECT_EQ(2, SlotOf(&IKorvane::Stop));
  EXPECT_EQ(3, SlotOf(&IKorvane::CreatePacket));
  EXPECT_EQ(4, SlotOf(&IKorvane::ReleasePacket));
  EXPECT_EQ(5, SlotOf(&IKorvane::Send));
  EXPECT_EQ(6, SlotOf(&IKorvane::GetReservedBlockInto));
  EXPECT_EQ(7, SlotOf(&IKorvane::IsConnected));
  EXPECT_EQ(8, SlotOf(&IKorvane::Release));
  EXPECT_EQ(9, SlotOf(&IKorvane::GetRecvEvent));
  EXPECT_EQ(10, SlotOf(&IKorvane::SetLog));
}

TEST(Layout, PacketTableOrder) {
  EXPECT_EQ(0, SlotOf(&IPacket::Fill));
  EXPECT_EQ(1, SlotOf(&IPacket::GetTag));
  EXPECT_EQ(2, SlotOf(&IPacket::GetBodyLength));
  EXPECT_EQ(3, SlotOf(&IPacket::GetBody));
  EXPECT_EQ(4, SlotOf(&IPacket::GetFrame));
  EXPECT_EQ(5, SlotOf(&IPacket::GetFrameLength));
  EXPECT_EQ(6, SlotOf(&IPacket::SetParam));
  EXPECT_EQ(7, SlotOf(&IPacket::GetParam));
}

// The platform's three slots; GCC's own two destructor slots come after them.
TEST(Layout, SendHookTableOrder) {
  EXPECT_EQ(0, SlotOf(&ISendHook::DeletingDestructor));
  EXPECT_EQ(1, SlotOf(&ISendHook::Reserved));
  EXPECT_EQ(2, SlotOf(&ISendHook::OnPacketSent));
}

TEST(Layout, LogTableOrder) {
  EXPECT_EQ(0, SlotOf(&ILog::Error));
  EXPECT_EQ(1, SlotOf(&ILog::Waring));
  EXPECT_EQ(2, SlotOf(&ILog::Record));
}

TEST(Layout, SendHookPointerFollowsTheTablePointer) {
  IKorvane* client = CreateKorvane();
  const char* base = reinterpret_cast<const char*>(client);
  EXPECT_EQ(static_cast<ptrdiff_t>(sizeof(void*)), reinterpret_cast<const char*>(&client->m_pSendHook) - base);
  void* slot;
  std::memcpy(&slot, base + sizeof(void*), sizeof slot);
  EXPECT_EQ(nullptr, slot);  // null until the host assigns a hook
  client->Release();
}

// After the table pointer and the hook pointer, in pointer-sized steps: the
// socket, receive worker and send worker pointers, the 64-byte reserved
// block, the event, the flag (x86: 8, 12, 16, 20, 84, 88; x64: 16, 24, 32,
// 40, 104, 112).
TEST(Layout, ClientMembersInOrder) {
  const ptrdiff_t p = sizeof(void*);
  CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
  const ClientTestAccess::Layout at = ClientTestAccess::LayoutOf(*client);
  EXPECT_EQ(2 * p, at.socket);
  EXPECT_EQ(3 * p, at.recvWorker);
  EXPECT_EQ(4 * p, at.sendWorker);
  EXPECT_EQ(5 * p, at.reservedBlock);
  EXPECT_EQ(5 * p + 64, at.recvEvent);
  EXPECT_EQ(6 * p + 64, at.connected);
  EXPECT_EQ(64u, sizeof(KorvaneReservedBlock));
  client->Release();
}

// A host calling through raw table slots with the platform's convention of
// member functions gets each operation where the table says it is: on x86
// thiscall, on x64 the one convention (this in RCX), where GCC ignores
// __thiscall.
using Thiscall0 = void*(__thiscall*)(void*);
using CreateFn = IPacket*(__thiscall*)(void*);
using ReleaseFn = void(__thiscall*)(void*, IPacket**);
using FillFn = bool(__thiscall*)(void*, unsigned short, unsigned int, const void*);
using U16Fn = unsigned short(__thiscall*)(void*);
using IntFn = int(__thiscall*)(void*);
using U32Fn = unsigned int(__thiscall*)(void*);
using SetParamFn = void(__thiscall*)(void*, unsigned int);
using SendFn = bool(__thiscall*)(void*, IPacket*);
using LongFn = LONG(__thiscall*)(void*);
using StopFn = DWORD(__thiscall*)(void*, DWORD);
using SetLogFn = void(__thiscall*)(void*, ILog*);
// The platform's conventions of a struct result and of a deleting destructor.
using ReservedBlockFn = KorvaneReservedBlock*(__thiscall*)(void*, KorvaneReservedBlock*);
using DeletingDestructorFn = void*(__thiscall*)(void*, unsigned int);
using OnPacketSentFn = bool(__thiscall*)(void*, IPacket*);

template <class Fn>
Fn Slot(void* object, int index) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(table[index]);
}

TEST(Layout, RawSlotCallsReachTheRightOperations) {
  void* client = CreateKorvane();
  IPacket* packet = Slot<CreateFn>(client, 3)(client);
  ASSERT_NE(nullptr, packet);
  EXPECT_TRUE(Slot<FillFn>(packet, 0)(packet, 0x0102, 3, "abc"));
  Slot<SetParamFn>(packet, 6)(packet, 0x0A0B0C0D);
  EXPECT_EQ(0x0102, Slot<U16Fn>(packet, 1)(packet));
  EXPECT_EQ(3, Slot<U16Fn>(packet, 2)(packet));
  EXPECT_EQ(0, std::memcmp("abc", Slot<Thiscall0>(packet, 3)(packet), 3));
  EXPECT_EQ(0, std::memcmp("\x03\x00\x02\x01\x0D\x0C\x0B\x0A"
                           "abc",
                           Slot<Thiscall0>(packet, 4)(packet), 11));
  EXPECT_EQ(11, Slot<IntFn>(packet, 5)(packet));
  EXPECT_EQ(0x0A0B0C0Du, Slot<U32Fn>(packet, 7)(packet));

  EXPECT_FALSE(Slot<SendFn>(client, 5)(client, nullptr));
  EXPECT_EQ(nullptr, Slot<Thiscall0>(client, 1)(client));  // GetPacket before Start
  EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), Slot<StopFn>(client, 2)(client, 0));
  EXPECT_EQ(0, Slot<LongFn>(client, 7)(client));
  EXPECT_EQ(nullptr, Slot<Thiscall0>(client, 9)(client));  // GetRecvEvent before Start
  Slot<ReleaseFn>(client, 4)(client, &packet);
  EXPECT_EQ(nullptr, packet);
  Slot<Thiscall0>(client, 8)(client);  // Release
}

// The platform's struct return: the result's address first on the stack
// (x86) or in RDX after this in RCX (x64), filled and handed back; the client object (its table pointer first) is
// left as it was, so the next call still works.
TEST(Layout, ReservedBlockComesBackThroughTheResultAddress) {
  void* client = CreateKorvane();
  void* const table = *static_cast<void**>(client);
  KorvaneReservedBlock block;
  std::memset(&block, 0xA5, sizeof block);
  EXPECT_EQ(&block, Slot<ReservedBlockFn>(client, 6)(client, &block));
  const KorvaneReservedBlock zero = {};
  EXPECT_EQ(0, std::memcmp(&zero, &block, sizeof block));
  EXPECT_EQ(table, *static_cast<void**>(client));
  EXPECT_EQ(0, Slot<LongFn>(client, 7)(client));
  // The inline wrapper a host calls reads the same 64 zero bytes.
  const KorvaneReservedBlock byValue = static_cast<IKorvane*>(client)->GetReservedBlock();
  EXPECT_EQ(0, std::memcmp(&zero, &byValue, sizeof byValue));
  Slot<Thiscall0>(client, 8)(client);  // Release
}

TEST(Layout, SetLogIsTheLastSlot) {
  void* client = CreateKorvane();
  ILog* const before = g_pLog;
  int storage = 0;
  ILog* const marker = reinterpret_cast<ILog*>(&storage);  // stored, never called
  Slot<SetLogFn>(client, 10)(client, marker);
  EXPECT_EQ(marker, g_pLog);
  Slot<SetLogFn>(client, 10)(client, before);
  Slot<Thiscall0>(client, 8)(client);
}

// A hook as a MinGW host writes it; it counts its destructor and its own
// operator delete, which the deleting destructor must reach.
struct CountingHook : ISendHook {
  explicit CountingHook(int* destroyed) : m_destroyed(destroyed) {}
  ~CountingHook() override { ++*m_destroyed; }
  bool OnPacketSent(IPacket* packet) override {
    m_sent = packet;
    return true;
  }
  static void operator delete(void* memory) {
    ++s_freed;
    ::operator delete(memory);
  }
  int* m_destroyed;
  IPacket* m_sent = nullptr;
  static int s_freed;
};
int CountingHook::s_freed = 0;

// Slot 0 with flags 0 destroys without freeing; with bit 0 set it frees
// through the class's operator delete. Both return the object's address.
TEST(Layout, HookSlotZeroIsThePlatformsDeletingDestructor) {
  struct Case {
    unsigned int flags;
    int freed;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    CountingHook::s_freed = 0;
    int destroyed = 0;
    alignas(CountingHook) unsigned char storage[sizeof(CountingHook)];
    CountingHook* hook = c.flags & 1 ? new CountingHook(&destroyed) : new (storage) CountingHook(&destroyed);
    void* const address = hook;
    EXPECT_EQ(address, Slot<DeletingDestructorFn>(hook, 0)(hook, c.flags));
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(c.freed, CountingHook::s_freed);
  }
}

TEST(Layout, HookSlotTwoIsOnPacketSent) {
  int destroyed = 0;
  CountingHook hook(&destroyed);
  IPacket* const packet = reinterpret_cast<IPacket*>(&destroyed);  // only passed on
  EXPECT_TRUE(Slot<OnPacketSentFn>(&hook, 2)(&hook, packet));
  EXPECT_EQ(packet, hook.m_sent);
}

// A hook whose table is shaped as the platform's compiler lays it out: three
// slots, then two entries standing for GCC's destructor slots; a call of the
// unused operation or of either of those is counted. The client calls OnPacketSent
// through slot 2 and, on Release, deletes the hook through slot 0 with
// flags 1; GCC's destructor slots (3 and 4) are never used.
struct PlatformShapedHook {
  void* const* table;
  unsigned int deleteFlags = 0;
  int deletes = 0;
  int sent = 0;
  int unexpectedCalls = 0;
  IKorvane* client = nullptr;
  HANDLE sentEvent = nullptr;
};
void* __thiscall ShapedDelete(void* self, unsigned int flags) {
  auto* hook = static_cast<PlatformShapedHook*>(self);
  hook->deleteFlags = flags;
  ++hook->deletes;
  return self;
}
void __thiscall ShapedReserved(void* self) { ++static_cast<PlatformShapedHook*>(self)->unexpectedCalls; }
bool __thiscall ShapedSent(void* self, IPacket* packet) {
  auto* hook = static_cast<PlatformShapedHook*>(self);
  hook->client->ReleasePacket(&packet);
  ++hook->sent;
  ::SetEvent(hook->sentEvent);
  return true;
}
void __thiscall ShapedUnexpected(void* self) { ++static_cast<PlatformShapedHook*>(self)->unexpectedCalls; }

TEST(Layout, ClientUsesOnlyThePlatformsThreeHookSlots) {
  void* const table[] = {reinterpret_cast<void*>(&ShapedDelete), reinterpret_cast<void*>(&ShapedReserved),
                         reinterpret_cast<void*>(&ShapedSent), reinterpret_cast<void*>(&ShapedUnexpected),
                         reinterpret_cast<void*>(&ShapedUnexpected)};
  PlatformShapedHook hook{table};
  hook.sentEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  IKorvane* client = CreateKorvane();
  hook.client = client;
  client->m_pSendHook = reinterpret_cast<ISendHook*>(&hook);
  ASSERT_TRUE(client->Start("127.0.0.1", listener.port()));
  CNetSocket server;
  ASSERT_TRUE(listener.Accept(&server));
  IPacket* packet = client->CreatePacket();
  ASSERT_TRUE(packet->Fill(1, 2, "ok"));
  ASSERT_TRUE(client->Send(packet));
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(hook.sentEvent, 10000));
  client->Stop(10000);
  client->Release();
  EXPECT_EQ(1, hook.sent);
  EXPECT_EQ(1, hook.deletes);
  EXPECT_EQ(1u, hook.deleteFlags);
  EXPECT_EQ(0, hook.unexpectedCalls);
  ::CloseHandle(hook.sentEvent);
}

}  // namespace
