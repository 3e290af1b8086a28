/*
 * Builds packets and copies frames out by explicit length, so zero bytes in a body survive; a null
 * frame becomes an empty string.
 */
#include "support/client_run.h"

IPacket* FilledPacket(IKorvane* client, unsigned short tag, unsigned int param, const std::string& body) {
  IPacket* p = client->CreatePacket();
  p->Fill(tag, static_cast<unsigned int>(body.size()), body.data());
  p->SetParam(param);
  return p;
}

std::string FrameOf(IPacket* packet) {
  const char* frame = packet->GetFrame();
  return frame ? std::string(frame, static_cast<size_t>(packet->GetFrameLength())) : std::string();
}
