// prmpeer: one reliable-messaging node driven by lines on standard input,
// reporting what the library hands back as lines on standard output. Used by
// the tests as a peer process, and by administrators to check that two nodes
// of a node table reach each other.
//
//   prmpeer [--service NAME] [--src] [--retry-ms N]
//
// Commands: set I N T W | send NODE HANDLE LEN TAG | mcast HANDLE LEN TAG NODE...
//           | purge HANDLE | retry | waiting | stats | tryagain NODE HANDLE
//           | giveup NODE HANDLE | quit
// Output:   init ... | sent ... | recv ... | result ... | recvrc ... | waiting N | stats ...
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kz_prm/prm.h"

namespace {

// call() sets and clears this, and onResult prints it as inside=, so a reader of the output can
// tell a result reported during a library call from one reported at another time.
bool gInsideCall = false;  // true while this program is inside a Prm call
bool gSrc = false;

// Writes straight to descriptor 1, without stdio buffering, so the reader of a pipe sees each line
// at once. write may take only part of the line, hence the loop; an interrupted write is repeated,
// and on other errors the rest of the line is dropped without a report.
void say(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// PrmErrno is read only when rc is not zero, so a value left from an earlier failure is not
// printed next to a success.
std::string errText(int rc) {
  return "rc=" + std::to_string(rc) + " errno=" + std::to_string(rc ? PrmErrno : 0);
}

// Message body: tag (4 bytes, big-endian), length (4), then a pattern made
// from the tag, so a receiver can tell a whole message from a damaged one.
std::vector<char> makeMessage(uint32_t tag, int length) {
  // length must not be negative, since the cast would turn it into a huge size; command() passes 0
  // instead.
  std::vector<char> m(static_cast<size_t>(length));
  // With tag 5, byte 8 is (35 + 248) & 0xFF = 27. The loops below then overwrite the first eight
  // bytes, or as many of them as a shorter message has.
  for (int i = 0; i < length; ++i) m[i] = static_cast<char>((tag * 7 + static_cast<uint32_t>(i) * 31) & 0xFF);
  uint32_t len = static_cast<uint32_t>(length);
  for (int i = 0; i < 4 && i < length; ++i) m[i] = static_cast<char>(tag >> (24 - 8 * i));
  for (int i = 0; i < 4 && 4 + i < length; ++i) m[4 + i] = static_cast<char>(len >> (24 - 8 * i));
  return m;
}

// Rebuilds the pattern from the tag found in the message and compares. Once eight bytes are there,
// *tag is set even if the check fails, so a damaged message is still printed with its tag; below
// eight bytes *tag keeps the caller's value.
bool intact(const char* m, int length, uint32_t* tag) {
  if (length < 8) return false;
  uint32_t t = 0, len = 0;
  for (int i = 0; i < 4; ++i) t = (t << 8) | static_cast<uint8_t>(m[i]);
  for (int i = 0; i < 4; ++i) len = (len << 8) | static_cast<uint8_t>(m[4 + i]);
  *tag = t;
  if (len != static_cast<uint32_t>(length)) return false;
  for (int i = 8; i < length; ++i)
    if (m[i] != static_cast<char>((t * 7 + static_cast<uint32_t>(i) * 31) & 0xFF)) return false;
  return true;
}

// Handed to the library at init in main, and run by it when it has the outcome of a send to one
// node.
void onResult(PrmResult_t r) {
  say("result node=" + std::to_string(r.Node) + " handle=" + std::to_string(r.ApplHandle) +
      " rc=" + std::to_string(r.RC) + " errno=" + std::to_string(r.Errno) + " usecnt=" +
      std::to_string(r.UseCnt) + " inside=" + (gInsideCall ? "1" : "0"));
}

// Runs f with gInsideCall set. Calls must not be nested: the inner one would clear the flag while
// the outer one still runs.
template <typename F>
int call(F f) {
  gInsideCall = true;
  int rc = f();
  gInsideCall = false;
  return rc;
}

void receiveOne() {
  static char buf[kPrmMaxMessage + 64];
  int node = -1;
  // Goes in as the limit for the message and is read afterwards as the length received.
  int length = kPrmMaxMessage;
  unsigned long flags = 0;
  int rc = call([&] { return PrmRecvFrom(&node, buf, &length, &flags); });
  // Having no message to hand over is an ordinary outcome, so it prints nothing.
  if (rc == PRM_RECV_NODATA) return;
  if (rc != 0) {
    say("recvrc " + errText(rc) + " node=" + std::to_string(node));
    return;
  }
  uint32_t tag = 0;
  bool ok = intact(buf, length, &tag);
  char f[32];
  snprintf(f, sizeof f, "0x%lx", flags);
  say("recv node=" + std::to_string(node) + " len=" + std::to_string(length) + " tag=" +
      std::to_string(tag) + " intact=" + (ok ? "1" : "0") + " flags=" + f);
}

// Runs one input line and returns false only for quit, which ends the main loop. Blank and unknown
// lines return true. Numbers missing from a line are taken as 0, because the variables start at 0
// and a failed read leaves 0.
bool command(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  if (!(in >> op)) return true;
  if (op == "quit") return false;
  if (op == "set") {
    int a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    say("set " + errText(PrmSet(a, b, c, d)));
  } else if (op == "send" || op == "mcast") {
    int node = 0, handle = 0, len = 0;
    uint32_t tag = 0;
    std::vector<int> nodes;
    if (op == "send") {
      in >> node >> handle >> len >> tag;
      nodes.push_back(node);
    } else {
      in >> handle >> len >> tag;
      while (in >> node) nodes.push_back(node);
    }
    // The parity of the tag picks the flags, so a test chooses both with one number: tag 7 sends
    // 0xC0000000, tag 8 sends 0.
    unsigned long flags = (tag & 1) ? 0xC0000000UL : 0;
    // A negative length gets an empty buffer, but len itself still goes to the library, so the
    // sent line shows the library's own answer to it.
    auto m = makeMessage(tag, len < 0 ? 0 : len);
    int rc = call([&] {
      return op == "send" ? PrmSendTo(nodes[0], m.data(), len, handle, flags)
                          : PrmMcastTo(nodes.data(), static_cast<int>(nodes.size()), m.data(), len,
                                       handle, flags);
    });
    // Printed after the call returns, so a result reported during the call comes out before its
    // sent line.
    say("sent handle=" + std::to_string(handle) + " " + errText(rc));
  } else if (op == "purge") {
    int handle = 0;
    in >> handle;
    int rc = call([&] { return PrmPurge(handle); });
    say("purged handle=" + std::to_string(handle) + " " + errText(rc));
  } else if (op == "retry") {
    int rc = call([] { return PrmRetry(); });
    say("retried " + errText(rc));
  } else if (op == "waiting") {
    say("waiting " + std::to_string(PrmWaiting()));
  } else if (op == "tryagain" || op == "giveup") {
    PrmResult_t r{};
    in >> r.Node >> r.ApplHandle;
    int rc = call([&] { return op == "tryagain" ? PrmTryAgain(r) : PrmGiveUp(r, 1); });
    say(op + " " + errText(rc));
  } else if (op == "stats") {
    PrmStats s{};
    int rc = kz2PrmGetStats(&s);
    std::ostringstream o;
    o << "stats " << errText(rc) << " sent=" << s.datagramsSent << " received=" << s.datagramsReceived
      << " delivered=" << s.messagesDelivered << " duplicates=" << s.duplicatesDropped
      << " unknown=" << s.unknownSourceDropped << " malformed=" << s.malformedDropped
      << " retransmissions=" << s.retransmissions << " acksSent=" << s.acksSent
      << " acksReceived=" << s.acksReceived << " faultDropped=" << s.faultDropped
      << " faultDuplicated=" << s.faultDuplicated << " faultReordered=" << s.faultReordered
      << " unauthenticated=" << s.unauthenticatedDropped << " challenges=" << s.challengesSent
      << " verified=" << s.instancesVerified;
    say(o.str());
  } else {
    say("error unknown command \"" + op + "\"");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service = "prm";
  long retryMs = 200;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that needs a value but stands last fails this test and ends in the usage message
    // with exit code 2.
    if (a == "--service" && i + 1 < argc) {
      service = argv[++i];
    } else if (a == "--src") {
      gSrc = true;
    } else if (a == "--retry-ms" && i + 1 < argc) {
      retryMs = std::strtol(argv[++i], nullptr, 10);
      // Text that is not a number reads as 0 and so becomes 10 as well.
      if (retryMs < 10) retryMs = 10;
    } else {
      fprintf(stderr, "usage: prmpeer [--service NAME] [--src] [--retry-ms N]\n");
      return 2;
    }
  }
  kz2PrmSetParameter("mtu", 30240);
  kz2PrmSetParameter("removeFlagMask", -1);
  int fd = -1;
  int rc = gSrc ? PrmSRCInit(service.c_str(), onResult, &fd, 0, 1)
                : PrmInit(service.c_str(), onResult, &fd, nullptr);
  if (rc != 0) {
    say("initfail " + errText(rc) + " (" + PrmStrerror(PrmErrno) + ")");
    return 1;
  }
  int keyVersion = -1;
  say("init ok trailer=" + std::to_string(PrmMaxTrailerSize()) + " keyed=" + std::to_string(PrmSecStatus(&keyVersion)));

  std::string pending;
  bool open = true;
  while (open) {
    timeval next{};
    PrmNextTime(&next);
    long waitMs = retryMs;
    if (next.tv_sec >= 0) {
      // The time is taken as a delay from now: 0 s and 50000 us give 50 ms, which replaces the
      // default 200, while 1 s and 500000 us give 1500 and leave 200 in force. A negative tv_sec
      // leaves retryMs as it is.
      long due = static_cast<long>(next.tv_sec) * 1000 + next.tv_usec / 1000;
      if (due < waitMs) waitMs = due;
    }
    pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(p, 2, static_cast<int>(waitMs));
    // After an interrupted poll the revents fields still hold the zeros set above, so neither
    // branch below runs and the loop starts over.
    if (n < 0 && errno != EINTR) break;
    if (n == 0) {
      call([] { return PrmRetry(); });
      continue;
    }
    // Takes one message per pass; poll reports the descriptor again for as long as it stays
    // readable.
    if (p[1].revents & POLLIN) receiveOne();
    // A closed pipe may show POLLHUP without POLLIN. The read then returns 0 and ends the program.
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      ssize_t got = read(0, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<size_t>(got));
      // Input may arrive cut anywhere: from "waiting\nqu" the first command runs and "qu" stays in
      // pending for the next read. Testing open stops the lines after a quit from being run.
      for (size_t nl; open && (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        open = command(line);
      }
    }
  }
  return 0;
}
