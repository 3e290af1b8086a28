// Runs one of the tool programs (kvserver.exe, kvclient.exe, found next to
// the test program) as a child process with its standard output and error
// on pipes, collected by reader threads, so that a test can wait for a line
// or for the exit with a bound instead of sleeping.
#pragma once

#include "util/platform.h"

#include <string>

#include "sync/handles.h"

// Bounds every wait of these tests: a lost answer fails the test instead of
// hanging it.
const DWORD kToolWatchdogMs = 20000;

class CToolProcess {
 public:
  CToolProcess();
  // A child still running (a failed test) is terminated; the readers are
  // joined and every handle closed.
  ~CToolProcess();
  CToolProcess(const CToolProcess&) = delete;
  CToolProcess& operator=(const CToolProcess&) = delete;

  // Starts `program` (a file name beside the test program) with `args`.
  // Standard input gives `input` and then ends.
  bool Start(const char* program, const std::string& args, const std::string& input = std::string());

  // Waits until standard output holds a whole line beginning with `prefix`
  // and returns it (without the line end) in `line`; false on time-out or
  // when the output ended without one.
  bool WaitForLine(const char* prefix, std::string* line, DWORD timeoutMs);
  // Waits for the exit and both outputs' end; false on time-out.
  bool WaitExit(DWORD timeoutMs, DWORD* exitCode);

  std::string Stdout();
  std::string Stderr();

 private:
  struct Stream {
    CToolProcess* owner = nullptr;
    HANDLE read = nullptr;
    HANDLE thread = nullptr;
    std::string text;
    bool ended = false;
  };
  static DWORD WINAPI ReadProc(void* stream);
  bool OpenStream(Stream* stream, HANDLE* childEnd);

  HANDLE m_process;
  Stream m_out;
  Stream m_err;
  CCritSec m_lock;       // guards both streams' text and ended
  CEventHandle m_grown;  // auto-reset: set whenever a stream grew or ended
};

// The full path of `file` in the test program's folder, where the build puts
// the tools and the example script.
std::string BesideTestProgram(const char* file);

// One whole run of a tool: started, fed `input`, waited for.
struct ToolRun {
  bool finished = false;  // started and exited within the time-out
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};
ToolRun RunTool(const char* program, const std::string& args, const std::string& input = std::string(),
                DWORD timeoutMs = kToolWatchdogMs);

// Starts kvserver on a free loopback port ("--port 0 " + args) and reads the
// port from its first line. Adds a test failure when that does not work.
bool StartKvServer(CToolProcess* server, const std::string& args, unsigned short* port);
