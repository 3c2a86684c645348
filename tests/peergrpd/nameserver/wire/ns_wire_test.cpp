// Guards the name-server messages between group daemons: every body reads
// back what was written, also after the group-0 converter turned it from the
// other byte order; bodies that do not fit their payload (short, names
// without their zero, empty or too long, dump counts and offsets beyond the
// payload or walking in a loop) are refused, never read beyond the payload,
// and the converter leaves what it cannot reach as it came.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/nameserver/wire/ns_decode_endian.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"
#include "runtime_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The order this host does not use, so that payloads written in it need a real swap whichever kind
// of host runs the tests.
constexpr ByteOrder kOther = kHostByteOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;

// What the group-0 converter makes of a payload a daemon of `order` sent.
Bytes Received(const Bytes& wire, EPBMessageType kind = kSupplicantBroadcast) {
  // Nothing here tells the converter the sender's order, so payloads in host order are given to
  // the readers directly instead of through this helper. The converter works in place in the
  // container, and the result is copied out before the reference is dropped, since the payload may
  // go with it.
  auto* c = new PBContainer(static_cast<unsigned int>(wire.size()));
  std::memcpy(c->PayloadAddr(), wire.data(), wire.size());
  c->payloadLength = static_cast<std::uint32_t>(wire.size());
  c->SetMessageType(kind);
  decodeEndian_NSmessages(c);
  Bytes out(c->PayloadAddr(), c->PayloadAddr() + wire.size());
  c->DecrementReferenceCount();
  return out;
}

// Chosen for the edges: a name of 64 characters, the longest that still reads (65 is refused
// below), one of a single character, and both values of iAmGL. Three entries are needed by the
// loop cases, which lead a later entry back to an earlier one.
std::vector<NsDumpedGroup> SampleGroups() {
  return {{GroupId(3, SequenceNum(7)), SequenceNum(0x1234), true, "alpha"},
          {GroupId(0x0102, SequenceNum(0x0304)), SequenceNum(2), false, std::string(64, 'z')},
          {GroupId(9, SequenceNum(1)), SequenceNum(0xFFFE), false, "g"}};
}

Bytes Dump(const std::vector<NsDumpedGroup>& groups, ByteOrder order) {
  Bytes p(nsDumpStateLength(groups));
  nsWriteDumpState(p.data(), static_cast<std::uint32_t>(p.size()), groups, order);
  return p;
}

// Does not check the name, so BadMessages can also build a lookup with one that is too long. The
// numbers have unequal bytes, which makes a missed swap or a mixed-up field show.
Bytes Lookup(const std::string& name, ByteOrder order) {
  NsLookupMsg m;
  m.lookupType = 1;
  m.GL = 0x0203;
  m.gid = GroupId(0x0405, SequenceNum(0x0607));
  m.rc = 1;
  m.name = name;
  Bytes p(nsLookupLength(static_cast<std::uint32_t>(name.size())));
  nsWriteLookup(p.data(), static_cast<std::uint32_t>(p.size()), m, order);
  return p;
}

void ExpectSameGroups(const std::vector<NsDumpedGroup>& a, const std::vector<NsDumpedGroup>& b) {
  // A fatal failure returns from this helper, so the loop does not index past the shorter list;
  // the calling test itself goes on.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].gid, b[i].gid) << i;
    EXPECT_EQ(a[i].seqNum, b[i].seqNum) << i;
    EXPECT_EQ(a[i].iAmGL, b[i].iAmGL) << i;
    EXPECT_EQ(a[i].name, b[i].name) << i;
  }
}

// One message written in `order`, then checked as read in host order from
// what the converter made of it.
struct RoundTrip {
  const char* what;
  // Called more than once per entry and order, so it must build the same bytes each time.
  std::function<Bytes(ByteOrder)> write;
  std::function<void(const Bytes&)> check;
};

