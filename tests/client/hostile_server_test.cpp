// A hostile server, played from a seed. The seed makes a random byte stream
// (valid frames of random sizes, empty bodies, 4088-byte bodies, headers that
// announce 4089 to 65535 bytes, garbage), cuts it short or not, splits it into
// random pieces sent with random pauses, and ends the connection by holding it
// open, closing it, resetting it once the client has read every byte, or
// resetting it at once. A reference decoder reads the same stream the way the
// wire format defines it and predicts exactly the packets the host must get
// and whether the connection must end; the harness compares what the client
// delivered packet by packet. A reset at once may throw away bytes the client
// has not read yet (Windows discards them, Linux keeps them), so there the
// packets must be the predicted ones up to some point, and none other.
//
// The test command plays seeds 1 to kSeedCases * kSeedsPerCase, split over
// several tests so that CTest runs them in parallel, plus every seed listed in
// hostile_failed_seeds.txt (compiled in). scripts/hostile-seeds.sh plays any
// range through the child routine hostile_seeds and adds each seed that fails
// to that list.
#include "client/client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_test_access.h"
#include "support/child_process.h"
#include "support/client_run.h"
#include "support/loopback.h"
#include "support/seed_random.h"

namespace {

const DWORD kWait = 10000;            // watchdog for anything that should happen at once
const size_t kMaxStream = 48 * 1024;  // far below the socket buffers: no send of the server blocks
const uint32_t kSeedsPerCase = 25;
const int kSeedCases = 12;
const int kRunnersPerCase = 4;  // seeds played at once in one test

enum class Ending { kHold, kClose, kReset, kResetAtOnce };

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kHold: return "holds the connection open";
    case Ending::kClose: return "closes";
    case Ending::kReset: return "resets once the client has read everything";
    case Ending::kResetAtOnce: return "resets at once";
  }
  return "?";
}

struct Plan {
  std::string stream;          // every byte the server sends, in order
  std::vector<size_t> pieces;  // the stream cut into these lengths
  std::vector<DWORD> pauses;   // milliseconds before each piece
  Ending ending = Ending::kHold;
  std::string summary;  // the items, for failure messages
};

unsigned int ReadU16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned int>(static_cast<unsigned char>(s[at + 1])) << 8;
}
unsigned int ReadU32(const std::string& s, size_t at) { return ReadU16(s, at) | ReadU16(s, at + 2) << 16; }

