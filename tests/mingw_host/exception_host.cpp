// A MinGW host of korvane.dll (linked with libkorvane.dll.a) whose call into
// the library runs out of memory: the first malloc the DLL makes in the call
// fails (its import of malloc is patched), so the library's operator new
// throws std::bad_alloc; later allocations, the runtime's own for the
// exception among them, succeed. The host calls inside try/catch and says
// what it saw:
//   exception_host.exe create        CreateKorvane's allocation fails
//   exception_host.exe start PORT    Start's, on a client made before
// "caught std::bad_alloc" and status 0 when the exception reached the host's
// catch (a client made before is then released as usual); status 1 when the
// call returned. tests/client/exception_test.cpp runs it on each
// architecture and checks what a host of that architecture sees.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "korvane.h"
#include "support/import_patch.h"

int main(int argc, char** argv) {
  const bool start = argc == 3 && std::strcmp(argv[1], "start") == 0;
  if (!start && !(argc == 2 && std::strcmp(argv[1], "create") == 0)) {
    std::fprintf(stderr, "usage: exception_host create | start PORT\n");
    return 2;
  }
  IKorvane* client = start ? CreateKorvane() : nullptr;
  CMallocFailingOnce failing(::GetModuleHandleA("korvane.dll"));
  if (!failing.ok()) {
    std::fprintf(stderr, "exception_host: korvane.dll imports no malloc from msvcrt.dll\n");
    return 2;
  }
  try {
    if (start)
      client->Start("127.0.0.1", static_cast<unsigned short>(std::atoi(argv[2])));
    else
      client = CreateKorvane();
  } catch (const std::bad_alloc&) {
    failing.Restore();
    std::printf("caught std::bad_alloc\n");
    if (client) client->Release();
    return 0;
  }
  failing.Restore();
  std::printf("the call returned\n");
  if (client) client->Release();
  return 1;
}
