// korvane.h - the whole of what a host program sees of korvane.dll.
//
// korvane.dll gives a Windows host, 32-bit (x86) or 64-bit (x64: the DLL of
// that architecture, built from the same sources), one TCP client connection
// per client object. Both sides exchange frames: an 8-byte little-endian header
// (bodyLength:16, tag:16, param:32) followed by at most 4088 body bytes.
//
// Use:
//   IKorvane* k = CreateKorvane();
//   k->Start("127.0.0.1", 7000);
//   IPacket* p = k->CreatePacket(); p->Fill(1, 3, "abc");
//   if (!k->Send(p)) k->ReleasePacket(&p);  // false: still ours (see Send)
//   do {
//     WaitForSingleObject(k->GetRecvEvent(), INFINITE);
//     while (IPacket* in = k->GetPacket()) { ...; k->ReleasePacket(&in); }
//   } while (k->IsConnected());  // the event is set once more at the end
//   k->Stop(INFINITE); k->Release();
//
// Ownership of packets: a packet belongs to the host from CreatePacket or
// GetPacket until it passes it to Send (the client then owns it, if Send
// returns true) or to ReleasePacket. A packet handed to
// ISendHook::OnPacketSent belongs to the hook, which gives it back with
// ReleasePacket or sends it again. The host never deletes a packet or a
// client itself. A packet has no lock: only the thread of its current owner
// touches it. The library keeps each packet's owner in the packet, changed
// atomically, and refuses what a careless host asks of a packet that is not
// its own: Send of a packet that is queued or being written (false,
// ERROR_BUSY), Send of a packet already freed (false, ERROR_INVALID_HANDLE),
// and ReleasePacket of either (ignored). A freed packet is recognised while
// its memory is in the library's recycled blocks; once the heap has it back,
// or a new packet reuses it, a stale pointer is the host's fault, and one to
// a new packet looks valid again.
//
// Back-pressure: what a client holds for each direction is bounded (the
// limits below). Send refuses a packet that would take the send queue past
// KORVANE_SEND_QUEUE_LIMIT; the receive thread stops reading while the
// packets waiting for GetPacket count more than KORVANE_RECV_QUEUE_LIMIT,
// and reads again once the host has taken them down to
// KORVANE_RECV_RESUME_MARK, so that the TCP window closes and a flooding
// server's writes stall. Nothing is ever dropped and order is kept.
//
// Threads: each started client runs a send thread (the only writer of the
// socket) and a receive thread (the only reader). Send, CreatePacket,
// GetPacket and ReleasePacket may be called from any host thread while they
// run. Start, Stop and Release must not overlap each other or any other call
// on the same client; Stop and Release wait for the send thread, so never
// call them inside OnPacketSent.
//
// Binary interface: the platform's C++ interface (Visual C++'s), whichever
// compiler builds the host; this one header serves x86 and x64. korvane.dll
// is built with GCC, whose C++ interface differs from the platform's in three
// places; this header spells those out under GCC so that a Visual C++ host
// and a MinGW host see the same tables:
//   - IKorvane: eleven operations in the order below, then m_pSendHook right
//     after the table pointer (offset 4 on x86, 8 on x64). No destructor in
//     the table.
//   - IPacket: eight operations in the order below; ILog: three.
//   - ISendHook: slot 0 the deleting destructor (flags argument, bit 0 set:
//     free the memory; returns the object's address), slot 1 an operation the
//     library never calls, slot 2 OnPacketSent. The library deletes a hook
//     through slot 0 with flags 1 and calls nothing else but slot 2.
//   - Calls, x86: member functions are thiscall (this in ECX, the callee pops
//     its arguments; slot 0's flags on the stack); ILog's variadic ones are
//     cdecl with this first on the stack. x64 has one convention for every
//     function, variadic ones too: this in RCX, then RDX, R8, R9 (slot 0's
//     flags in EDX), the rest on the stack, popped by the caller.
//   - GetReservedBlock returns its 64 bytes the platform's way: the result's
//     address comes after this (x86: first on the stack, popped by the
//     callee; x64: in RDX), is filled and handed back (EAX, RAX).
//   - CreateKorvane is __cdecl, whatever the host's default convention; the
//     export is the platform's decoration of IKorvane* __cdecl
//     CreateKorvane(): ?CreateKorvane@@YAPAUIKorvane@@XZ on x86,
//     ?CreateKorvane@@YAPEAUIKorvane@@XZ on x64 (PEA: a 64-bit pointer).
//     Visual C++ hosts link korvane.lib, MinGW hosts libkorvane.dll.a, which
//     binds GCC's name of the function to the same export.
// Exceptions: an allocation failure inside CreateKorvane or Start raises
// std::bad_alloc, thrown by GCC's C++ runtime inside the DLL. What a host
// sees depends on the architecture:
//   - x86: korvane.dll carries its own static copy of GCC's unwinder, which
//     does not see the frames of another module. It finds no handler, and
//     std::terminate ends the process (abort: exit status 3, after "terminate
//     called after throwing an instance of 'std::bad_alloc'" on standard
//     error), whichever compiler built the host and whatever it catches. Only
//     code linked with the static library (the same module) catches it.
//   - x64: GCC throws through the system's exception mechanism, which walks
//     every module's frames. A MinGW host catches the std::bad_alloc and may
//     go on (the client whose Start failed is released as usual). To a
//     Visual C++ host it is a system exception of code 0x20474343 ("GCC"),
//     not a C++ one: its try/catch does not take it (catch (...) only under
//     /EHa, which takes every system exception), and left alone it ends the
//     process as an unhandled exception. __try/__except on that code takes
//     it, and the host goes on.
// Including: this header includes windows.h (winsock2.h first, see below)
// and defines nothing for the host. Unless NOMINMAX is defined before it,
// Visual C++'s windows.h defines min and max as function-like macros, and
// std::max(a, b) from <algorithm> then fails to compile: the preprocessor
// makes it std::(((a) > (b)) ? (a) : (b)). Define NOMINMAX (and, if wanted,
// WIN32_LEAN_AND_MEAN) before including korvane.h, on the command line
// (/DNOMINMAX) or above the first include, or include windows.h yourself
// first with the macros you want: this header then uses that windows.h as it
// is. MinGW-w64's windows.h defines min and max for C only, so a MinGW host
// compiles std::max either way.
#ifndef KORVANE_H
#define KORVANE_H