// The order of the entries matters: BadMessages and the short-payload test pick them by index (0
// abort, 1 take-over phase 1, 2 grovel, 3 my-leader-is, 4 proclaim, 6 update, 7 delete). Add new
// messages at the end, or those cases cut the wrong body.
std::vector<RoundTrip> RoundTrips() {
  // Captured by value in mutable lambdas, so each check has its own copy to write to. A capture by
  // reference would dangle once this function has returned.
  const char* why = nullptr;
  return {
      {"abort",
       [](ByteOrder o) {
         Bytes p(nswire::kAbortLength);
         nsWriteAbort(p.data(), NsAbortMsg{NsMsg::kTakeOverPhase1}, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsAbortMsg m;
         ASSERT_TRUE(nsReadAbort(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why)) << why;
         EXPECT_EQ(m.broadcastType, NsMsg::kTakeOverPhase1);
       }},
      {"take-over phase 1",
       [](ByteOrder o) {
         Bytes p(nswire::kTakeOverLength);
         // Both ids have node 2 and differ in the incarnation, so a reader that took one field for
         // the other would be noticed.
         nsWriteTakeOverPhase1(p.data(), {NodeId(2, SequenceNum(0x0102)), NodeId(2, SequenceNum(0x0304))}, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsTakeOverPhase1Msg m;
         ASSERT_TRUE(nsReadTakeOverPhase1(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why));
         EXPECT_EQ(m.sender, NodeId(2, SequenceNum(0x0102)));
         EXPECT_EQ(m.newDomainId, NodeId(2, SequenceNum(0x0304)));
       }},
      {"grovel",
       [](ByteOrder o) {
         Bytes p(nswire::kGrovelLength);
         nsWriteGrovel(p.data(), NsGrovelMsg{SequenceNum(0x0A0B)}, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsGrovelMsg m;
         ASSERT_TRUE(nsReadGrovel(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why));
         EXPECT_EQ(m.incarnationNumber, SequenceNum(0x0A0B));
       }},
      {"my-leader-is",
       [](ByteOrder o) {
         Bytes p(nswire::kMliLength);
         nsWriteMyLeaderIs(p.data(), {NodeId(5, SequenceNum(0x0106)), SequenceNum(0x0208), SequenceNum(0x0309)}, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsMyLeaderIsMsg m;
         ASSERT_TRUE(nsReadMyLeaderIs(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why));
         EXPECT_EQ(m.domainId, NodeId(5, SequenceNum(0x0106)));
         EXPECT_EQ(m.myIncarnationNumber, SequenceNum(0x0208));
         EXPECT_EQ(m.seqNum, SequenceNum(0x0309));
       }},
      {"proclaim",
       [](ByteOrder o) {
         Bytes p(nswire::kProclaimLength);
         NsProclaimMsg m;
         m.domainId = NodeId(1, SequenceNum(0x0102));
         m.seqNum = SequenceNum(0x0304);
         // Four different bytes tell a full 32-bit swap from two 16-bit ones: turned in halves,
         // 0x01020304 would come out as 0x03040102.
         m.domainSize = 0x01020304;
         m.ffdc.set("GY5efsCVpGxFQwgAAGqUAAAAA9OsNMMv.4tsfeF1gm0");
         nsWriteProclaim(p.data(), m, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsProclaimMsg m;
         ASSERT_TRUE(nsReadProclaim(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why));
         EXPECT_EQ(m.domainId, NodeId(1, SequenceNum(0x0102)));
         EXPECT_EQ(m.seqNum, SequenceNum(0x0304));
         EXPECT_EQ(m.domainSize, 0x01020304);
         // The length is given because the id is compared as exactly 43 characters, without
         // relying on a zero behind them.
         EXPECT_EQ(std::string(m.ffdc.id, 43), "GY5efsCVpGxFQwgAAGqUAAAAA9OsNMMv.4tsfeF1gm0");
       }},
      {"lookup",
       [](ByteOrder o) { return Lookup("probe.alpha", o); },
       [why](const Bytes& p) mutable {
         NsLookupMsg m;
         ASSERT_TRUE(nsReadLookup(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why)) << why;
         EXPECT_EQ(m.lookupType, 1u);
         EXPECT_EQ(m.GL, 0x0203);
         EXPECT_EQ(m.gid, GroupId(0x0405, SequenceNum(0x0607)));
         EXPECT_EQ(m.rc, 1u);
         EXPECT_EQ(m.name, "probe.alpha");
       }},
      {"update",
       [](ByteOrder o) {
         NsUpdateMsg m{GroupId(0x0102, SequenceNum(0x0304)), SequenceNum(0x0506), "upd"};
         // The 3 is the length of "upd" and has to change with the name.
         Bytes p(nsUpdateLength(3));
         nsWriteUpdate(p.data(), static_cast<std::uint32_t>(p.size()), m, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsUpdateMsg m;
         ASSERT_TRUE(nsReadUpdate(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why));
         EXPECT_EQ(m.gid, GroupId(0x0102, SequenceNum(0x0304)));
         EXPECT_EQ(m.seqNum, SequenceNum(0x0506));
         EXPECT_EQ(m.name, "upd");
       }},
      {"delete",
       [](ByteOrder o) {
         NsDeleteMsg m{GroupId(0x0708, SequenceNum(0x090A)), "gone"};
         Bytes p(nsDeleteLength(4));
         nsWriteDelete(p.data(), static_cast<std::uint32_t>(p.size()), m, o);
         return p;
       },
       [why](const Bytes& p) mutable {
         NsDeleteMsg m;
         ASSERT_TRUE(nsReadDelete(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why));
         EXPECT_EQ(m.gid, GroupId(0x0708, SequenceNum(0x090A)));
         EXPECT_EQ(m.name, "gone");
       }},
      {"dump",
       [](ByteOrder o) { return Dump(SampleGroups(), o); },
       [why](const Bytes& p) mutable {
         NsDumpStateMsg m;
         ASSERT_TRUE(nsReadDumpState(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, &why))
             << why;
         ExpectSameGroups(m.groups, SampleGroups());
       }},
  };
}

TEST(NsWire, EveryBodyReadsBackInOurOrderAndFromTheOtherOrderThroughTheConverter) {
  for (const RoundTrip& t : RoundTrips()) {
    SCOPED_TRACE(t.what);
    t.check(t.write(kHostByteOrder));
    Bytes wire = t.write(kOther);
    // If a sample read the same in both orders, a converter that did nothing would pass the check
    // that follows.
    EXPECT_NE(wire, t.write(kHostByteOrder)) << "the sample must differ between the orders";
    t.check(Received(wire));
  }
}

// At the detailed level the converter writes each field as it came and as
// it is after the swap: a proclaim's 32-bit size, and every field of a
// delete and of an insert phase 1 (the metagroup bodies the name server
// converts too).
TEST(NsWire, TheConverterTracesEachFieldBeforeAndAfterItsSwap) {
  rt_test::LogDir log;
  // The trace level belongs to the whole process, so it is kept here and put back before the
  // expectations; otherwise later tests would run at the debug level.
  TraceLevel before = _traceStream.GetGlobalTraceLevel();
  _traceStream.SetGlobalTraceLevel(TraceLevel(before.level | TRACE_DEBUG));
  Bytes p(nswire::kProclaimLength);
  NsProclaimMsg m;
  m.domainId = NodeId(1, SequenceNum(0x0102));
  m.seqNum = SequenceNum(0x0304);
  m.domainSize = 0x01020304;
  nsWriteProclaim(p.data(), m, kOther);
  Received(p);
  // A metagroup body has no letter in front: three 16-bit fields at 0, 2 and 4, namely sender 5, a
  // count of 1 and node 7.
  Bytes del(6);
  put_u16(del.data(), 0x0005, kOther);
  put_u16(del.data() + 2, 1, kOther);
  put_u16(del.data() + 4, 0x0007, kOther);
  // Built by hand because Received does not set a metagroup type, and the converter needs one to
  // know the layout of such a body.
  auto* c = new PBContainer(static_cast<unsigned int>(del.size()));
  std::memcpy(c->PayloadAddr(), del.data(), del.size());
  c->payloadLength = static_cast<std::uint32_t>(del.size());
  c->SetMessageType(kMetagroupBroadcast);
  c->SetMgMessageHeader(kDeleteBcast);
  decodeEndian_NSmessages(c);
  c->DecrementReferenceCount();
  // Insert phase 1 on group 0: one current member 2, one new member 3 with
  // incarnation 9.
  Bytes p1(mgwire::InsertP1Length(true, 1, 1));
  // Each pair is an offset and its value: the two counts at 0 and 2, then one 16-bit slot for each
  // node and incarnation. Another member in either list would move the slots behind it and the
  // offsets expected in the trace.
  for (auto [at, v] : {std::pair<int, int>{0, 1}, {2, 1}, {4, 2}, {6, 3}, {8, 9}}) put_u16(p1.data() + at, v, kOther);
  c = new PBContainer(static_cast<unsigned int>(p1.size()));
  std::memcpy(c->PayloadAddr(), p1.data(), p1.size());
  c->payloadLength = static_cast<std::uint32_t>(p1.size());
  c->SetMessageType(kMetagroupBroadcast);
  c->SetMgMessageHeader(kInsertBcastP1);
  decodeEndian_NSmessages(c);
  c->DecrementReferenceCount();
  _traceStream.SetGlobalTraceLevel(before);
  std::string text = log.ShortText();
  // The value before the arrow is the foreign field as this host reads it, without leading zeros:
  // a sequence number 0x0304 arrives as 0x403 and is turned to 0x304.
  for (const char* line : {"domainSize at 12: 0x4030201 -> 0x1020304", "seqNum at 8: 0x403 -> 0x304",
                           "sender at 0: 0x500 -> 0x5", "count at 2: 0x100 -> 0x1", "node[0] at 4: 0x700 -> 0x7",
                           "current node[0] at 4: 0x200 -> 0x2", "new node[0] at 6: 0x300 -> 0x3",
                           "new incarnation[0] at 8: 0x900 -> 0x9"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(NsWire, AFirstFailureIdTravelsAsTextInEitherOrder) {
  Bytes p(nswire::kDieLength);
  NsDieDomainDieMsg m;
  m.ffdc.set("GY5fOb.6z.ubcRgAAABpAAAABttfXOfz4RWJzmL7r2a");
  nsWriteDie(p.data(), m, kOther);
  NsDieDomainDieMsg back;
  const char* why = nullptr;
  // Only the letter in front of the id is a number. Had the converter turned the text as well, the
  // characters would come back in another order; this is also why nsReadDie takes no byte order.
  Bytes got = Received(p);
  ASSERT_TRUE(nsReadDie(got.data(), static_cast<std::uint32_t>(got.size()), &back, &why)) << why;
  EXPECT_EQ(std::string(back.ffdc.id, 43), std::string(m.ffdc.id, 43));
}

// A message cut or altered so that it no longer fits; every reader refuses.
struct Bad {
  const char* what;
  Bytes payload;
  // Returns what the reader returned and passes on its reason; the test expects false and a reason
  // that was set.
  std::function<bool(const Bytes&, const char**)> read;
};

// Gives readers of different message types one signature, so that they fit in a single table. M
// has to be named by the caller, as it cannot be deduced from the function, and each call reads
// into a new M.
template <typename M, typename F>
std::function<bool(const Bytes&, const char**)> Reader(F f) {
  return [f](const Bytes& p, const char** why) {
    M m;
    return f(p.data(), static_cast<std::uint32_t>(p.size()), kHostByteOrder, &m, why);
  };
}

// Works on its own copy. The caller must not cut more than there is: the sizes are unsigned, and a
// larger cut would wrap to a huge length.
Bytes Cut(Bytes p, std::size_t by) {
  p.resize(p.size() - by);
  return p;
}

std::vector<Bad> BadMessages() {
  auto lookup = Reader<NsLookupMsg>(nsReadLookup);
  auto dump = Reader<NsDumpStateMsg>(nsReadDumpState);
  // Takes the payload by value, so each case alters a copy and the shared dump stays whole for the
  // next one. The offset counts from the start of the payload, not from the body.
  auto set16 = [](Bytes p, std::size_t at, std::uint16_t v) {
    put_u16(p.data() + at, v, kHostByteOrder);
    return p;
  };
  Bytes noZero = Lookup("abc", kHostByteOrder);
  // Fills everything behind the fixed fields, not just the name's own zero; a zero left in the
  // trailing bytes would still end the name, only later.
  std::memset(noZero.data() + nswire::kLookupName, 'a', noZero.size() - nswire::kLookupName);
  // One character more than the longest name in SampleGroups, so the two together pin the limit
  // from both sides.
  Bytes longName = Lookup(std::string(65, 'n'), kHostByteOrder);
  Bytes emptyName = Lookup("x", kHostByteOrder);
  // Zeroing the single character leaves a name that is terminated but empty, which must be refused
  // for its length and not for a missing zero.
  emptyName[nswire::kLookupName] = 0;
  Bytes two = Dump({SampleGroups()[0], SampleGroups()[2]}, kHostByteOrder);
  // Offsets inside a dump count from its body, while set16 counts from the payload. The first
  // entry is therefore patched at first but named in an offset field as kDumpHeaderLength; with a
  // body at 4 and a header of 8 bytes that is 12 against 8.
  const std::size_t body = nswire::kBody, first = body + nswire::kDumpHeaderLength;
  Bytes dumpNoZero = Dump({SampleGroups()[0]}, kHostByteOrder);
  // The names are packed behind the entries, so with one group the last byte of the dump is the
  // zero that ends its name.
  dumpNoZero.back() = 'x';
  // The cuts have to pass the spare bytes at the end before they reach a field. An update for
  // "upd" has 3 + 16 = 19 bytes with its name at 10, so taking 6 leaves 13 and the payload ends
  // just before the zero; a proclaim of 64 bytes cut by 49 keeps 15, one byte short of its domain
  // size.
  return {
      {"abort cut into its type", Cut(RoundTrips()[0].write(kHostByteOrder), 5), Reader<NsAbortMsg>(nsReadAbort)},
      {"take-over phase 1 cut into its new domain", Cut(RoundTrips()[1].write(kHostByteOrder), 5),
       Reader<NsTakeOverPhase1Msg>(nsReadTakeOverPhase1)},
      {"grovel cut into its incarnation", Cut(RoundTrips()[2].write(kHostByteOrder), 5), Reader<NsGrovelMsg>(nsReadGrovel)},
      {"my-leader-is cut into its sequence number", Cut(RoundTrips()[3].write(kHostByteOrder), 5),
       Reader<NsMyLeaderIsMsg>(nsReadMyLeaderIs)},
      {"proclaim cut into its domain size", Cut(RoundTrips()[4].write(kHostByteOrder), 49), Reader<NsProclaimMsg>(nsReadProclaim)},
      {"lookup without its name", Bytes(nswire::kLookupName), lookup},
      {"lookup name without its zero", noZero, lookup},
      {"lookup name of 65 characters", longName, lookup},
      {"lookup with an empty name", emptyName, lookup},
      {"update name cut before its zero", Cut(RoundTrips()[6].write(kHostByteOrder), 6), Reader<NsUpdateMsg>(nsReadUpdate)},
      {"delete name cut before its zero", Cut(RoundTrips()[7].write(kHostByteOrder), 6), Reader<NsDeleteMsg>(nsReadDelete)},
      {"dump shorter than its header", Bytes(body + 4), dump},
      {"dump counting more entries than fit", set16(two, body + nswire::kDumpNumberOfGroups, 200), dump},
      {"dump whose first entry is in the header", set16(two, body + nswire::kDumpFirstGroupOffset, 2), dump},
      {"dump entry beyond the payload",
       set16(two, body + nswire::kDumpFirstGroupOffset, static_cast<std::uint16_t>(two.size() - body - 4)), dump},
      {"dump whose next entry is itself",
       set16(two, first + nswire::kEntryNextOffset, nswire::kDumpHeaderLength), dump},
      {"dump whose second entry leads back to the first",
       set16(Dump(SampleGroups(), kHostByteOrder), first + nswire::kDumpEntryLength + nswire::kEntryNextOffset,
             nswire::kDumpHeaderLength),
       dump},
      {"dump name offset in the header", set16(two, first + nswire::kEntryNameOffset, 4), dump},
      {"dump name offset beyond the payload", set16(two, first + nswire::kEntryNameOffset, 0xFFF0), dump},
      {"dump name without its zero", dumpNoZero, dump},
  };
}

TEST(NsWire, BodiesThatDoNotFitTheirPayloadAreRefusedWithAReason) {
  for (const Bad& b : BadMessages()) {
    // Exactly the payload's bytes: a read beyond it is caught by the sanitizers.
    std::vector<std::uint8_t> exact(b.payload);
    // Reset for every case, so that a reason left by the one before cannot stand in for a missing
    // one.
    const char* why = nullptr;
    EXPECT_FALSE(b.read(exact, &why)) << b.what;
    EXPECT_NE(why, nullptr) << b.what;
  }
}

TEST(NsWire, TheConverterStopsAtADumpLoopAndSwapsEachEntryOnce) {
  auto groups = SampleGroups();
  Bytes wire = Dump(groups, kOther);
  // The third entry's next offset (0 in the last) now leads back to the second.
  const std::size_t third = nswire::kBody + nswire::kDumpHeaderLength + 2 * nswire::kDumpEntryLength;
  put_u16(wire.data() + third + nswire::kEntryNextOffset,
          static_cast<std::uint16_t>(nswire::kDumpHeaderLength + nswire::kDumpEntryLength), kOther);
  // The count is raised above the three real entries so that it does not end the walk before the
  // offset leading back is followed; the loop itself has to be noticed.
  put_u16(wire.data() + nswire::kBody + nswire::kDumpNumberOfGroups, 5, kOther);
  Bytes got = Received(wire);
  // Every entry reached was turned once, so each reads right.
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* e = got.data() + nswire::kBody + nswire::kDumpHeaderLength + i * nswire::kDumpEntryLength;
    // An entry turned twice would be back in the foreign order: group number 3 would read as
    // 0x0300, and 0x0102 as 0x0201.
    EXPECT_EQ(get_u16(e + nswire::kEntryGid, kHostByteOrder), groups[static_cast<std::size_t>(i)].gid.groupNum) << i;
  }
  NsDumpStateMsg m;
  const char* why = nullptr;
  // The converter leaves the loop in the message, so the reader has to find it for itself and name
  // it as the reason.
  EXPECT_FALSE(nsReadDumpState(got.data(), static_cast<std::uint32_t>(got.size()), kHostByteOrder, &m, &why));
  EXPECT_STREQ(why, "dump entry offsets loop");
}

TEST(NsWire, TheConverterLeavesFieldsBeyondAShortPayloadAlone) {
  // A proclaim cut inside its domain size: the id before it is turned, the
  // cut field's bytes are left as they came, nothing beyond is touched.
  Bytes full = RoundTrips()[4].write(kOther);
  // Ends two bytes into the four of the domain size, so the field is begun but not complete.
  Bytes cut(full.begin(), full.begin() + nswire::kProclaimDomainSize + 2);
  Bytes got = Received(cut);
  EXPECT_EQ(get_u16(got.data() + nswire::kProclaimDomain, kHostByteOrder), 1);
  EXPECT_EQ(std::memcmp(got.data() + nswire::kProclaimDomainSize, cut.data() + nswire::kProclaimDomainSize, 2), 0);
  // A payload of fewer than 4 bytes has no letter to turn.
  Bytes tiny = {1, 2, 3};
  EXPECT_EQ(Received(tiny), tiny);
}

}  // namespace

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The width covers the name, its zero and the spare bytes behind it: "gamma" in 11 is 5 characters
// and 6 zeros. A width below the length of the text would cut it without a word, and one equal to
// it leaves no zero, as for the ids.
Bytes Text(const std::string& s, std::size_t width) {
  Bytes b(s.begin(), s.end());
  b.resize(width, 0);
  return b;
}
const char* const kId = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";  // 43 characters

}  // namespace

// Every name-server message as a big-endian daemon sends it, written out
// byte by byte from the message layouts, converted by the group-0 converter
// and read by the readers the name server uses: the values are the bytes'.
TEST(NsWire, BigEndianFixturesOfEveryMessageReadAsTheyWereSent) {
  const char* why = nullptr;
  {
    // The type of the broadcast being aborted is itself a message letter, sent as a 32-bit number
    // like the one in front.
    const Bytes a = {0, 0, 0, 'A', 0, 0, 0, 'T', 0, 0, 0, 0};
    NsAbortMsg m;
    ASSERT_TRUE(nsReadAbort(Received(a).data(), 12, kHostByteOrder, &m, &why)) << why;
    EXPECT_EQ(m.broadcastType, static_cast<std::uint32_t>('T'));
  }
  {
    const Bytes c = {0, 0, 0, 'C', 0x01, 0x02, 0x00, 0x03, 0, 0, 0, 0};
    NsTakeOverCommitMsg m;
    ASSERT_TRUE(nsReadTakeOverCommit(Received(c).data(), 12, kHostByteOrder, &m, &why)) << why;
    EXPECT_EQ(m.sender, NodeId(0x0102, SequenceNum(3)));
  }
  {
    const Bytes d = Cat({{0, 0, 0, 'D', 0x00, 0x07, 0x01, 0x00}, Text("gamma", 11)});
    // Guards the fixture as well as the length function: 8 bytes of letter and group id plus 11 of
    // text make 19, which is 5 + 14.
    ASSERT_EQ(d.size(), nsDeleteLength(5)) << "name + 14 bytes";
    NsDeleteMsg m;
    ASSERT_TRUE(nsReadDelete(Received(d).data(), static_cast<std::uint32_t>(d.size()), kHostByteOrder, &m, &why))
        << why;
    EXPECT_EQ(m.gid, GroupId(7, SequenceNum(0x0100)));
    EXPECT_EQ(m.name, "gamma");
  }
  {
    const Bytes g = {0, 0, 0, 'G', 0x00, 0x09, 0, 0, 0, 0};
    NsGrovelMsg m;
    ASSERT_TRUE(nsReadGrovel(Received(g).data(), 10, kHostByteOrder, &m, &why)) << why;
    EXPECT_EQ(m.incarnationNumber, SequenceNum(9));
  }
  // Both letters have the same layout and go through the same reader; nsMsgType is what still
  // tells them apart afterwards. Twenty bytes stand before the name, and 20 + 17 = 37 is the 5 +
  // 32 asserted below.
  for (char letter : {'L', 'R'}) {
    const Bytes l = Cat({{0, 0, 0, static_cast<std::uint8_t>(letter), 0, 0, 0, 1, 0x02, 0x03, 0x04, 0x05, 0x06,
                          0x07, 0, 0, 0, 0, 0, 1},
                         Text("delta", 17)});
    ASSERT_EQ(l.size(), nsLookupLength(5)) << "name + 32 bytes";
    NsLookupMsg m;
    ASSERT_TRUE(nsReadLookup(Received(l).data(), static_cast<std::uint32_t>(l.size()), kHostByteOrder, &m, &why))
        << why;
    EXPECT_EQ(m.nsMsgType, static_cast<std::uint32_t>(letter));
    EXPECT_EQ(m.lookupType, 1u);
    EXPECT_EQ(m.GL, 0x0203);
    EXPECT_EQ(m.gid, GroupId(0x0405, SequenceNum(0x0607)));
    EXPECT_EQ(m.rc, 1u);
    EXPECT_EQ(m.name, "delta");
  }
  {
    // The four numbers run from 1 to 4, so two fields read in each other's place cannot go
    // unnoticed.
    const Bytes mli = {0, 0, 0, 'M', 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0, 0, 0, 0};
    NsMyLeaderIsMsg m;
    ASSERT_TRUE(nsReadMyLeaderIs(Received(mli).data(), 16, kHostByteOrder, &m, &why)) << why;
    EXPECT_EQ(m.domainId, NodeId(1, SequenceNum(2)));
    EXPECT_EQ(m.myIncarnationNumber, SequenceNum(3));
    EXPECT_EQ(m.seqNum, SequenceNum(4));
  }
  {
    // 16 bytes of numbers, the 43 characters of the id and 5 spare bytes add up to 64; the id has
    // no zero of its own.
    const Bytes p = Cat({{0, 0, 0, 'P', 0x00, 0x05, 0x00, 0x01, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x01, 0x02},
                         Text(kId, 43), Text("", 5)});
    ASSERT_EQ(p.size(), 64u);
    NsProclaimMsg m;
    ASSERT_TRUE(nsReadProclaim(Received(p).data(), 64, kHostByteOrder, &m, &why)) << why;
    EXPECT_EQ(m.domainId, NodeId(5, SequenceNum(1)));
    EXPECT_EQ(m.seqNum, SequenceNum(8));
    EXPECT_EQ(m.domainSize, 0x0102);
    EXPECT_EQ(std::string(m.ffdc.id, FFDCID::kLength), kId);
  }
  {
    const Bytes t = {0, 0, 0, 'T', 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x06, 0, 0, 0, 0};
    NsTakeOverPhase1Msg m;
    ASSERT_TRUE(nsReadTakeOverPhase1(Received(t).data(), 16, kHostByteOrder, &m, &why)) << why;
    EXPECT_EQ(m.sender, NodeId(2, SequenceNum(1)));
    EXPECT_EQ(m.newDomainId, NodeId(2, SequenceNum(6)));
  }
  {
    // The fixed part is 10 bytes, and 9 of text bring it to 19, the 3 + 16 asserted below.
    const Bytes u = Cat({{0, 0, 0, 'U', 0x00, 0x0A, 0x00, 0x01, 0x12, 0x34}, Text("eps", 9)});
    ASSERT_EQ(u.size(), nsUpdateLength(3)) << "name + 16 bytes";
    NsUpdateMsg m;
    ASSERT_TRUE(nsReadUpdate(Received(u).data(), static_cast<std::uint32_t>(u.size()), kHostByteOrder, &m, &why))
        << why;
    EXPECT_EQ(m.gid, GroupId(10, SequenceNum(1)));
    EXPECT_EQ(m.seqNum, SequenceNum(0x1234));
    EXPECT_EQ(m.name, "eps");
  }
  {
    // The id starts right behind the letter, so the total is 4 + 43 + 4 = 51, which is not a
    // multiple of four.
    const Bytes x = Cat({{0, 0, 0, 'X'}, Text(kId, 43), Text("", 4)});
    ASSERT_EQ(x.size(), 51u);
    NsDieDomainDieMsg m;
    ASSERT_TRUE(nsReadDie(Received(x).data(), 51, &m, &why)) << why;
    EXPECT_EQ(std::string(m.ffdc.id, FFDCID::kLength), kId);
  }
  {
    // Two groups: "ab" (the sender leads it) and "c"; the names packed behind
    // the entries, the offsets counted from the body at payload offset 4.
    const Bytes s = Cat({{0, 0, 0, 's'},
                         {0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
                         {0x00, 0x03, 0x00, 0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x20, 0x00, 0x14},
                         {0x01, 0x02, 0x00, 0x09, 0x00, 0x06, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00},
                         Text("ab", 3), Text("c", 2)});
    // Traced from the body: the header puts the first entry at 8; that entry has its name at 0x20
    // = 32 and the next entry at 0x14 = 20; the second has its name at 0x23 = 35 and next 0, which
    // ends the list. The names begin at 8 + 2 * 12 = 32, and "ab" with its zero takes 3 bytes,
    // hence 35.
    NsDumpStateMsg m;
    ASSERT_TRUE(nsReadDumpState(Received(s).data(), static_cast<std::uint32_t>(s.size()), kHostByteOrder, &m, &why))
        << why;
    ASSERT_EQ(m.groups.size(), 2u);
    EXPECT_EQ(m.groups[0].gid, GroupId(3, SequenceNum(1)));
    EXPECT_EQ(m.groups[0].seqNum, SequenceNum(5));
    EXPECT_TRUE(m.groups[0].iAmGL);
    EXPECT_EQ(m.groups[0].name, "ab");
    EXPECT_EQ(m.groups[1].gid, GroupId(0x0102, SequenceNum(9)));
    EXPECT_EQ(m.groups[1].seqNum, SequenceNum(6));
    EXPECT_FALSE(m.groups[1].iAmGL);
    EXPECT_EQ(m.groups[1].name, "c");
  }
}
