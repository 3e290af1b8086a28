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

void SetNoDelay(CNetSocket& s) {
  BOOL on = TRUE;
  ::setsockopt(s.m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool PeerEnded(CNetSocket& s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s.m_socket, &set);
  timeval none = {0, 0};
  if (::select(0, &set, nullptr, nullptr, &none) != 1) return false;  // nothing, not even an end, to read
  char byte;
  return ::recv(s.m_socket, &byte, 1, MSG_PEEK) <= 0;
}