// Without WIN32_LEAN_AND_MEAN, windows.h pulls in the old winsock.h, and a
// winsock2.h after it no longer compiles. So unless windows.h (or a Winsock
// header) is in already, winsock2.h comes first: it includes windows.h
// without winsock.h, and a host may include winsock2.h before or after this
// header. The header defines nothing for the host to get there.
#if !defined(_WINDOWS_) && !defined(_INC_WINDOWS) && !defined(_WINSOCKAPI_)
#include <winsock2.h>
#endif
#include <windows.h>

// Frame format. A header announcing more than PACKET_MAX_BODY bytes breaks the
// framing: a client that receives one ends its receive side.
enum : unsigned int {
  PACKET_HEADER_SIZE = 8,
  PACKET_MAX_BODY = 4088,
  PACKET_MAX_FRAME = PACKET_HEADER_SIZE + PACKET_MAX_BODY,  // 4096
};

// The back-pressure bounds of one client, in bytes. A packet counts its frame
// (GetFrameLength) plus KORVANE_PACKET_COST, about what its object and the
// heap's bookkeeping take beside the frame. A 4088-byte frame's packet thus
// counts 4,160 bytes on x86, 4,224 on x64. The bounds are per client: a
// process of many clients can still run out of memory, and then gets a false
// Fill or a wait, never a crash (see CreatePacket and GetPacket).
enum : unsigned int {
#ifdef _WIN64
  KORVANE_SEND_QUEUE_LIMIT = 16u * 1024 * 1024,
  KORVANE_RECV_QUEUE_LIMIT = 16u * 1024 * 1024,
  KORVANE_PACKET_COST = 128,
#else
  KORVANE_SEND_QUEUE_LIMIT = 4u * 1024 * 1024,
  KORVANE_RECV_QUEUE_LIMIT = 4u * 1024 * 1024,
  KORVANE_PACKET_COST = 64,
#endif
  KORVANE_RECV_RESUME_MARK = KORVANE_RECV_QUEUE_LIMIT / 2,
};