Plan MakePlan(uint32_t seed) {
  SeedRandom random(seed);
  Plan plan;
  const uint32_t items = random.Between(0, 24);
  for (uint32_t i = 0; i < items && plan.stream.size() < kMaxStream; ++i) {
    const uint32_t kind = random.Between(0, 99);
    std::string item;
    char label[32];
    if (kind < 92) {
      uint32_t body;
      if (kind < 40)
        body = random.Between(0, 64);
      else if (kind < 52)
        body = 0;
      else if (kind < 62)
        body = PACKET_MAX_BODY;
      else
        body = random.Between(0, PACKET_MAX_BODY);
      item = Frame(static_cast<unsigned short>(random.Next()), random.Next(), random.Bytes(body));
      snprintf(label, sizeof label, " f%u", body);
    } else if (kind < 96) {
      const uint32_t announced = random.Between(PACKET_MAX_BODY + 1, 65535);
      item = Header(static_cast<unsigned short>(announced), static_cast<unsigned short>(random.Next()), random.Next()) +
             random.Bytes(random.Between(0, 64));
      snprintf(label, sizeof label, " over%u", announced);
    } else {
      item = random.Bytes(random.Between(1, 24));
      // Often a small length in front, so the garbage is read as a frame and
      // the stream goes on out of step instead of ending at once.
      if (item.size() >= 2 && random.Percent(60)) {
        const uint32_t length = random.Between(0, 300);
        item[0] = static_cast<char>(length);
        item[1] = static_cast<char>(length >> 8);
      }
      snprintf(label, sizeof label, " junk%u", static_cast<unsigned int>(item.size()));
    }
    plan.stream += item;
    if (plan.summary.size() < 200) plan.summary += label;
  }
  char tail[96];
  if (random.Percent(50) && !plan.stream.empty()) {
    const size_t keep = random.Between(0, static_cast<uint32_t>(plan.stream.size()));
    snprintf(tail, sizeof tail, "; cut to %u of %u bytes", static_cast<unsigned int>(keep),
             static_cast<unsigned int>(plan.stream.size()));
    plan.stream.resize(keep);
  } else {
    snprintf(tail, sizeof tail, "; %u bytes", static_cast<unsigned int>(plan.stream.size()));
  }
  plan.summary += tail;
  plan.ending = static_cast<Ending>(random.Between(0, 3));
  for (size_t left = plan.stream.size(); left > 0;) {
    const uint32_t kind = random.Between(0, 99);
    size_t length = kind < 35 ? random.Between(1, 8) : kind < 70 ? random.Between(1, 200) : random.Between(1, 8192);
    if (length > left) length = left;
    const uint32_t pause = random.Between(0, 99);
    plan.pieces.push_back(length);
    plan.pauses.push_back(pause < 60 ? 0 : pause < 90 ? 1 : random.Between(2, 5));
    left -= length;
  }
  snprintf(tail, sizeof tail, " in %u pieces; the server %s", static_cast<unsigned int>(plan.pieces.size()),
           EndingName(plan.ending));
  plan.summary += tail;
  return plan;
}

struct Prediction {
  std::vector<std::string> frames;  // the frames the host must get, in order
  bool oversized = false;           // a header announcing more than 4088 bytes was reached
  size_t partialTail = 0;           // bytes of an unfinished frame left at the end
};

// The wire format read plainly: frames back to back, each an 8-byte header
// whose first 16 bits give the body length. A header announcing more than
// PACKET_MAX_BODY bytes ends the connection (nothing after it is read); a
// frame the stream stops inside is never delivered.
Prediction Decode(const std::string& stream) {
  Prediction p;
  size_t at = 0;
  while (stream.size() - at >= PACKET_HEADER_SIZE) {
    const unsigned int length = ReadU16(stream, at);
    if (length > PACKET_MAX_BODY) {
      p.oversized = true;
      return p;
    }
    if (stream.size() - at - PACKET_HEADER_SIZE < length) break;
    p.frames.push_back(stream.substr(at, PACKET_HEADER_SIZE + length));
    at += PACKET_HEADER_SIZE + length;
  }
  p.partialTail = stream.size() - at;
  return p;
}

bool MustEnd(const Plan& plan, const Prediction& p) { return p.oversized || plan.ending != Ending::kHold; }

// Takes every packet waiting on the client. Each packet must agree with its
// own frame (length, tag, param, where the body is); the first disagreement
// goes to *why.
void Drain(IKorvane* client, std::vector<std::string>* frames, std::string* why) {
  while (IPacket* p = client->GetPacket()) {
    const char* frame = p->GetFrame();
    const int length = p->GetFrameLength();
    if (!frame || length < static_cast<int>(PACKET_HEADER_SIZE)) {
      if (why->empty()) *why = "packet " + std::to_string(frames->size()) + " has no frame";
      frames->push_back(std::string());
    } else {
      const std::string bytes(frame, static_cast<size_t>(length));
      const bool agrees = ReadU16(bytes, 0) == p->GetBodyLength() &&
                          length == p->GetBodyLength() + static_cast<int>(PACKET_HEADER_SIZE) &&
                          ReadU16(bytes, 2) == p->GetTag() && ReadU32(bytes, 4) == p->GetParam() &&
                          p->GetBody() == (p->GetBodyLength() ? frame + PACKET_HEADER_SIZE : nullptr);
      if (!agrees && why->empty())
        *why = "packet " + std::to_string(frames->size()) + ": its fields disagree with its frame";
      frames->push_back(bytes);
    }
    client->ReleasePacket(&p);
  }
}

