// bench_host: the native Linux end of the client benchmark, built with the
// host's g++. It serves four loopback ports (a sink that reads in bulk and
// discards, a source of 64-byte and one of 4088-byte frames that writes them
// in bulk, an echo that writes back what it reads), runs korvane_bench.exe
// under Wine once per implementation, figure and run, reads this process's
// CPU time (the servers) and the wineserver's at the program's BEGIN and END
// marks, and prints one Markdown table of medians. It also writes the chart's
// data file. The table's rows are Figures(), its measured columns kColumns;
// RowsOf makes each figure's cells.
//
// bench_host --exe PATH --md FILE --dat FILE [--wine LOADER] [--runs N]
//            [--idle-runs N] [--millis MS] [--idle-millis MS]
//            [--only send|recv|rtt|scale|idle|lifecycle]
//   LOADER     the Wine loader that runs PATH (default wine, the 32-bit one;
//              a 64-bit program needs /usr/lib/wine/wine64)
// bench_host --serve   only serves: prints the four ports on one line, then
//                      one tab-separated line per table row ("row", figure,
//                      implementation, body, clients, port, the table's
//                      figure and implementation names), then "ready"; for
//                      tracing runs of korvane_bench.exe (count-calls.sh)
// Needs WINEPREFIX set and a wineserver running for it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const unsigned kHeader = 8;

// ---- servers -------------------------------------------------------------

int ListenLoopback(unsigned short* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 256) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void ServeSink(int fd) {
  std::vector<char> buffer(256 * 1024);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
}

// Writes frames of `body` bytes back to back, about 256 KiB per call, until
// the client goes away.
void ServeSource(int fd, unsigned body) {
  const size_t frame = kHeader + body;
  const size_t count = std::max<size_t>(1, 256 * 1024 / frame);
  std::vector<char> block(frame * count, 0);
  for (size_t f = 0; f < count; ++f) {
    char* p = block.data() + f * frame;
    p[0] = static_cast<char>(body & 0xFF);
    p[1] = static_cast<char>(body >> 8);
    p[2] = 7;
    for (unsigned i = 0; i < body; ++i) p[kHeader + i] = static_cast<char>(i);
  }
  while (WriteAll(fd, block.data(), block.size())) {
  }
}

void ServeEcho(int fd) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAll(fd, buffer.data(), static_cast<size_t>(n))) return;
  }
}

template <class Serve>
void AcceptLoop(int listener, Serve serve) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd, serve] {
      serve(fd);
      close(fd);
    }).detach();
  }
}

// ---- CPU time ------------------------------------------------------------

double SelfCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// /proc/<pid>/<name> into text (NUL-terminated, cut at size - 1 bytes); false
// when unreadable. A process that has ended but is not yet reaped still
// answers.
bool ReadProcFile(pid_t pid, const char* name, char* text, size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  const size_t n = std::fread(text, 1, size - 1, f);
  std::fclose(f);
  text[n] = 0;
  return true;
}

