// korvane.dll as a host loads it: one export under the platform's decorated
// name, and imports from system DLLs only.
#include "util/platform.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "korvane.h"
#include "support/loopback.h"

namespace {

// The platform's decoration of IKorvane* CreateKorvane(): the pointer it
// returns is PA on x86, PEA (a 64-bit pointer) on x64.
#ifdef _WIN64
const char kExportName[] = "?CreateKorvane@@YAPEAUIKorvane@@XZ";
const WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
const WORD kOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;  // PE32+
#else
const char kExportName[] = "?CreateKorvane@@YAPAUIKorvane@@XZ";
const WORD kMachine = IMAGE_FILE_MACHINE_I386;
const WORD kOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;  // PE32
#endif

DWORD ThreadsOfThisProcess() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  ::CloseHandle(snapshot);
  return count;
}

class Dll : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = ::LoadLibraryA("korvane.dll");  // beside the test program
    ASSERT_NE(nullptr, m_module) << "error " << ::GetLastError();
  }
  void TearDown() override {
    if (m_module) ::FreeLibrary(m_module);
  }
  template <class T>
  const T* At(DWORD rva) const {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(m_module) + rva);
  }
  IKorvane* Create() const {
    using Factory = IKorvane* (*)();
    FARPROC proc = ::GetProcAddress(m_module, kExportName);
    return proc ? reinterpret_cast<Factory>(reinterpret_cast<void (*)()>(proc))() : nullptr;
  }
  // The headers in this process's format (IMAGE_NT_HEADERS is the 64-bit
  // form in a 64-bit build); ArchitectureIsThatOfTheProcess checks the DLL's
  // header has the same.
  const IMAGE_NT_HEADERS& Headers() const {
    const auto* dos = At<IMAGE_DOS_HEADER>(0);
    return *At<IMAGE_NT_HEADERS>(static_cast<DWORD>(dos->e_lfanew));
  }
  const IMAGE_OPTIONAL_HEADER& OptionalHeader() const { return Headers().OptionalHeader; }
  const IMAGE_DATA_DIRECTORY& Directory(int index) const { return OptionalHeader().DataDirectory[index]; }
  HMODULE m_module = nullptr;
};

TEST_F(Dll, ArchitectureIsThatOfTheProcess) {
  EXPECT_EQ(kMachine, Headers().FileHeader.Machine);
  EXPECT_EQ(kOptionalHeaderMagic, OptionalHeader().Magic);
  EXPECT_EQ(sizeof(IMAGE_OPTIONAL_HEADER), Headers().FileHeader.SizeOfOptionalHeader);
}

TEST_F(Dll, ExportsOnlyTheDecoratedFactory) {
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  ASSERT_EQ(1u, exports->NumberOfNames);
  EXPECT_EQ(1u, exports->NumberOfFunctions);
  EXPECT_STREQ(kExportName, At<char>(*At<DWORD>(exports->AddressOfNames)));
  // Neither the plain name nor GCC's decoration is exported.
  EXPECT_EQ(nullptr, ::GetProcAddress(m_module, "CreateKorvane"));
  EXPECT_EQ(nullptr, ::GetProcAddress(m_module, "_Z13CreateKorvanev"));
}

TEST_F(Dll, ImportsSystemLibrariesOnly) {
  const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll",   "user32.dll",
                                        "ws2_32.dll",   "advapi32.dll", "ntdll.dll"};
  const auto* import = At<IMAGE_IMPORT_DESCRIPTOR>(Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
  int count = 0;
  for (; import->Name != 0; ++import, ++count) {
    std::string name = At<char>(import->Name);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(system.count(name)) << name;
  }
  EXPECT_GT(count, 0);
}

// The DLL imports functions that Windows has from Vista (6.0) on; its header
// asks for that version, so an older system refuses it at load.
TEST_F(Dll, HeaderAsksForWindowsVistaOrLater) {
  const IMAGE_OPTIONAL_HEADER& header = OptionalHeader();
  EXPECT_EQ(6, header.MajorOperatingSystemVersion);
  EXPECT_EQ(0, header.MinorOperatingSystemVersion);
  EXPECT_EQ(6, header.MajorSubsystemVersion);
  EXPECT_EQ(0, header.MinorSubsystemVersion);
}

