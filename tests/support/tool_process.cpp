/*
 * Runs a child program with its standard handles on pipes and collects what it writes. Start makes
 * the pipes and the child, drops the parent's copies of the child's ends, writes the input and
 * then starts one ReadProc thread per output. The readers append to their stream under m_lock and
 * set m_grown, on which WaitForLine and WaitExit sleep between looks at that shared state. RunTool
 * and StartKvServer wrap this for one whole run and for a server that reports its port.
 */
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

std::string BesideTestProgram(const char* file) {
  char self[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  self[MAX_PATH - 1] = '\0';
  char* slash = std::strrchr(self, '\\');
  // Cuts behind the last backslash and keeps it, so the file name can be appended directly.
  // Without a backslash the result is the bare file name.
  if (slash) slash[1] = '\0';
  return std::string(slash ? self : "") + file;
}

CToolProcess::CToolProcess() : m_process(nullptr) {
  m_lock.Init(0);
  m_grown.Create(FALSE, FALSE, nullptr);
  m_out.owner = this;
  m_err.owner = this;
}

CToolProcess::~CToolProcess() {
  if (m_process) {
    if (WaitOne(m_process, 0) == WAIT_TIMEOUT) ::TerminateProcess(m_process, 255);
    ::CloseHandle(m_process);
  }
  // With the child gone its pipe ends are closed, so each reader sees the end.
  for (Stream* stream : {&m_out, &m_err}) {
    if (stream->thread) {
      // The reader uses the stream and m_lock until it returns, so it must be gone before the
      // members are destroyed.
      WaitOne(stream->thread, INFINITE);
      ::CloseHandle(stream->thread);
    }
    if (stream->read) ::CloseHandle(stream->read);
  }
}

bool CToolProcess::OpenStream(Stream* stream, HANDLE* childEnd) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!::CreatePipe(&stream->read, childEnd, &inherit, 0)) return false;
  // CreatePipe made both ends inheritable. Taking that back for the read end leaves childEnd as
  // the one the child receives.
  return ::SetHandleInformation(stream->read, HANDLE_FLAG_INHERIT, 0) != 0;
}

bool CToolProcess::Start(const char* program, const std::string& args, const std::string& input) {
  HANDLE childOut = nullptr, childErr = nullptr, childIn = nullptr, inputWrite = nullptr;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // The chain stops at the first failure and leaves later handles null, which the closes below
  // skip. The write end of the input must not be inherited: a child holding it would never see its
  // own input end.
  bool ok = OpenStream(&m_out, &childOut) && OpenStream(&m_err, &childErr) &&
            ::CreatePipe(&childIn, &inputWrite, &inherit, 0) &&
            ::SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  if (ok) {
    const std::string path = BesideTestProgram(program);
    std::string command = "\"" + path + "\" " + args;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info = {};
    // Handle inheritance has to be on (TRUE), or the three standard handles would mean nothing in
    // the child.
    ok = ::CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) != 0;
    if (ok) {
      ::CloseHandle(info.hThread);
      m_process = info.hProcess;
    }
  }
  // The child holds its own copies now; the parent's must go, or no reader
  // would ever see the end of the output.
  for (HANDLE h : {childOut, childErr, childIn})
    if (h) ::CloseHandle(h);
  if (inputWrite) {
    DWORD written = 0;
    if (ok && !input.empty())
      ::WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    ::CloseHandle(inputWrite);
  }
  if (!ok) return false;
  for (Stream* stream : {&m_out, &m_err}) {
    stream->thread = ::CreateThread(nullptr, 0, ReadProc, stream, 0, nullptr);
    if (!stream->thread) return false;
  }
  return true;
}

DWORD WINAPI CToolProcess::ReadProc(void* parameter) {
  Stream* stream = static_cast<Stream*>(parameter);
  char chunk[4096];
  DWORD got = 0;
  // The read blocks outside the lock, so waiters can look at the text meanwhile. It fails once the
  // write ends are closed and the pipe is drained, which ends the loop.
  while (::ReadFile(stream->read, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    CCritSecLock lock(stream->owner->m_lock);
    stream->text.append(chunk, got);
    stream->owner->m_grown.Set();
  }
  CCritSecLock lock(stream->owner->m_lock);
  // Set after the last append, so whoever sees `ended` under the lock also sees the complete text.
  stream->ended = true;
  stream->owner->m_grown.Set();
  return 0;
}

bool CToolProcess::WaitForLine(const char* prefix, std::string* line, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    {
      CCritSecLock lock(m_lock);
      const std::string& text = m_out.text;
      // The scan starts at the first byte on each pass, so the earliest matching line is returned,
      // and the same call made again finds it again.
      for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        // A last line without its newline may still grow, so it is left for a later pass.
        if (end == std::string::npos) break;
        if (text.compare(start, std::strlen(prefix), prefix) == 0) {
          *line = text.substr(start, end - start);
          if (!line->empty() && line->back() == '\r') line->pop_back();
          return true;
        }
        start = end + 1;
      }
      // Checked after the scan and under the same lock, so a line that came in just before the end
      // is still found.
      if (m_out.ended) return false;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    // Growth after the lock was released leaves the auto-reset event set, so this wait returns at
    // once; a stale set costs one more scan. A set wakes a single thread, so one thread at a time
    // should wait here.
    WaitOne(m_grown.GetHandle(), static_cast<DWORD>(deadline - now));
  }
}

bool CToolProcess::WaitExit(DWORD timeoutMs, DWORD* exitCode) {
  if (!m_process) return false;
  // One deadline covers both waits: with 20000 ms and an exit after 15000, the outputs have 5000
  // left to end.
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  if (WaitOne(m_process, timeoutMs) != WAIT_OBJECT_0) return false;
  // The exit alone is not enough, because the readers may still be draining the pipes.
  for (;;) {
    {
      CCritSecLock lock(m_lock);
      if (m_out.ended && m_err.ended) break;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    WaitOne(m_grown.GetHandle(), static_cast<DWORD>(deadline - now));
  }
  return ::GetExitCodeProcess(m_process, exitCode) != 0;
}

std::string CToolProcess::Stdout() {
  CCritSecLock lock(m_lock);
  return m_out.text;
}

std::string CToolProcess::Stderr() {
  CCritSecLock lock(m_lock);
  return m_err.text;
}

ToolRun RunTool(const char* program, const std::string& args, const std::string& input, DWORD timeoutMs) {
  ToolRun run;
  CToolProcess process;
  run.finished = process.Start(program, args, input) && process.WaitExit(timeoutMs, &run.exitCode);
  // After a time-out this is the text so far; the destructor of `process` then ends the child.
  run.out = process.Stdout();
  run.err = process.Stderr();
  return run;
}

bool StartKvServer(CToolProcess* server, const std::string& args, unsigned short* port) {
  std::string line;
  if (!server->Start("kvserver.exe", "--port 0 " + args)) {
    ADD_FAILURE() << "cannot start kvserver.exe (error " << ::GetLastError() << ")";
    return false;
  }
  if (!server->WaitForLine("listening on ", &line, kToolWatchdogMs)) {
    ADD_FAILURE() << "kvserver did not report its port: " << server->Stdout() << server->Stderr();
    return false;
  }
  unsigned value = 0;
  // The upper bound protects the narrowing cast below, which would turn 70000 into 4464.
  if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &value) != 1 || value == 0 || value > 0xFFFF) {
    ADD_FAILURE() << "unexpected first line: " << line;
    return false;
  }
  *port = static_cast<unsigned short>(value);
  return true;
}