// utime + stime of /proc/<pid>/stat, in seconds; negative when unreadable.
double ProcessCpuSeconds(pid_t pid) {
  char text[1024];
  if (!ReadProcFile(pid, "stat", text, sizeof text)) return -1;
  // The command name is in parentheses and may hold spaces: count fields
  // after its closing one. utime and stime are fields 14 and 15.
  const char* p = std::strrchr(text, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The write calls a process has made so far (syscw of /proc/<pid>/io: under
// Wine a program's writes are its wineserver requests and a few small writes
// besides; its socket sends are sendmsg calls, not counted there); negative
// when unreadable.
double ProcessWrites(pid_t pid) {
  char text[1024];
  if (!ReadProcFile(pid, "io", text, sizeof text)) return -1;
  const char* field = std::strstr(text, "syscw: ");
  unsigned long long n;
  return field && std::sscanf(field, "syscw: %llu", &n) == 1 ? static_cast<double>(n) : -1;
}

// The wineserver of $WINEPREFIX works in a folder named server-<dev>-<inode>
// after the prefix folder (under /tmp/.wine-<uid>/ upstream, a temporary
// folder on Debian); its cwd tells it apart from other prefixes' servers.
pid_t FindWineserver() {
  const char* prefix = std::getenv("WINEPREFIX");
  struct stat st;
  if (!prefix || stat(prefix, &st) != 0) return -1;
  char serverDir[64];
  std::snprintf(serverDir, sizeof serverDir, "/server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const size_t suffix = std::strlen(serverDir);
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    char* end;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    char path[64], comm[64] = {0}, cwd[256] = {0};
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
    std::fclose(f);
    if (std::strncmp(comm, "wineserver", 10) != 0) continue;
    std::snprintf(path, sizeof path, "/proc/%ld/cwd", pid);
    ssize_t n = readlink(path, cwd, sizeof cwd - 1);
    if (n > 0 && static_cast<size_t>(n) >= suffix && std::strcmp(cwd + n - suffix, serverDir) == 0) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

// ---- one run of the Windows program -----------------------------------------

struct Sample {
  bool ok = false;
  double frames = 0, seconds = 0, clientCpu = 0, p50 = 0, p99 = 0;
  double wineserverCpu = -1, serverCpu = 0;
  double writes = -1;  // the program's write calls in the window (ProcessWrites)
  std::string resultLine;
  long errors = 0;
  // The lifecycle figure: medians over its cycles of the Stop and Release
  // wall times, and private bytes before, while idle, after Release, and
  // with one more bare thread alive.
  double stopUs = 0, releaseUs = 0;
  double bytesBefore = 0, bytesIdle = 0, bytesAfter = 0, bytesThread = 0;
};

std::string g_exe;
std::string g_wine = "wine";
pid_t g_wineserver = -1;
// What the Windows program says of itself (its INFO line).
std::string g_processors = "?";
std::string g_bits = "?";

double Field(const std::string& line, const char* key) {
  std::string k = std::string(" ") + key + "=";
  size_t at = line.find(k);
  return at == std::string::npos ? 0 : std::atof(line.c_str() + at + k.size());
}

Sample RunOnce(const char* figure, const char* impl, unsigned body, unsigned short port, int clients, int millis) {
  Sample sample;
  int fds[2];
  if (pipe(fds) != 0) return sample;
  std::string args[] = {
      figure, impl, std::to_string(body), std::to_string(port), std::to_string(clients), std::to_string(millis)};
  std::vector<char*> argv = {const_cast<char*>(g_wine.c_str()), const_cast<char*>(g_exe.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t child;
  int spawned = posix_spawnp(&child, g_wine.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return sample;
  }

  double ws0 = -1, srv0 = 0, writes0 = -1;
  std::string pending;
  bool result = false;
  const int deadlineMs = millis + 60000;
  int waitedMs = 0;
  while (!result && waitedMs < deadlineMs) {
    pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, 1000);
    if (r == 0) {
      waitedMs += 1000;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    char chunk[4096];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "BEGIN") {
        writes0 = ProcessWrites(child);
        ws0 = ProcessCpuSeconds(g_wineserver);
        srv0 = SelfCpuSeconds();
      } else if (line == "END") {
        const double writes1 = ProcessWrites(child);
        double ws1 = ProcessCpuSeconds(g_wineserver);
        sample.serverCpu = SelfCpuSeconds() - srv0;
        sample.wineserverCpu = (ws0 >= 0 && ws1 >= 0) ? ws1 - ws0 : -1;
        sample.writes = (writes0 >= 0 && writes1 >= 0) ? writes1 - writes0 : -1;
      } else if (line.rfind("INFO ", 0) == 0) {
        line += " ";
        g_processors = std::to_string(static_cast<long>(Field(line, "processors")));
        g_bits = std::to_string(static_cast<long>(Field(line, "bits")));
      } else if (line.rfind("RESULT", 0) == 0) {
        sample.resultLine = line;
        line += " ";
        sample.frames = Field(line, "frames");
        sample.seconds = Field(line, "seconds");
        sample.clientCpu = Field(line, "cpu");
        sample.errors = static_cast<long>(Field(line, "errors"));
        sample.p50 = Field(line, "p50");
        sample.p99 = Field(line, "p99");
        sample.stopUs = Field(line, "stop_us");
        sample.releaseUs = Field(line, "release_us");
        sample.bytesBefore = Field(line, "bytes_before");
        sample.bytesIdle = Field(line, "bytes_idle");
        sample.bytesAfter = Field(line, "bytes_after");
        sample.bytesThread = Field(line, "bytes_thread");
        sample.ok = sample.seconds > 0;
        result = true;
      }
    }
  }
  close(fds[0]);
  // The program ends by itself after its result; one that does not is ended.
  int status;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) return sample;
    usleep(50000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return sample;
}

// ---- figures and the table -------------------------------------------------

struct Figure {
  const char* name;   // korvane_bench's figure name
  const char* label;  // what the table calls it
  unsigned body;
  int clients;
  bool idle;
  std::vector<const char*> impls;
};

// Every figure of the table, in its order.
std::vector<Figure> Figures() {
  const std::vector<const char*> three = {"korvane", "plain", "asio"};
  std::vector<Figure> figures;
  for (unsigned body : {64u, 4088u})
    figures.push_back({"send", "send, host to sink", body, 1, false, {"korvane", "plain", "asio", "bulk"}});
  for (unsigned body : {64u, 4088u})
    figures.push_back({"recv", "receive, source to host", body, 1, false, {"korvane", "plain", "asio", "bulk"}});
  for (unsigned body : {64u, 4088u})
    figures.push_back({"rtt", "round trip", body, 1, false, {"korvane", "plain", "select", "asio"}});
  for (unsigned body : {64u, 4088u})
    for (int clients : {1, 16, 64}) figures.push_back({"scale", "echoing clients", body, clients, false, three});
  for (int clients : {1, 16}) figures.push_back({"idle", "idle", 64, clients, true, {"korvane", "plain"}});
  for (int clients : {1, 16})
    figures.push_back(
        {"lifecycle", "Stop, then Release, idle clients", 64, clients, false, {"korvane", "plain", "threads"}});
  return figures;
}

struct Ports {
  unsigned short sink, source64, source4088, echo;
};

unsigned short PortFor(const Figure& figure, const Ports& ports) {
  if (std::strcmp(figure.name, "send") == 0) return ports.sink;
  if (std::strcmp(figure.name, "recv") == 0) return figure.body == 64 ? ports.source64 : ports.source4088;
  return ports.echo;
}

struct Stat {
  double median = 0, min = 0, max = 0;
};

Stat Summarise(std::vector<double> v) {
  Stat s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return s;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Thousands(double value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", value);
  std::string s = digits, out;
  int n = static_cast<int>(s.size());
  for (int i = 0; i < n; ++i) {
    out += s[i];
    if ((n - i - 1) % 3 == 0 && i != n - 1) out += ',';
  }
  return out;
}

const char* ImplName(const std::string& impl, const char* figure) {
  if (impl == "korvane") return "korvane.dll";
  // The receive figure's plain loop makes exactly the receive worker's calls.
  if (impl == "plain") return std::strcmp(figure, "recv") == 0 ? "plain loop, worker's reads" : "plain Winsock loop";
  if (impl == "asio") return "asio";
  if (impl == "bulk") return std::strcmp(figure, "send") == 0 ? "bulk write (limit)" : "bulk read (limit)";
  if (impl == "select") return "plain loop, worker's reads";
  if (impl == "threads") return "two bare threads, no socket";
  return impl.c_str();
}

// A ratio with the digits that matter at its size.
std::string RatioNumber(double value) {
  if (value >= 100) return Format("%.0f", value);
  if (value >= 10) return Format("%.1f", value);
  return Format("%.2f", value);
}

std::string Ratio(double value) { return RatioNumber(value) + " x"; }

// Spread: (max - min) / median over the runs; wide above this.
const double kWideSpread = 0.20;

std::string SpreadText(const Stat& s) {
  if (s.median <= 0) return "-";
  double spread = (s.max - s.min) / s.median;
  std::string text = Format("%.0f %%", spread * 100);
  if (spread > kWideSpread) text = "**wide " + text + "**";
  return text;
}

// A wall time in milliseconds with the digits that matter at its size.
std::string Millis(double us) {
  const double ms = us / 1000;
  if (ms >= 10) return Format("%.1f", ms);
  if (ms >= 1) return Format("%.2f", ms);
  return Format("%.3f", ms);
}

// Signed kilobytes with thousands separators.
std::string Kilobytes(double bytes) {
  const double kb = std::round(bytes / 1024);
  return (kb < 0 ? "-" : "+") + Thousands(std::fabs(kb)) + " KB";
}

// ---- the table's columns ---------------------------------------------------

// A row's cells after its four key columns (figure, body, clients,
// implementation).
struct Cells {
  std::string result, ratio, spread, clientCpu, wineserverCpu, serverCpu;
};

// The measured columns in their order, each with its header and its cell: a
// new column is one line here and a field of Cells, and the header, the
// alignment row and every row follow.
struct Column {
  const char* header;
  std::string Cells::*cell;
};
const Column kColumns[] = {
    {"result", &Cells::result},        {"vs plain loop", &Cells::ratio},          {"spread", &Cells::spread},
    {"client CPU", &Cells::clientCpu}, {"wineserver CPU", &Cells::wineserverCpu}, {"server CPU", &Cells::serverCpu},
};

// The header and the alignment row: the key columns, then every measured
// column right-aligned.
std::string TableHead() {
  std::string head = "| figure | body | clients | implementation |";
  std::string align = "|---|---:|---:|---|";
  for (const Column& column : kColumns) {
    head += std::string(" ") + column.header + " |";
    align += "---:|";
  }
  return head + "\n" + align + "\n";
}

std::string Row(const Figure& figure, const std::string& label, const std::string& body, const std::string& impl,
                const Cells& cells) {
  std::string row =
      "| " + label + " | " + body + " | " + std::to_string(figure.clients) + " | " + ImplName(impl, figure.name) + " |";
  for (const Column& column : kColumns) row += " " + cells.*column.cell + " |";
  return row + "\n";
}

// ---- the command line ------------------------------------------------------

struct Args {
  std::string mdPath, datPath, only;
  bool serveOnly = false;
  int runs = 5, idleRuns = 3, millis = 1000, idleMillis = 10000;
  const char* once[4] = {nullptr, nullptr, nullptr, nullptr};  // --once FIGURE IMPL BODY CLIENTS
  bool RunOnce() const { return once[0] != nullptr; }
};

// Reads the options (the program and its loader into g_exe and g_wine);
// false when they do not make a run.
bool ParseArgs(int argc, char** argv, Args* args) {
  args->serveOnly = argc == 2 && std::strcmp(argv[1], "--serve") == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--exe")
      g_exe = argv[i + 1];
    else if (k == "--wine")
      g_wine = argv[i + 1];
    else if (k == "--md")
      args->mdPath = argv[i + 1];
    else if (k == "--dat")
      args->datPath = argv[i + 1];
    else if (k == "--runs")
      args->runs = std::atoi(argv[i + 1]);
    else if (k == "--idle-runs")
      args->idleRuns = std::atoi(argv[i + 1]);
    else if (k == "--millis")
      args->millis = std::atoi(argv[i + 1]);
    else if (k == "--idle-millis")
      args->idleMillis = std::atoi(argv[i + 1]);
    else if (k == "--only")
      args->only = argv[i + 1];
    else if (k == "--once" && i + 4 < argc) {
      for (int j = 0; j < 4; ++j) args->once[j] = argv[i + 1 + j];
      i += 3;
    }
  }
  return args->serveOnly || (!g_exe.empty() && (args->RunOnce() || (!args->mdPath.empty() && !args->datPath.empty())) &&
                             args->runs >= 1 && args->idleRuns >= 1);
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_host --exe PATH --md FILE --dat FILE [--wine LOADER] [--runs N] [--idle-runs N] "
               "[--millis MS] [--idle-millis MS] [--only send|recv|rtt|scale|idle|lifecycle]\n"
               "       bench_host --exe PATH [--wine LOADER] --once FIGURE IMPL BODY CLIENTS [--millis MS]\n"
               "       bench_host --serve\n");
  return 2;
}

// The four servers on loopback ports of their own, each accepting on a
// detached thread of its own; false when a port cannot be had.
bool StartServers(Ports* ports) {
  int sink = ListenLoopback(&ports->sink), source64 = ListenLoopback(&ports->source64),
      source4088 = ListenLoopback(&ports->source4088), echo = ListenLoopback(&ports->echo);
  if (sink < 0 || source64 < 0 || source4088 < 0 || echo < 0) return false;
  std::thread([sink] { AcceptLoop(sink, [](int fd) { ServeSink(fd); }); }).detach();
  std::thread([source64] { AcceptLoop(source64, [](int fd) { ServeSource(fd, 64); }); }).detach();
  std::thread([source4088] { AcceptLoop(source4088, [](int fd) { ServeSource(fd, 4088); }); }).detach();
  std::thread([echo] { AcceptLoop(echo, [](int fd) { ServeEcho(fd); }); }).detach();
  return true;
}

// --serve: the ports and the table's rows, then serves until killed.
[[noreturn]] void ServeOnly(const std::vector<Figure>& figures, const Ports& ports) {
  std::printf("sink %u source64 %u source4088 %u echo %u\n", ports.sink, ports.source64, ports.source4088, ports.echo);
  for (const Figure& figure : figures)
    for (const char* impl : figure.impls)
      std::printf("row\t%s\t%s\t%u\t%d\t%u\t%s\t%s\n", figure.name, impl, figure.body, figure.clients,
                  PortFor(figure, ports), figure.label, ImplName(impl, figure.name));
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}

// --once: one run of the program, its RESULT line and its write calls.
[[noreturn]] void RunOnceOnly(const Args& args, const Ports& ports) {
  Figure figure = {
      args.once[0], args.once[0], static_cast<unsigned>(std::atoi(args.once[2])), std::atoi(args.once[3]), false, {}};
  const Sample s = RunOnce(figure.name, args.once[1], figure.body, PortFor(figure, ports), figure.clients, args.millis);
  if (!s.ok) {
    std::fprintf(stderr, "bench_host: %s %s: no result\n", args.once[0], args.once[1]);
    std::fflush(stderr);
    _exit(1);
  }
  std::printf("%s writes=%.0f\n", s.resultLine.c_str(), s.writes);
  std::fflush(stdout);
  _exit(0);
}

// ---- one figure's rows -----------------------------------------------------

// What a figure measures, and so what its result and ratio cells say.
enum class Kind { kRate, kRoundTrip, kIdle, kLifecycle };

Kind KindOf(const Figure& figure) {
  if (figure.idle) return Kind::kIdle;
  if (std::strcmp(figure.name, "rtt") == 0) return Kind::kRoundTrip;
  if (std::strcmp(figure.name, "lifecycle") == 0) return Kind::kLifecycle;
  return Kind::kRate;
}

// Every implementation's runs of one figure that gave a result.
using Samples = std::map<std::string, std::vector<Sample>>;

// Runs every implementation of `figure` `args.runs` times (idle figures
// args.idleRuns), alternating between them so that a drift of the machine
// spreads over all of them alike. A lifecycle run's bare-thread bytes go to
// *threadBytes.
Samples MeasureFigure(const Figure& figure, const Args& args, const Ports& ports, std::vector<double>* threadBytes) {
  const int n = figure.idle ? args.idleRuns : args.runs;
  const int window = figure.idle ? args.idleMillis : args.millis;
  Samples samples;
  for (int run = 0; run < n; ++run) {
    for (const char* impl : figure.impls) {
      std::fprintf(stderr, "bench: %s %u B x%d %s run %d/%d\n", figure.name, figure.body, figure.clients, impl, run + 1,
                   n);
      Sample s = RunOnce(figure.name, impl, figure.body, PortFor(figure, ports), figure.clients, window);
      if (!s.ok) std::fprintf(stderr, "bench: %s %s: no result\n", figure.name, impl);
      if (s.errors) std::fprintf(stderr, "bench: %s %s: %ld frame errors\n", figure.name, impl, s.errors);
      if (s.ok) samples[impl].push_back(s);
      if (s.ok && KindOf(figure) == Kind::kLifecycle && s.bytesThread > 0) threadBytes->push_back(s.bytesThread);
    }
  }
  return samples;
}

// One implementation's runs of a figure, summarised on demand.
struct ImplRuns {
  const std::vector<Sample>& runs;
  template <class Get>
  Stat Of(Get get) const {
    std::vector<double> v;
    for (const Sample& s : runs) v.push_back(get(s));
    return Summarise(v);
  }
};

// The figure a row's result gives (and its spread is of): frames per
// second, the round trip's median, idle CPU seconds, or Stop's wall time.
double Metric(Kind kind, const Sample& s) {
  switch (kind) {
    case Kind::kIdle: return s.clientCpu + std::max(0.0, s.wineserverCpu);
    case Kind::kRoundTrip: return s.p50;
    case Kind::kLifecycle: return s.stopUs;
    case Kind::kRate: break;
  }
  return s.frames / s.seconds;
}

double IdleGrowth(const Sample& s) { return s.bytesIdle - s.bytesBefore; }

// The plain loop's figures, which the ratios divide by.
struct Baseline {
  Stat value, p99, release, growth;
};

Baseline BaselineOf(Kind kind, const ImplRuns& plain) {
  return {plain.Of([kind](const Sample& s) { return Metric(kind, s); }),
          plain.Of([](const Sample& s) { return s.p99; }), plain.Of([](const Sample& s) { return s.releaseUs; }),
          plain.Of(IdleGrowth)};
}

// An idle row: CPU seconds of the whole window.
Cells IdleCells(const std::string& impl, const ImplRuns& runs, const Stat& value, const Baseline& plain) {
  Cells cells;
  cells.result = Format("%.2f CPU s", value.median);
  // The plain loop's idle CPU is a few clock ticks (10 ms each): its ratio
  // is an order of magnitude, marked as such.
  if (impl == "plain")
    cells.ratio = "1.00 x";
  else if (plain.value.median > 0)
    cells.ratio = (plain.value.median < 0.1 ? "~" : "") + Ratio(value.median / plain.value.median);
  else
    cells.ratio = "-";
  cells.spread = SpreadText(value);
  cells.clientCpu = Format("%.2f s", runs.Of([](const Sample& s) { return s.clientCpu; }).median);
  cells.wineserverCpu =
      g_wineserver < 0 ? "n/a" : Format("%.2f s", runs.Of([](const Sample& s) { return s.wineserverCpu; }).median);
  cells.serverCpu = Format("%.2f s", runs.Of([](const Sample& s) { return s.serverCpu; }).median);
  return cells;
}

// The CPU cells of a row that is not idle: shares of one processor.
void ShareCells(const ImplRuns& runs, Cells* cells) {
  const Stat c = runs.Of([](const Sample& s) { return s.clientCpu / s.seconds; });
  const Stat w = runs.Of([](const Sample& s) { return s.wineserverCpu / s.seconds; });
  const Stat v = runs.Of([](const Sample& s) { return s.serverCpu / s.seconds; });
  cells->clientCpu = Format("%.0f %%", c.median * 100);
  cells->wineserverCpu = g_wineserver < 0 ? "n/a" : Format("%.0f %%", w.median * 100);
  cells->serverCpu = Format("%.0f %%", v.median * 100);
}

// A round trip row: median / 99th percentile.
Cells RoundTripCells(const ImplRuns& runs, const Stat& value, const Baseline& plain) {
  const Stat p99 = runs.Of([](const Sample& s) { return s.p99; });
  Cells cells;
  cells.result = Format("%.1f", value.median) + " / " + Format("%.1f us", p99.median);
  cells.ratio = plain.value.median > 0 ? Format("%.2f", value.median / plain.value.median) + " / " +
                                             Format("%.2f x", p99.median / plain.p99.median)
                                       : "-";
  cells.spread = SpreadText(value);
  return cells;
}

// A lifecycle row: Stop / Release wall times.
Cells LifecycleCells(const ImplRuns& runs, const Stat& value, const Baseline& plain) {
  const Stat release = runs.Of([](const Sample& s) { return s.releaseUs; });
  Cells cells;
  cells.result = Millis(value.median) + " / " + Millis(release.median) + " ms";
  cells.ratio =
      plain.value.median > 0 && plain.release.median > 0
          ? RatioNumber(value.median / plain.value.median) + " / " + Ratio(release.median / plain.release.median)
          : "-";
  cells.spread = SpreadText(value) + " / " + SpreadText(release);
  return cells;
}

// The lifecycle's second row: private bytes while idle / after Release.
Cells MemoryCells(const ImplRuns& runs, const Baseline& plain) {
  const Stat growth = runs.Of(IdleGrowth);
  const Stat after = runs.Of([](const Sample& s) { return s.bytesAfter - s.bytesBefore; });
  Cells cells;
  cells.result = Kilobytes(growth.median) + " / " + Kilobytes(after.median);
  cells.ratio = plain.growth.median > 0 ? Ratio(growth.median / plain.growth.median) : "-";
  cells.spread = SpreadText(growth);
  cells.clientCpu = cells.wineserverCpu = cells.serverCpu = "-";
  return cells;
}

// A frame-rate row: frames per second.
Cells RateCells(const Stat& value, const Baseline& plain) {
  Cells cells;
  cells.result = Thousands(value.median) + " fr/s";
  cells.ratio = plain.value.median > 0 ? Ratio(value.median / plain.value.median) : "-";
  cells.spread = SpreadText(value);
  return cells;
}

// One run's figure as its row's result gives it.
std::string RunValue(Kind kind, double value) {
  switch (kind) {
    case Kind::kIdle: return Format("%.2f s", value);
    case Kind::kRoundTrip: return Format("%.1f us", value);
    case Kind::kLifecycle: return Millis(value) + " ms";
    case Kind::kRate: break;
  }
  return Thousands(value);
}

// A row of wide spread, each run's figure in the order of the runs: whether
// the runs scatter or fall into groups is what the spread alone hides.
std::string WideLine(Kind kind, const std::string& row, const ImplRuns& runs) {
  std::string line = "- " + row + ":";
  for (size_t i = 0; i < runs.runs.size(); ++i)
    line += (i ? ", " : " ") + RunValue(kind, Metric(kind, runs.runs[i]));
  return line + (kind == Kind::kRate ? " fr/s\n" : "\n");
}

// What one figure adds to the outputs.
struct FigureRows {
  std::string rows;                   // its table rows
  std::string wide;                   // its rows of wide spread, run by run
  std::map<std::string, double> fps;  // frames per second by implementation, for the chart
  bool errors = false;                // some run counted frame errors or failed Stops
};

FigureRows RowsOf(const Figure& figure, const Samples& samples, const Args& args) {
  static const std::vector<Sample> kNone;
  auto runsOf = [&](const std::string& impl) {
    const auto found = samples.find(impl);
    return ImplRuns{found == samples.end() ? kNone : found->second};
  };
  const Kind kind = KindOf(figure);
  const std::string label = figure.idle ? Format("idle %g s", args.idleMillis / 1000.0) : figure.label;
  const std::string body = kind == Kind::kLifecycle ? "-" : std::to_string(figure.body);
  const Baseline plain = BaselineOf(kind, runsOf("plain"));
  FigureRows out;
  std::string memoryRows;  // the lifecycle's second row per implementation, after its first rows
  for (const char* implName : figure.impls) {
    const std::string impl = implName;
    const ImplRuns runs = runsOf(impl);
    if (runs.runs.empty()) {
      Cells none;
      none.result = "no result";
      out.rows += Row(figure, label, body, impl, none);
      continue;
    }
    const Stat value = runs.Of([kind](const Sample& s) { return Metric(kind, s); });
    long errors = 0;
    for (const Sample& s : runs.runs) errors += s.errors;
    out.errors |= errors != 0;
    Cells cells;
    switch (kind) {
      case Kind::kIdle: cells = IdleCells(impl, runs, value, plain); break;
      case Kind::kRoundTrip: cells = RoundTripCells(runs, value, plain); break;
      case Kind::kLifecycle:
        cells = LifecycleCells(runs, value, plain);
        memoryRows += Row(figure, "private bytes, idle clients", body, impl, MemoryCells(runs, plain));
        break;
      case Kind::kRate:
        cells = RateCells(value, plain);
        out.fps[impl] = value.median;
        break;
    }
    if (kind != Kind::kIdle) ShareCells(runs, &cells);
    if (errors)
      cells.result += " (" + std::to_string(errors) + (kind == Kind::kLifecycle ? " failed Stops)" : " frame errors)");
    out.rows += Row(figure, label, body, impl, cells);
    if (value.median > 0 && (value.max - value.min) / value.median > kWideSpread)
      out.wide += WideLine(kind, label + ", " + body + (kind == Kind::kLifecycle ? "" : " B") + ", " +
                                     std::to_string(figure.clients) + " client" + (figure.clients == 1 ? "" : "s") +
                                     ", " + ImplName(impl, figure.name),
                           runs);
  }
  out.rows += memoryRows;
  return out;
}

// The chart's line of a figure with frame rates: its group, then the rate
// of each implementation the chart shows ("-" where not measured).
std::string ChartLine(const Figure& figure, const std::map<std::string, double>& fps) {
  const bool scale = std::strcmp(figure.name, "scale") == 0;
  std::string line = std::string("\"") + (scale ? "echo" : figure.name) + " " + std::to_string(figure.body) + " B" +
                     (scale ? " x" + std::to_string(figure.clients) : "") + "\"";
  for (const char* impl : {"korvane", "plain", "asio", "bulk"}) {
    const auto found = fps.find(impl);
    line += found != fps.end() ? " " + Format("%.0f", found->second) : " -";
  }
  return line + "\n";
}

// ---- the whole table -------------------------------------------------------

// The text around the table: what was run, then what the columns mean.
std::string Preface(const Args& args) {
  return "A " + g_bits + "-bit korvane_bench.exe. Processors: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
         " online (Windows side sees " + g_processors + "). Median of " + std::to_string(args.runs) + " runs of " +
         std::to_string(args.millis) + " ms each (idle: " + std::to_string(args.idleRuns) + " runs of " +
         std::to_string(args.idleMillis) + " ms; lifecycle: runs of cycles for at least " +
         std::to_string(args.millis) + " ms and at least 3 cycles).\n\n";
}

std::string Notes(const std::vector<double>& threadBytes) {
  std::string notes =
      "\n"
      "Result: frames per second, round trip median / 99th percentile, idle CPU seconds of the client "
      "process plus the wineserver. vs plain loop: result divided by the plain Winsock loop's (below 1 is "
      "slower for frames per second, above 1 is slower for times, CPU and bytes). Spread: (max - min) / median "
      "over the runs, **wide** above 20 %. CPU columns: share of one processor during the window (client "
      "process, the prefix's wineserver, the native servers); idle rows give seconds.\n"
      "\n"
      "Bulk rows: one connection's practical limit, many frames per call (256 KB reads cut into frames; "
      "256 KB blocks of back-to-back frames per send-all). Stop, then Release: the clients sit connected "
      "and idle (100 ms and more), then the wall time of Stop of every client in turn, then of Release of "
      "every client in turn; median of the cycles of a run. The plain loop's idle client is a thread "
      "blocked in recv, which under Wine ends only with its socket: its Stop closes the socket and joins "
      "the thread (the library's Stop keeps the socket open), its Release frees the rest. Private bytes: "
      "the process's committed private memory (a VirtualQuery walk: Wine 8 reports no PrivateUsage) "
      "while the first clients sat connected and idle / after their Stop and Release, each less the "
      "reading before they started; vs plain loop compares the idle growth.";
  if (!threadBytes.empty())
    notes +=
        " Under Wine a thread's whole stack reservation counts as committed: one more bare thread "
        "adds " +
        Kilobytes(Summarise(threadBytes).median).substr(1) + " here.";
  return notes + "\n";
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// Measures every figure asked for and prints the table; writes it to the
// Markdown file and the chart's data to the data file. 1 when some run
// counted errors.
int RunTable(const std::vector<Figure>& figures, const Args& args, const Ports& ports) {
  std::string table = TableHead();
  std::string dat = "# group korvane plain asio bulk (frames per second; - where not measured)\n";
  bool anyErrors = false;
  std::vector<double> threadBytes;  // one bare thread's private bytes, from every lifecycle run
  std::string wide;
  for (const Figure& figure : figures) {
    if (!args.only.empty() && args.only != figure.name) continue;
    const FigureRows rows = RowsOf(figure, MeasureFigure(figure, args, ports, &threadBytes), args);
    table += rows.rows;
    wide += rows.wide;
    anyErrors |= rows.errors;
    if (!rows.fps.empty()) dat += ChartLine(figure, rows.fps);
  }
  std::string md = Preface(args) + table + Notes(threadBytes);
  if (!wide.empty()) md += "\nRows of wide spread, each run's result in the order of the runs:\n\n" + wide;
  std::fputs(md.c_str(), stdout);
  WriteFile(args.mdPath, md);
  WriteFile(args.datPath, dat);
  return anyErrors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) return Usage();
  signal(SIGPIPE, SIG_IGN);
  Ports ports;
  if (!StartServers(&ports)) {
    std::perror("bench_host: listen");
    return 1;
  }
  const std::vector<Figure> figures = Figures();
  if (args.serveOnly) ServeOnly(figures, ports);
  g_wineserver = FindWineserver();
  if (g_wineserver < 0) std::fprintf(stderr, "bench_host: no wineserver found for WINEPREFIX; its CPU is not shown\n");
  if (args.RunOnce()) RunOnceOnly(args, ports);
  const int status = RunTable(figures, args, ports);
  // The server threads are detached; the process ends with them.
  std::fflush(stdout);
  _exit(status);
}
