// What crt_startup.cpp promises a program, checked from the program's side:
// its arguments, C++ initializers before main, atexit functions and static
// destructors after it in reverse order, operator new and delete, the type
// information of RTTI (dynamic_cast; typeid would need <typeinfo>, which needs
// Visual C++'s own vcruntime headers), and main's result as the exit status. Each step prints
// a line; tests/client/msvc_host_test.cpp compares the output.
//   runtime_check.exe ARG...
// With "overrun" as its only argument it writes past an array on its stack
// instead: the /GS cookie check ends it with STATUS_STACK_BUFFER_OVERRUN.
//   runtime_check.exe overrun
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Announced {
  explicit Announced(const char* name) : m_name(name) { std::printf("construct %s\n", m_name); }
  ~Announced() { std::printf("destroy %s\n", m_name); }
  const char* m_name;
};
Announced g_first("first");
Announced g_second("second");

void AtExit() { std::printf("atexit\n"); }

struct Base {
  virtual ~Base() {}
};
struct Derived : Base {
  int m_value = 7;
};

// Writes `bytes` bytes into an 8-byte array; past 8 they overwrite the frame
// and its cookie. The count comes from the command line, so the compiler
// cannot see the overrun coming.
void FillBuffer(size_t bytes) {
  char buffer[8];
  std::memset(buffer, 'x', bytes);
  std::printf("filled %.*s\n", 8, buffer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "overrun") == 0) {
    FillBuffer(std::strlen(argv[1]) * 8);  // 56 bytes
    std::printf("overrun not caught\n");
    return 1;
  }
  std::printf("main %d", argc - 1);
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  if (std::atexit(AtExit) != 0) return 10;

  Base* object = new Derived;
  Derived* derived = dynamic_cast<Derived*>(object);
  Base base;
  std::printf("new %s, dynamic_cast %s\n", object ? "ok" : "null",
              derived && derived->m_value == 7 && !dynamic_cast<Derived*>(&base) ? "ok" : "wrong");
  delete object;
  return argc == 3 && std::strcmp(argv[2], "two") == 0 ? 42 : 1;
}