std::string DescribeFrame(const std::string& frame) {
  char text[96];
  if (frame.size() < PACKET_HEADER_SIZE) {
    snprintf(text, sizeof text, "%u bytes", static_cast<unsigned int>(frame.size()));
  } else {
    snprintf(text, sizeof text, "a frame of %u bytes (tag %u, param %u)", static_cast<unsigned int>(frame.size()),
             ReadU16(frame, 2), ReadU32(frame, 4));
  }
  return text;
}

// Packet by packet; with `prefix`, fewer packets than predicted may come, but
// those that come must be the first ones predicted.
void Compare(const std::vector<std::string>& want, const std::vector<std::string>& got, bool prefix, std::string* why) {
  if (!why->empty()) return;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    if (want[i] == got[i]) continue;
    size_t at = 0;
    while (at < want[i].size() && at < got[i].size() && want[i][at] == got[i][at]) ++at;
    *why = "packet " + std::to_string(i) + ": expected " + DescribeFrame(want[i]) + ", got " + DescribeFrame(got[i]) +
           ", first difference at byte " + std::to_string(at);
    return;
  }
  if (prefix ? got.size() > want.size() : got.size() != want.size())
    *why = "expected " + std::string(prefix ? "at most " : "") + std::to_string(want.size()) + " packets, got " +
           std::to_string(got.size());
}

// Plays one seed against a new client. Returns what went wrong, or an empty
// text when the client delivered exactly the predicted packets and ended
// exactly when predicted.
std::string PlaySeed(uint32_t seed, LoopbackListener& listener) {
  const Plan plan = MakePlan(seed);
  const Prediction want = Decode(plan.stream);
  const bool mustEnd = MustEnd(plan, want);
  std::string why;
  auto fail = [&why](const std::string& text) {
    if (why.empty()) why = text;
  };

  CKorvane* client = static_cast<CKorvane*>(CreateKorvane());
  CNetSocket server;
  if (!client->Start("127.0.0.1", listener.port()) || !listener.Accept(&server)) {
    client->Stop(kWait);
    client->Release();
    return "the client could not connect";
  }
  SetNoDelay(server);  // every piece goes out as it is sent
  const SOCKET clientSocket = ClientTestAccess::SocketHandle(*client);
  const HANDLE recvThread = ClientTestAccess::RecvThread(*client);
  auto recvEnded = [recvThread] { return ::WaitForSingleObject(recvThread, 0) == WAIT_OBJECT_0; };

  std::vector<std::string> got;
  size_t at = 0;
  for (size_t i = 0; i < plan.pieces.size(); ++i) {
    if (plan.pauses[i]) ::Sleep(plan.pauses[i]);
    if (!SendBytes(server, plan.stream.substr(at, plan.pieces[i]))) {
      fail("the server could not send piece " + std::to_string(i));
      break;
    }
    at += plan.pieces[i];
    Drain(client, &got, &why);  // the host collects while the stream comes
  }

  switch (plan.ending) {
    case Ending::kHold: break;
    case Ending::kClose: server.Close(); break;
    case Ending::kReset:
      // A reset may throw away what the client has not read yet, which would
      // make the outcome a race: the server resets once the client has taken
      // in every byte, or has stopped reading.
      if (!WaitUntil([&] { return recvEnded() || PendingBytes(clientSocket) == 0; }, kWait))
        fail("the client did not read the stream before the reset");
      ResetConnection(server);
      break;
    case Ending::kResetAtOnce: ResetConnection(server); break;
  }

  if (mustEnd) {
    if (::WaitForSingleObject(recvThread, kWait) != WAIT_OBJECT_0)
      fail("the connection should have ended, but the receive thread still runs");
    else if (client->IsConnected() != 0)
      fail("the receive thread ended but IsConnected still gives 1");
  } else {
    // The connection must stay: once the client has read every byte and
    // delivered the predicted packets, its receive thread still runs.
    const ULONGLONG deadline = ::GetTickCount64() + kWait;
    for (;;) {
      Drain(client, &got, &why);
      if (PendingBytes(clientSocket) == 0 && got.size() >= want.frames.size()) break;
      if (::GetTickCount64() >= deadline) {
        fail("the client did not read the whole stream");
        break;
      }
      ::WaitForSingleObject(client->GetRecvEvent(), 5);  // set by each packet
    }
    if (recvEnded() || client->IsConnected() != 1) fail("the connection ended, but it should have stayed open");
  }

  const DWORD stopped = client->Stop(kWait);
  if (stopped != WAIT_OBJECT_0) {
    // The threads did not end: releasing now could hang; leave the client.
    return plan.summary + ": Stop gave " + std::to_string(stopped);
  }
  Drain(client, &got, &why);
  Compare(want.frames, got, plan.ending == Ending::kResetAtOnce, &why);
  client->Release();
  return why.empty() ? std::string() : plan.summary + ": " + why;
}