TEST_F(Dll, FactoryMakesAWorkingClient) {
  IKorvane* client = Create();
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(0, client->IsConnected());
  EXPECT_EQ(nullptr, client->m_pSendHook);
  IPacket* packet = client->CreatePacket();
  EXPECT_TRUE(packet->Fill(1, 2, "hi"));
  EXPECT_EQ(10, packet->GetFrameLength());
  client->ReleasePacket(&packet);
  client->Release();
}

// A hook that keeps every packet it is handed and gives them all back in its
// destructor, as the header allows.
class KeepingHook : public ISendHook {
 public:
  KeepingHook(IKorvane* client, size_t expected, size_t* givenBack)
      : m_allSent(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        m_client(client),
        m_expected(expected),
        m_givenBack(givenBack) {}
  ~KeepingHook() override {
    for (IPacket*& packet : m_kept) m_client->ReleasePacket(&packet);
    *m_givenBack = m_kept.size();
    ::CloseHandle(m_allSent);
  }
  bool OnPacketSent(IPacket* packet) override {
    m_kept.push_back(packet);
    if (m_kept.size() == m_expected) ::SetEvent(m_allSent);
    return true;
  }
  const HANDLE m_allSent;

 private:
  IKorvane* const m_client;
  const size_t m_expected;
  size_t* const m_givenBack;
  std::vector<IPacket*> m_kept;
};

// Release deletes the hook while the client still works, so the hook's
// destructor may call the client: a MinGW host's hook, through the DLL.
TEST_F(Dll, HookGivesBackTheSentPacketsItKeptFromItsDestructor) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  IKorvane* client = Create();
  ASSERT_NE(nullptr, client);
  size_t givenBack = 0;
  auto* hook = new KeepingHook(client, 3, &givenBack);
  client->m_pSendHook = hook;
  ASSERT_TRUE(client->Start("127.0.0.1", listener.port()));
  CNetSocket server;
  ASSERT_TRUE(listener.Accept(&server));
  for (unsigned int i = 0; i < 3; ++i) {
    IPacket* p = client->CreatePacket();
    ASSERT_TRUE(p->Fill(1, 3, "abc"));
    ASSERT_TRUE(client->Send(p));
  }
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(hook->m_allSent, 10000));
  client->Stop(10000);
  client->Release();
  EXPECT_EQ(3u, givenBack);
}

// Stop says ended, Release returns, and the host unloads the library at
// once: nothing of the client runs after Stop, and the threads, on their way
// out through the system, keep the library loaded until they have gone. The
// test holds the library twice (SetUp's and its own); once both are given
// back it leaves the process as the last thread exits.
TEST_F(Dll, LibraryUnloadedRightAfterStopAndReleaseLeavesOnceTheThreadsHaveGone) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  const DWORD threadsBefore = ThreadsOfThisProcess();
  IKorvane* client = Create();
  ASSERT_NE(nullptr, client);
  ASSERT_TRUE(client->Start("127.0.0.1", listener.port()));
  CNetSocket server;
  ASSERT_TRUE(listener.Accept(&server));
  IPacket* p = client->CreatePacket();
  ASSERT_TRUE(p->Fill(1, 4, "last"));
  ASSERT_TRUE(client->Send(p));
  EXPECT_EQ(std::string("\x04\x00\x01\x00\x00\x00\x00\x00last", 12), ReadBytes(server, 12, 10000));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), client->Stop(INFINITE));
  client->Release();
  ::FreeLibrary(m_module);
  m_module = nullptr;
  // Only the threads' own references are left now, given back as they exit;
  // a thread that ran on in the library after giving its reference back
  // would crash once the library is gone, and end the test process.
  const ULONGLONG deadline = ::GetTickCount64() + 10000;
  while ((::GetModuleHandleA("korvane.dll") || ThreadsOfThisProcess() > threadsBefore) && ::GetTickCount64() < deadline)
    ::Sleep(1);
  EXPECT_EQ(nullptr, ::GetModuleHandleA("korvane.dll")) << "the library stayed loaded";
  EXPECT_LE(ThreadsOfThisProcess(), threadsBefore) << "the client's threads did not end";
}

}  // namespace
