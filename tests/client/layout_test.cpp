// The binary contract a host is compiled against: the order of the tables of
// IKorvane, IPacket and ISendHook, and the place of m_pSendHook. A host built
// by another compiler of the same ABI calls slots by index, so the tests call
// them by index too.
#include <gtest/gtest.h>

#include <cstring>

#include "client/client.h"
#include "korvane.h"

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
  EXPECT_EQ(6, SlotOf(&IKorvane::GetReservedBlock));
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

// The virtual destructor comes first; under this ABI it takes two slots
// (complete and deleting destructor), so the two operations follow at 2 and 3.
TEST(Layout, SendHookTableOrder) {
  EXPECT_EQ(2, SlotOf(&ISendHook::Reserved));
  EXPECT_EQ(3, SlotOf(&ISendHook::OnPacketSent));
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

TEST(Layout, ClientMembersInOrder) {
  CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
  const char* base = reinterpret_cast<const char*>(client);
  auto at = [base](const volatile void* member) { return reinterpret_cast<const volatile char*>(member) - base; };
  EXPECT_EQ(8, at(&client->m_pSocket));
  EXPECT_EQ(12, at(&client->m_pRecvWorker));
  EXPECT_EQ(16, at(&client->m_pSendWorker));
  EXPECT_EQ(20, at(&client->m_reservedBlock));
  EXPECT_EQ(84, at(&client->m_hRecvEvent));
  EXPECT_EQ(88, at(&client->m_connected));
  EXPECT_EQ(64u, sizeof(KorvaneReservedBlock));
  client->Release();
}

// A host calling through raw table slots with the thiscall convention gets
// each operation where the table says it is.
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
  EXPECT_EQ(0, std::memcmp("\x03\x00\x02\x01\x0D\x0C\x0B\x0A" "abc", Slot<Thiscall0>(packet, 4)(packet), 11));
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

}  // namespace