// One wire frame. Created and destroyed by the library only.
struct IPacket {
  // Sets the tag and the body (copied); builds the frame. False, with the
  // packet's body and frame unchanged (the tag is stored even then), when
  // length > PACKET_MAX_BODY, when data is null and length is not 0, and
  // when memory for the frame cannot be had: Fill never waits for memory.
  virtual bool Fill(unsigned short tag, unsigned int length, const void* data) = 0;
  // The tag given to Fill, or received; 0 in a new packet.
  virtual unsigned short GetTag() = 0;
  // Body bytes, 0 to PACKET_MAX_BODY.
  virtual unsigned short GetBodyLength() = 0;
  // The body inside the frame, owned by the packet; null before a body is set
  // and in a received packet whose body is empty. Valid while the packet
  // lives and is not filled again.
  virtual char* GetBody() = 0;
  // The complete frame, header included, owned by the packet; null before a
  // body is set. The send thread writes exactly GetFrameLength() bytes of it.
  virtual char* GetFrame() = 0;
  // bodyLength + PACKET_HEADER_SIZE, also before a frame exists.
  virtual int GetFrameLength() = 0;
  // Sets param; rewrites the frame's header at once if a frame exists.
  virtual void SetParam(unsigned int value) = 0;
  // The param set with SetParam, or received; 0 in a new packet.
  virtual unsigned int GetParam() = 0;

 protected:
  ~IPacket() {}
};

// Implemented by the host: told of every packet whose whole frame has been
// written to the socket. Assign it to IKorvane::m_pSendHook before Start; the
// client then owns the hook and deletes it on Release, through the table's
// first slot with flags 1, so the host's own destructor and operator delete
// run. That happens after both threads have ended and before anything else
// of the client is torn down, so the hook's destructor may still call the
// client (ReleasePacket for the packets it kept). A host writes, under
// either compiler,
//   struct MyHook : ISendHook { bool OnPacketSent(IPacket*) override; ~MyHook() override; };
#ifdef _MSC_VER
struct ISendHook {
  virtual ~ISendHook() {}
  // Never called by the library; present for the table's layout.
  virtual void Reserved() {}
  // Runs on the client's send thread, once per written packet, in sending
  // order. The packet belongs to the hook from here on. The result is ignored.
  // The thread's stack reserves 1 MB whatever the host's executable asks
  // for: the library's frames below the call take a few KB, the rest is the
  // hook's.
  virtual bool OnPacketSent(IPacket* packet) = 0;
};
#else
// GCC gives a virtual destructor two slots (complete, then deleting) where
// the platform has one deleting destructor. Under the Itanium C++ ABI slots
// follow the order of declaration, so slot 0 is declared as an ordinary
// virtual with the platform's deleting-destructor convention, and the real
// destructor comes last: its two slots follow OnPacketSent, past the three
// the library uses (a Visual C++ hook's table has only those three).
// x64 has one calling convention, in which GCC would ignore (and warn of) a
// thiscall attribute; x86's member functions are thiscall already, but slot
// 0 is an ordinary virtual standing in for the destructor, so it says so.
#ifdef __i386__
#define KORVANE_HOOK_THISCALL __attribute__((thiscall))
#else
#define KORVANE_HOOK_THISCALL
#endif
struct ISendHook {
  // Slot 0: destroys the hook, frees it when bit 0 of flags is set (through
  // the most derived class's operator delete), and returns its address.
  // Hosts do not override it. Not final: a final slot would let GCC call
  // this body directly instead of a Visual C++ hook's own slot 0.
  virtual KORVANE_HOOK_THISCALL void* DeletingDestructor(unsigned int flags) {
    void* const self = this;
    if (flags & 1)
      delete this;
    else
      this->~ISendHook();
    return self;  // NOLINT(clang-analyzer-cplusplus.NewDelete): the address as a value, as the platform's returns it
  }
  // Slot 1: never called by the library; present for the table's layout.
  virtual void Reserved() {}
  // Slot 2: runs on the client's send thread, once per written packet, in
  // sending order. The packet belongs to the hook from here on. The result is
  // ignored. The thread's stack reserves 1 MB whatever the host's executable
  // asks for: the library's frames below the call take a few KB, the rest is
  // the hook's.
  virtual bool OnPacketSent(IPacket* packet) = 0;
  // Slots 3 and 4, GCC's own; nothing outside the host uses them.
  virtual ~ISendHook() {}
};
#undef KORVANE_HOOK_THISCALL
#endif

