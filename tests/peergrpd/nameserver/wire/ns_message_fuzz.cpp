// Fuzzes what a group daemon does with the payload of a group-0 message from
// another daemon: the converter from the other byte order, then every reader.
// Input byte 0 picks the container kind (bit 0: supplicant broadcast or
// message; bit 1: a metagroup broadcast, with byte 1 its metagroup type);
// the rest is the payload. Nothing may be read or written beyond the
// payload, and a dump that reads must write back into one that reads the same.
// An input whose byte 0 is 'N' drives the name server's handlers instead
// (ns_handlers.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ns_handlers.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/nameserver/wire/ns_decode_endian.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"

// A designed exit of the daemon leaves the handlers by an exception, past
// the job that was running (a die timer, say), which the daemon never
// frees since it ends there: leaks are not this target's to find.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 1 && data[0] == 'N') {
    fuzzin::Input in(data + 1, size - 1);
    FuzzNameServerHandlers(in);
    return 0;
  }
  if (size < 2 || size - 2 > kPBPayloadLength) return 0;
  const std::uint32_t n = static_cast<std::uint32_t>(size - 2);
  auto* c = new PBContainer(n);
  std::memcpy(c->PayloadAddr(), data + 2, n);
  c->payloadLength = n;
  if (data[0] & 2) {
    c->SetMessageType(kMetagroupBroadcast);
    c->SetMgMessageHeader(data[1]);
  } else {
    c->SetMessageType((data[0] & 1) ? kSupplicantMessage : kSupplicantBroadcast);
  }
  decodeEndian_NSmessages(c);
  // Exactly the payload's bytes, so that a read beyond them is caught.
  std::uint8_t* p = static_cast<std::uint8_t*>(std::malloc(n ? n : 1));
  std::memcpy(p, c->PayloadAddr(), n);
  c->DecrementReferenceCount();
  const char* why = nullptr;
  std::uint32_t letter = 0;
  (void)nsReadLetter(p, n, kHostByteOrder, &letter);
  NsAbortMsg a;
  (void)nsReadAbort(p, n, kHostByteOrder, &a, &why);
  NsTakeOverCommitMsg tc;
  (void)nsReadTakeOverCommit(p, n, kHostByteOrder, &tc, &why);
  NsTakeOverPhase1Msg t1;
  (void)nsReadTakeOverPhase1(p, n, kHostByteOrder, &t1, &why);
  NsGrovelMsg g;
  (void)nsReadGrovel(p, n, kHostByteOrder, &g, &why);
  NsMyLeaderIsMsg m;
  (void)nsReadMyLeaderIs(p, n, kHostByteOrder, &m, &why);
  NsProclaimMsg pr;
  (void)nsReadProclaim(p, n, kHostByteOrder, &pr, &why);
  NsDieDomainDieMsg x;
  (void)nsReadDie(p, n, &x, &why);
  NsLookupMsg l;
  if (nsReadLookup(p, n, kHostByteOrder, &l, &why) && !nsValidGroupName(l.name)) std::abort();
  NsUpdateMsg u;
  (void)nsReadUpdate(p, n, kHostByteOrder, &u, &why);
  NsDeleteMsg d;
  (void)nsReadDelete(p, n, kHostByteOrder, &d, &why);
  NsDumpStateV1Msg v1;
  (void)nsReadDumpStateV1(p, n, kHostByteOrder, &v1, &why);
  NsDumpStateMsg s;
  if (nsReadDumpState(p, n, kHostByteOrder, &s, &why)) {
    for (const NsDumpedGroup& e : s.groups)
      if (!nsValidGroupName(e.name)) std::abort();
    std::uint32_t len = nsDumpStateLength(s.groups);
    auto* q = static_cast<std::uint8_t*>(std::malloc(len));
    nsWriteDumpState(q, len, s.groups, kHostByteOrder);
    NsDumpStateMsg again;
    if (!nsReadDumpState(q, len, kHostByteOrder, &again, &why) || again.groups.size() != s.groups.size())
      std::abort();
    for (std::size_t i = 0; i < s.groups.size(); ++i)
      if (!(again.groups[i].gid == s.groups[i].gid) || again.groups[i].name != s.groups[i].name) std::abort();
    std::free(q);
  }
  std::free(p);
  return 0;
}
