// A host built in the platform's C++ interface: clang for i686-pc-windows-msvc
// compiles it with the project's korvane.h, lld-link links it against
// korvane.lib, and it runs without a C runtime. The suite runs it against an
// echo server (tests/client/msvc_host_test.cpp):
//   msvc_host.exe PORT
// It calls every operation of IKorvane and IPacket through the tables as this
// compiler lays them out, reads the reserved block by value, installs a send
// hook and a logger of its own, and deletes the hook through Release. Every
// failed check prints a line; the exit status is the number of failures.
//   msvc_host.exe --fail-allocation create|start [seh] PORT
// instead makes the library's first allocation in CreateKorvane or Start
// fail and says what reached this host (FailAllocation below).
#include <windows.h>  // the stand-in under include/

#include "korvane.h"
#include "runtime.h"
#include "support/import_patch.h"

namespace {

const DWORD kWaitMs = 10000;  // bounds every wait: a lost frame fails instead of hanging

int g_checks = 0;
int g_failures = 0;

void Check(bool ok, const char* what, int line) {
  ++g_checks;
  if (ok) return;
  ++g_failures;
  PrintFormat("msvc_host.cpp:%d: check failed: %s\n", line, what);
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

bool SameBytes(const void* a, const void* b, unsigned length) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (unsigned i = 0; i < length; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

bool AllZero(const KorvaneReservedBlock& block) {
  for (unsigned char byte : block.bytes)
    if (byte != 0) return false;
  return true;
}

// The last number on the command line.
unsigned short PortArgument() {
  const char* text = GetCommandLineA();
  unsigned value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9')
      value = value * 10 + static_cast<unsigned>(*c - '0');
    else
      value = 0;
  }
  return static_cast<unsigned short>(value);
}

// The frames this host sends, in order: a short body, the largest body with
// every bit of tag and param set, an empty body.
struct FrameSpec {
  unsigned short tag;
  unsigned int param;
  unsigned int length;
};
const FrameSpec kFrames[] = {{0x0001, 10, 3}, {0xFEDC, 0xFFFFFFFFu, PACKET_MAX_BODY}, {0x0003, 0x0A0B0C0D, 0}};
const unsigned kFrameCount = sizeof kFrames / sizeof kFrames[0];

// Body byte i of frame f.
char BodyByte(unsigned f, unsigned i) { return static_cast<char>('a' + f + i % 23); }

bool BodyMatches(unsigned f, const char* body, unsigned length) {
  if (length != kFrames[f].length) return false;
  if (length == 0) return true;
  if (!body) return false;
  for (unsigned i = 0; i < length; ++i)
    if (body[i] != BodyByte(f, i)) return false;
  return true;
}

// A logger in this compiler's interface. The library stores it and never
// writes to it.
struct HostLog : ILog {
  void Error(const char*, ...) override { ++calls; }
  void Waring(const char*, ...) override { ++calls; }
  void Record(const char*, ...) override { ++calls; }
  int calls = 0;
};

// The send hook, as a host of this compiler writes it: its table holds the
// deleting destructor, Reserved and OnPacketSent. It records what the send
// thread hands it and keeps the packets, which its destructor gives back to
// the client; the destructor and its operator delete count themselves.
int g_hookDestroyed = 0;
int g_hookFreed = 0;
unsigned g_hookPacketsGivenBack = 0;

struct HostHook : ISendHook {
  explicit HostHook(IKorvane* client) : m_client(client) { m_allSent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~HostHook() override {
    for (IPacket*& packet : m_kept) {
      if (!packet) continue;
      m_client->ReleasePacket(&packet);
      ++g_hookPacketsGivenBack;
    }
    CloseHandle(m_allSent);
    ++g_hookDestroyed;
  }
  void Reserved() override { ++m_reservedCalls; }
  bool OnPacketSent(IPacket* packet) override {
    if (m_count < kFrameCount) {
      Sent& sent = m_sent[m_count];
      sent.thread = GetCurrentThreadId();
      sent.tag = packet->GetTag();
      sent.param = packet->GetParam();
      sent.bodyOk = BodyMatches(m_count, packet->GetBody(), packet->GetBodyLength());
      m_kept[m_count] = packet;
    } else {
      m_client->ReleasePacket(&packet);
    }
    if (++m_count == kFrameCount) SetEvent(m_allSent);
    return true;
  }
  static void operator delete(void* memory) {
    ++g_hookFreed;
    ::operator delete(memory);
  }

  struct Sent {
    DWORD thread;
    unsigned short tag;
    unsigned int param;
    bool bodyOk;
  };
  IKorvane* m_client;
  HANDLE m_allSent;
  unsigned m_count = 0;
  int m_reservedCalls = 0;
  Sent m_sent[kFrameCount] = {};
  IPacket* m_kept[kFrameCount] = {};
};

IPacket* MakeFrame(IKorvane* client, unsigned f, char* body) {
  for (unsigned i = 0; i < kFrames[f].length; ++i) body[i] = BodyByte(f, i);
  IPacket* packet = client->CreatePacket();
  CHECK(packet->Fill(kFrames[f].tag, kFrames[f].length, body));
  packet->SetParam(kFrames[f].param);
  return packet;
}

// A new packet, then Fill, SetParam and every read, and Fill's refusal of a
// body over the limit.
void CheckPacketOperations(IKorvane* client, char* body) {
  IPacket* packet = client->CreatePacket();
  CHECK(packet != nullptr);
  CHECK(packet->GetTag() == 0);
  CHECK(packet->GetBodyLength() == 0);
  CHECK(packet->GetBody() == nullptr);
  CHECK(packet->GetFrame() == nullptr);
  CHECK(packet->GetFrameLength() == static_cast<int>(PACKET_HEADER_SIZE));
  CHECK(packet->GetParam() == 0);

  CHECK(packet->Fill(0xFEDC, 3, "abc"));
  packet->SetParam(0x0A0B0C0D);
  CHECK(packet->GetTag() == 0xFEDC);
  CHECK(packet->GetBodyLength() == 3);
  CHECK(packet->GetBody() != nullptr && SameBytes(packet->GetBody(), "abc", 3));
  CHECK(packet->GetFrameLength() == 11);
  CHECK(packet->GetParam() == 0x0A0B0C0D);
  CHECK(packet->GetFrame() != nullptr && SameBytes(packet->GetFrame(),
                                                   "\x03\x00\xDC\xFE\x0D\x0C\x0B\x0A"
                                                   "abc",
                                                   11));

  // One byte over the limit: refused, the body and frame stay, the tag is stored.
  CHECK(!packet->Fill(0x0102, PACKET_MAX_BODY + 1, body));
  CHECK(packet->GetTag() == 0x0102);
  CHECK(packet->GetBodyLength() == 3);
  CHECK(packet->GetFrameLength() == 11);
  CHECK(packet->Fill(0x0102, PACKET_MAX_BODY, body));
  CHECK(packet->GetFrameLength() == static_cast<int>(PACKET_MAX_FRAME));

  client->ReleasePacket(&packet);
  CHECK(packet == nullptr);
  client->ReleasePacket(&packet);  // a null variable stays null
  CHECK(packet == nullptr);
}

// GetReservedBlock by value: 64 zero bytes, and the client object (its table
// pointer first) as it was, so the next call works.
void CheckReservedBlock(IKorvane* client) {
  void* const table = *reinterpret_cast<void**>(client);
  const LONG connected = client->IsConnected();
  KorvaneReservedBlock* block = new KorvaneReservedBlock;
  for (unsigned char& byte : block->bytes) byte = 0xA5;
  *block = client->GetReservedBlock();
  CHECK(AllZero(*block));
  CHECK(*reinterpret_cast<void**>(client) == table);
  CHECK(client->IsConnected() == connected);
  delete block;
}

void CheckUnstartedClient(IKorvane* client, char* body) {
  CHECK(reinterpret_cast<char*>(&client->m_pSendHook) - reinterpret_cast<char*>(client) ==
        static_cast<int>(sizeof(void*)));
  CHECK(client->m_pSendHook == nullptr);
  CHECK(client->IsConnected() == 0);
  CHECK(client->GetRecvEvent() == nullptr);
  CHECK(client->GetPacket() == nullptr);
  CHECK(client->Stop(0) == WAIT_FAILED);
  CHECK(!client->Send(nullptr));
  IPacket* packet = MakeFrame(client, 0, body);
  CHECK(!client->Send(packet));  // never started: the packet stays the host's
  CHECK(packet->GetBodyLength() == kFrames[0].length);
  client->ReleasePacket(&packet);
  CheckReservedBlock(client);
}

void RunConnection(unsigned short port, char* body) {
  IKorvane* client = CreateKorvane();
  CHECK(client != nullptr);
  if (!client) return;
  CheckUnstartedClient(client, body);
  CheckPacketOperations(client, body);

  HostLog log;
  client->SetLog(&log);
  HostHook* hook = new HostHook(client);
  client->m_pSendHook = hook;

  CHECK(client->Start("127.0.0.1", port));
  CHECK(client->IsConnected() == 1);
  HANDLE arrived = client->GetRecvEvent();
  CHECK(arrived != nullptr);
  CHECK(!client->Start("127.0.0.1", port));  // a client starts once
  CheckReservedBlock(client);

  for (unsigned f = 0; f < kFrameCount; ++f) CHECK(client->Send(MakeFrame(client, f, body)));

  // Every written packet reaches the hook, in order, on one thread that is
  // not this one: the send thread.
  CHECK(WaitForSingleObject(hook->m_allSent, kWaitMs) == WAIT_OBJECT_0);
  CHECK(hook->m_count == kFrameCount);
  for (unsigned f = 0; f < kFrameCount && f < hook->m_count; ++f) {
    const HostHook::Sent& sent = hook->m_sent[f];
    CHECK(sent.tag == kFrames[f].tag);
    CHECK(sent.param == kFrames[f].param);
    CHECK(sent.bodyOk);
    CHECK(sent.thread == hook->m_sent[0].thread);
    CHECK(sent.thread != GetCurrentThreadId());
  }

  // The echoes come back in order.
  unsigned received = 0;
  while (received < kFrameCount && WaitForSingleObject(arrived, kWaitMs) == WAIT_OBJECT_0) {
    while (IPacket* in = client->GetPacket()) {
      if (received < kFrameCount) {
        CHECK(in->GetTag() == kFrames[received].tag);
        CHECK(in->GetParam() == kFrames[received].param);
        CHECK(in->GetFrameLength() == static_cast<int>(PACKET_HEADER_SIZE + kFrames[received].length));
        CHECK(BodyMatches(received, in->GetBody(), in->GetBodyLength()));
      }
      ++received;
      client->ReleasePacket(&in);
      CHECK(in == nullptr);
    }
  }
  CHECK(received == kFrameCount);
  CHECK(client->GetPacket() == nullptr);

  CHECK(client->Stop(kWaitMs) == WAIT_OBJECT_0);
  CHECK(client->IsConnected() == 0);
  CHECK(client->Stop(0) == WAIT_OBJECT_0);  // both threads have ended already
  CheckReservedBlock(client);

  // The client owns the hook until Release, which deletes it exactly once
  // through its deleting destructor, while the client still works: the
  // hook gives back the packets it kept. The unused operation was never
  // called.
  CHECK(g_hookDestroyed == 0);
  CHECK(hook->m_reservedCalls == 0);
  client->SetLog(nullptr);
  client->Release();
  CHECK(g_hookDestroyed == 1);
  CHECK(g_hookFreed == 1);
  CHECK(g_hookPacketsGivenBack == kFrameCount);
  CHECK(log.calls == 0);  // the library never writes to the logger
}

// A Start refused for an address that is not one leaves no send thread:
// Send refuses, and the packet stays the host's.
void CheckFailedStart(unsigned short port, char* body) {
  IKorvane* client = CreateKorvane();
  CHECK(!client->Start("999.1.1.1", port));
  CHECK(client->IsConnected() == 0);
  IPacket* packet = MakeFrame(client, 0, body);
  CHECK(!client->Send(packet));
  CHECK(packet->GetBodyLength() == kFrames[0].length);
  client->ReleasePacket(&packet);
  client->Release();
}

// A hook on a client that never starts is deleted by Release too.
void CheckHookOfUnstartedClient() {
  const int destroyedBefore = g_hookDestroyed;
  const int freedBefore = g_hookFreed;
  IKorvane* client = CreateKorvane();
  client->m_pSendHook = new HostHook(client);
  client->Release();
  CHECK(g_hookDestroyed == destroyedBefore + 1);
  CHECK(g_hookFreed == freedBefore + 1);
}

bool CommandLineHas(const char* word) {
  const unsigned length = TextLength(word);
  for (const char* at = GetCommandLineA(); *at; ++at)
    if (SameBytes(at, word, length)) return true;
  return false;
}

// --fail-allocation: the first malloc of korvane.dll in the call fails (its
// import of the C runtime's malloc is patched), so the library's operator
// new throws std::bad_alloc from GCC's C++ runtime; later allocations
// succeed. This host has no C++ handler that could take a GCC exception; an
// exception that reaches the top of the thread unhandled comes to the
// filter, which prints its code and ends the process with status 70. If
// the call returns, the host says so and exits with 71.
// With seh (x64 only: GCC raises its exceptions there as the system's, code
// 0x20474343, "GCC"), the call runs inside __try/__except taking that code:
// the host prints "caught" and goes on using the library, releasing the
// client Start failed on or making and releasing a new one, and exits with 0.
const unsigned kUnhandledStatus = 70;
const unsigned kReturnedStatus = 71;

LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* info) {
  PrintFormat("unhandled exception 0x%08lX\n", info->ExceptionRecord->ExceptionCode);
  ExitProcess(kUnhandledStatus);
}

void FailAllocation(unsigned short port) {
  const bool start = CommandLineHas(" start");
  IKorvane* client = start ? CreateKorvane() : nullptr;
  CMallocFailingOnce failing(GetModuleHandleA("korvane.dll"));
  if (!failing.ok()) {
    Print("msvc_host: korvane.dll imports no malloc from msvcrt.dll\n");
    ExitProcess(100);
  }
  SetUnhandledExceptionFilter(&ReportUnhandled);
#ifdef _WIN64
  const DWORD kGccExceptionCode = 0x20474343;
  if (CommandLineHas(" seh ")) {
    bool caught = false;
    __try {
      if (start)
        client->Start("127.0.0.1", port);
      else
        client = CreateKorvane();
    } __except (GetExceptionCode() == kGccExceptionCode ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH) {
      caught = true;
    }
    failing.Restore();
    if (!caught) {
      Print("the call returned\n");
      ExitProcess(kReturnedStatus);
    }
    PrintFormat("caught 0x%08lX with __except\n", kGccExceptionCode);
    if (!client) client = CreateKorvane();
    const bool unconnected = client->IsConnected() == 0;
    client->Release();
    ExitProcess(unconnected ? 0 : 1);
  }
#endif
  if (start)
    client->Start("127.0.0.1", port);
  else
    client = CreateKorvane();
  failing.Restore();
  Print("the call returned\n");
  ExitProcess(kReturnedStatus);
}

}  // namespace

extern "C" void __cdecl HostEntry() {
  const unsigned short port = PortArgument();
  if (CommandLineHas(" --fail-allocation ")) FailAllocation(port);
  char* body = new char[PACKET_MAX_BODY + 1];
  if (port == 0) {
    Print("usage: msvc_host.exe PORT\n");
    ExitProcess(100);
  }
  RunConnection(port, body);
  CheckFailedStart(port, body);
  CheckHookOfUnstartedClient();
  delete[] body;
  PrintFormat("msvc_host: %d checks, %d failed\n", g_checks, g_failures);
  ExitProcess(static_cast<unsigned int>(g_failures));
}