// A host's logger as SetLog takes it: three printf-style operations. The
// library writes no entries itself. An HTML logger writes the formatted text
// unescaped: escape markup you did not write yourself.
struct ILog {
  virtual void Error(const char* format, ...) = 0;
  virtual void Waring(const char* format, ...) = 0;
  virtual void Record(const char* format, ...) = 0;

 protected:
  ~ILog() {}
};

// The 64-byte record returned by GetReservedBlock; always 64 zero bytes.
struct KorvaneReservedBlock {
  unsigned char bytes[64];
};

struct IKorvane {
  // Creates the socket, connects (blocking) to ip:port (dotted IPv4 text,
  // port in host order) and starts both threads. False on any failure; what
  // was built stays until Release. A client starts once: a second Start is
  // refused with false and changes nothing. Raises std::bad_alloc when the
  // socket wrapper or a worker cannot be allocated (see Exceptions above).
  virtual bool Start(const char* ip, unsigned short port) = 0;
  // The oldest received packet, now the host's; null when none is waiting or
  // the client was never started. Every frame that arrives waits until the
  // host takes it, in order, and nothing is ever dropped; what waits is
  // bounded instead: while the waiting packets count more than
  // KORVANE_RECV_QUEUE_LIMIT bytes, the receive thread reads nothing more
  // until the host has taken them down to KORVANE_RECV_RESUME_MARK (the
  // count drops as the last packet of each read's batch is taken, so it may
  // pass the limit by one read, at most 512 KB of frames). The server's
  // writes then stall in its TCP window. Should memory run out, the receive
  // thread keeps the bytes it has read and tries again, sleeping between
  // tries (a back-off from 1 to 64 ms); Stop ends such a wait at once, and
  // the frames not yet queued are then dropped with everything else Stop
  // leaves unread.
  virtual IPacket* GetPacket() = 0;
  // Lowers the connected flag and asks both threads to end: each is woken
  // from any wait, a write blocked on a server that never reads included.
  // Such a write is cancelled; the frame it cut is freed without reaching the
  // hook, and the sending direction is shut down, so that the server sees
  // the stream end rather than more bytes after a cut frame. Then waits up to
  // timeoutMs in all (INFINITE: no limit) for every thread the client
  // started. WAIT_OBJECT_0 only once all have ended: none runs the hook any
  // more (an OnPacketSent in progress has returned) nor changes anything the
  // host sees, so Release may follow at once. (A read that was pending is
  // cancelled by the receive thread on its way out, just after; what it
  // brought is dropped, and Release waits for the cancel.)
  // WAIT_TIMEOUT while one still runs (a hook that does not return), having
  // asked it to end; WAIT_FAILED if no thread was ever started. After a
  // Start that failed with the send thread running, that thread alone is
  // waited for. The socket stays open for reading (shut down for sending
  // only after a cut write), received packets stay for GetPacket, and queued
  // packets stay queued until Release frees them.
  virtual DWORD Stop(DWORD timeoutMs) = 0;
  // A new empty packet, owned by the host. Never null: should memory run
  // out, it waits, sleeping between tries (a back-off from 1 to 64 ms), until
  // memory comes free.
  virtual IPacket* CreatePacket() = 0;
  // Frees *ppPacket (a packet the caller owns) and sets *ppPacket to null.
  // Does nothing when ppPacket or *ppPacket is null, and nothing either,
  // *ppPacket kept, when the packet is not the caller's: queued or being
  // written after a true Send, or already freed (see Ownership above).
  virtual void ReleasePacket(IPacket** ppPacket) = 0;
  // Queues the packet for the send thread and returns at once, never
  // blocking. True: the client owns the packet and writes it after every
  // packet sent before it. False: the packet was not taken, and the thread's
  // last error (GetLastError, or WSAGetLastError) says why:
  //   WSAEWOULDBLOCK           the send queue is full (the packet would take
  //                            it past KORVANE_SEND_QUEUE_LIMIT): try again
  //                            later. A host with a send hook knows that room
  //                            has come when OnPacketSent is called; one
  //                            without retries after a short wait (Sleep(1)).
  //   WSAESHUTDOWN             the send side has ended and will never write
  //                            again: a write failed, a packet was never
  //                            filled, or Stop ended the send thread
  //   WSAENOTCONN              the client was never started, or its Start
  //                            failed before its send thread
  //   ERROR_INVALID_PARAMETER  packet is null
  //   ERROR_INVALID_HANDLE     the packet was already freed
  //   ERROR_BUSY               the packet is queued or being written already:
  //                            the client's, not the caller's
  // On every false but ERROR_BUSY the packet stays the caller's: a host that
  // ignores the result keeps it, and must give it back with ReleasePacket
  // (or send it again). True says nothing about the server: a write that
  // fails later ends the send thread, and only the Sends after that are
  // refused.
  virtual bool Send(IPacket* packet) = 0;
  // A copy of the reserved block: always 64 zero bytes.
#ifdef _MSC_VER
  virtual KorvaneReservedBlock GetReservedBlock() = 0;
#else
  // The platform returns a struct from a member function through a result
  // address passed after this (x86: this in ECX, the address first on the
  // stack; x64: this in RCX, the address in RDX) and hands that address back
  // in EAX or RAX; GCC would swap this and the address. Declared this way,
  // GCC's convention is the platform's; the inline GetReservedBlock below
  // lets the host read the block by value as under Visual C++.
  virtual KorvaneReservedBlock* GetReservedBlockInto(KorvaneReservedBlock* result) = 0;
  KorvaneReservedBlock GetReservedBlock() {
    KorvaneReservedBlock block;
    GetReservedBlockInto(&block);
    return block;
  }
#endif
  // 1 while connected; 0 before Start, after Stop, and once the receive side
  // has ended (the server closed the connection, a read failed, a header
  // broke the framing). The flag falls after the last frames were queued and
  // before the event is set for the end (see GetRecvEvent). While reading is
  // paused for a host that takes no packets (see GetPacket), the client
  // cannot see that the server has gone: the flag stays 1, and the end and
  // its event come once reading resumes, or at Stop.
  virtual LONG IsConnected() = 0;
  // Ends and joins the threads if still running, as Stop does but without a
  // time-out (a blocked send is cancelled; a running OnPacketSent is waited
  // for), then frees the client, its queued packets and its send hook.
  // Give back held packets first; the client pointer is invalid afterwards.
  virtual void Release() = 0;
  // Auto-reset event set after received packets are queued, once for all
  // that arrived together: take packets with GetPacket until it returns null.
  // It is set once more when the receive side ends, for whatever reason
  // (Stop included), after the connected flag has fallen: a host that waits
  // on it, takes packets until null and then looks at IsConnected learns of
  // the end at once, with every frame received before it already taken.
  // Null before Start. Owned by the client: do not close it.
  virtual HANDLE GetRecvEvent() = 0;
  // Stores log in the process-wide logger slot shared by every client; takes
  // no ownership and deletes nothing it replaces.
  virtual void SetLog(ILog* log) = 0;

  // Host-installed send hook, assigned before Start; owned by the client
  // once assigned.
  ISendHook* m_pSendHook;

 protected:
  IKorvane() : m_pSendHook(nullptr) {}
  // The library deletes the hook itself as the client is released (see
  // ISendHook), through slot 0 with flags 1, never through GCC's destructor
  // slots, which a Visual C++ hook does not have.
  ~IKorvane() {}
  IKorvane(const IKorvane&) = delete;
  IKorvane& operator=(const IKorvane&) = delete;
};

// The library's only export, ?CreateKorvane@@YAPAUIKorvane@@XZ on x86,
// ?CreateKorvane@@YAPEAUIKorvane@@XZ on x64: a new, unstarted client, the caller's until it calls Release. Raises
// std::bad_alloc when memory runs out (see Exceptions above).
// Declared __cdecl, the export's convention, so that a host whose default
// convention is another (/Gz, /Gr, /Gv) still links and calls it.
// clang-format off
#ifdef _MSC_VER
__declspec(dllimport)
#endif
IKorvane* __cdecl CreateKorvane();
// clang-format on

#endif  // KORVANE_H