struct SeedRun {
  std::vector<uint32_t> seeds;
  std::vector<std::string> results;  // per seed: empty when it passed
  volatile LONG next = 0;
};

DWORD WINAPI SeedRunner(void* param) {
  auto* run = static_cast<SeedRun*>(param);
  LoopbackListener listener;
  for (;;) {
    const LONG i = ::InterlockedIncrement(&run->next) - 1;
    if (i >= static_cast<LONG>(run->seeds.size())) return 0;
    run->results[i] = "did not finish (a call hung)";
    run->results[i] = listener.ok() ? PlaySeed(run->seeds[i], listener) : "no loopback listener";
  }
}

struct SeedFailure {
  uint32_t seed;
  std::string why;
};

std::string Describe(const SeedFailure& f) { return "seed " + std::to_string(f.seed) + ": " + f.why; }

// Plays the seeds, `runners` at a time, each runner with a listener and a
// client of its own. Returns the seeds that failed; with `*finished` false the
// watchdog ran out first.
std::vector<SeedFailure> PlaySeeds(std::vector<uint32_t> seeds, int runners, DWORD timeoutMs, bool* finished) {
  SeedRun run;
  run.seeds = std::move(seeds);
  run.results.resize(run.seeds.size());
  std::vector<HANDLE> threads;
  for (int i = 0; i < runners; ++i)
    if (HANDLE t = ::CreateThread(nullptr, 0, SeedRunner, &run, 0, nullptr)) threads.push_back(t);
  *finished = !threads.empty() && ::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                                           timeoutMs) == WAIT_OBJECT_0;
  std::vector<SeedFailure> failures;
  for (size_t i = 0; i < run.seeds.size(); ++i)
    if (!run.results[i].empty()) failures.push_back({run.seeds[i], run.results[i]});
  if (!*finished) {
    new SeedRun(std::move(run));  // runners still use it: left to the process's end, not freed
    return failures;
  }
  for (HANDLE t : threads) ::CloseHandle(t);
  return failures;
}

std::vector<uint32_t> SeedRange(uint32_t first, uint32_t count) {
  std::vector<uint32_t> seeds;
  for (uint32_t s = first; s < first + count; ++s) seeds.push_back(s);
  return seeds;
}

// ---- the test command's seeds ---------------------------------------------

class HostileServerSeeds : public ::testing::TestWithParam<int> {};

