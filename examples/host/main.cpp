// Connects to a server that echoes, sends three frames, waits for their echoes
// and stops. Usage: host_example IP PORT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvane.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_example IP PORT\n");
    return 2;
  }
  IKorvane* client = CreateKorvane();
  if (!client->Start(argv[1], static_cast<unsigned short>(std::atoi(argv[2])))) {
    std::fprintf(stderr, "host_example: cannot connect to %s:%s\n", argv[1], argv[2]);
    // A failed Start keeps what it had built until Release, so this path needs the call too.
    client->Release();
    return 1;
  }

  const char* texts[] = {"one", "two", "three"};
  for (unsigned short i = 0; i < 3; ++i) {
    IPacket* packet = client->CreatePacket();
    packet->Fill(i, static_cast<unsigned int>(std::strlen(texts[i])), texts[i]);
    // Fill has already built the frame, so this rewrites its header; the params run 100, 101, 102.
    packet->SetParam(100u + i);
    client->Send(packet);  // the client owns it now
  }

  int echoed = 0;
  // One signal of the auto-reset event can cover several frames, so the inner loop must drain to
  // null or a queued frame could wait unsignalled. The 5000 ms limit applies to each wait, not the
  // whole exchange.
  while (echoed < 3 && WaitForSingleObject(client->GetRecvEvent(), 5000) == WAIT_OBJECT_0) {
    while (IPacket* packet = client->GetPacket()) {
      // The precision bounds the print, as no terminating zero is promised after the body.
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
