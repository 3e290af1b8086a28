// Connects to a server that echoes, sends three frames, waits for their echoes
// and stops. Usage: host_example IP PORT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvane.h"

int main(int argc, char** argv) {
  const int port = argc == 3 ? std::atoi(argv[2]) : 0;
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: host_example IP PORT\n");
    return 2;
  }
  IKorvane* client = CreateKorvane();
  if (!client->Start(argv[1], static_cast<unsigned short>(port))) {
    std::fprintf(stderr, "host_example: cannot connect to %s:%d\n", argv[1], port);
    client->Release();
    return 1;
  }

  const char* texts[] = {"one", "two", "three"};
  int sent = 0;
  for (unsigned short i = 0; i < 3; ++i) {
    IPacket* packet = client->CreatePacket();
    packet->Fill(i, static_cast<unsigned int>(std::strlen(texts[i])), texts[i]);
    packet->SetParam(100u + i);
    if (!client->Send(packet)) {
      // Not taken: the packet is still ours. GetLastError says why (a full
      // send queue would take it after a short wait; this example stops).
      const DWORD error = ::GetLastError();
      std::fprintf(stderr, "host_example: frame %u not taken (error %lu)\n", i, error);
      client->ReleasePacket(&packet);
      break;
    }
    ++sent;  // the client owns it now
  }

  int echoed = 0;
  while (echoed < sent && WaitForSingleObject(client->GetRecvEvent(), 5000) == WAIT_OBJECT_0) {
    while (IPacket* packet = client->GetPacket()) {
      std::printf("tag %u param %u: %.*s\n", packet->GetTag(), packet->GetParam(), packet->GetBodyLength(),
                  packet->GetBody() ? packet->GetBody() : "");
      ++echoed;
      client->ReleasePacket(&packet);
    }
  }
  client->Stop(INFINITE);
  client->Release();
  std::printf("%d of 3 frames echoed\n", echoed);
  return echoed == 3 ? 0 : 1;
}