TEST_P(HostileServerSeeds, ClientGetsExactlyTheWholeFramesAndEndsWhenPredicted) {
  const uint32_t first = 1 + static_cast<uint32_t>(GetParam()) * kSeedsPerCase;
  bool finished = false;
  for (const SeedFailure& f : PlaySeeds(SeedRange(first, kSeedsPerCase), kRunnersPerCase, 90000, &finished))
    ADD_FAILURE() << Describe(f);
  EXPECT_TRUE(finished) << "the seeds did not finish within the watchdog";
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileServerSeeds, ::testing::Range(0, kSeedCases),
                         [](const ::testing::TestParamInfo<int>& info) {
                           const uint32_t first = 1 + static_cast<uint32_t>(info.param) * kSeedsPerCase;
                           return "From" + std::to_string(first) + "To" + std::to_string(first + kSeedsPerCase - 1);
                         });

const std::vector<uint32_t> kFailedSeeds = {
#include "hostile_failed_seeds.inc"
};

TEST(HostileServer, EverySeedThatEverFailedStillPasses) {
  if (kFailedSeeds.empty()) GTEST_SKIP() << "hostile_failed_seeds.txt lists no seed";
  bool finished = false;
  for (const SeedFailure& f : PlaySeeds(kFailedSeeds, kRunnersPerCase, 90000, &finished)) ADD_FAILURE() << Describe(f);
  EXPECT_TRUE(finished) << "the seeds did not finish within the watchdog";
}

// The seeds of the test command reach every kind of stream and ending that
// the harness can make, so none of them goes untested by accident.
TEST(HostileServer, TheTestSeedsCoverEveryKindOfStreamAndEnding) {
  int ending[4] = {}, oversized = 0, partialTail = 0, emptyBody = 0, maxBody = 0, splitHeader = 0, heldOpen = 0;
  for (uint32_t seed : SeedRange(1, kSeedCases * kSeedsPerCase)) {
    const Plan plan = MakePlan(seed);
    const Prediction p = Decode(plan.stream);
    ++ending[static_cast<int>(plan.ending)];
    if (p.oversized) ++oversized;
    if (p.partialTail) ++partialTail;
    if (!MustEnd(plan, p)) ++heldOpen;
    size_t frameStart = 0;
    std::vector<size_t> starts;
    for (const std::string& f : p.frames) {
      if (f.size() == PACKET_HEADER_SIZE) ++emptyBody;
      if (f.size() == PACKET_MAX_FRAME) ++maxBody;
      starts.push_back(frameStart);
      frameStart += f.size();
    }
    size_t cut = 0;
    for (size_t piece : plan.pieces) {
      cut += piece;
      for (size_t s : starts)
        if (cut > s && cut < s + PACKET_HEADER_SIZE) ++splitHeader;
    }
  }
  for (int e : ending) EXPECT_GT(e, 40);
  EXPECT_GT(heldOpen, 25);
  EXPECT_GT(oversized, 60);
  EXPECT_GT(partialTail, 50);
  EXPECT_GT(emptyBody, 100);
  EXPECT_GT(maxBody, 80);
  EXPECT_GT(splitHeader, 60);
}

}  // namespace

// scripts/hostile-seeds.sh: hostile_seeds FIRST COUNT [RUNNERS]. Prints one
// line per failing seed ("FAILED <seed>: ...") and a summary; exits 1 when a
// seed failed.
KORVANE_CHILD(hostile_seeds) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: --child hostile_seeds FIRST COUNT [RUNNERS]\n");
    return 2;
  }
  const uint32_t first = static_cast<uint32_t>(std::strtoul(argv[0], nullptr, 10));
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const int runners = argc > 2 ? std::atoi(argv[2]) : kRunnersPerCase;
  bool finished = false;
  const std::vector<SeedFailure> failures =
      PlaySeeds(SeedRange(first, count), runners > 0 ? runners : 1, INFINITE, &finished);
  for (const SeedFailure& f : failures) std::printf("FAILED %u: %s\n", f.seed, f.why.c_str());
  std::printf("seeds %u to %u: %u played, %u failed\n", first, first + count - 1, count,
              static_cast<unsigned int>(failures.size()));
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}
