// Writes the receive-path fuzz target's seeds: short exchanges on node 2 and
// on node 1 as the layer's tests drive them (broadcasts in and out of order,
// acknowledgements, a refusal, retransmission requests to the leader and to a
// member, a ping, time passing), in the step layout the target reads.
#include <cstdint>
#include <string>
#include <vector>

#include "fake_prm.h"
#include "fuzz_seed_writer.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

PBMessageHeader header(GroupNum group, EPBMessageType type, int seq, EPBAckFlag flag, int lwm = 0) {
  PBMessageHeader h;
  h.domain = NodeId(1, SequenceNum(1));
  h.group = GroupId(group, SequenceNum(1));
  h.sequenceNumber = SequenceNum(static_cast<std::uint16_t>(seq));
  h.lowWaterMark = SequenceNum(static_cast<std::uint16_t>(lwm));
  h.ackFlag.setAckFlag(flag);
  h.messageType = type;
  return h;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Session {
  Bytes bytes;
  explicit Session(int myNode) { fuzzseed::put_u8(bytes, static_cast<std::uint8_t>(myNode - 1)); }
  Session& in(int node, const Bytes& message, bool complete = false) {
    fuzzseed::put_u8(bytes, static_cast<std::uint8_t>(node | (complete ? 1 : 0) << 3));
    fuzzseed::put_record(bytes, message);
    return *this;
  }
  Session& wait(int ticks) {
    fuzzseed::put_u8(bytes, 2 << 3);
    fuzzseed::put_u8(bytes, static_cast<std::uint8_t>(ticks));
    return *this;
  }
};

Bytes seq_list(std::vector<int> seqs, ByteOrder order = kHostByteOrder) {
  Bytes b(seqs.size() * pbwire::kSequenceEntryLength);
  for (std::size_t i = 0; i < seqs.size(); ++i)
    pbWriteSequenceEntry(b.data(), static_cast<std::uint32_t>(i), SequenceNum(static_cast<std::uint16_t>(seqs[i])), order);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  using pbtest::PeerMessage;
  std::string dir = fuzzseed::seed_dir(argc, argv);
  // Node 2, a member of group 1: broadcasts from the leader, one early.
  fuzzseed::write_seed(
      dir, "member_in_order",
      Session(2)
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 10, kNoAck), 15, text("p10")))
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 12, kAckRequired), 15, text("p12")))
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 11, kAckRequired), 15, text("p11")), true)
          .wait(20)
          .bytes);
  // The same from the other byte order.
  const ByteOrder other = kHostByteOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
  fuzzseed::write_seed(
      dir, "member_other_order",
      Session(2)
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 10, kNoAck), 15, text("p10"), other))
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 11, kNackableBroadcast), 15, text("p11"), other), true)
          .in(3, PeerMessage(header(1, kSelectiveARQ, 11, kUnusedAckType), 15, seq_list({10, 11}, other), other))
          .bytes);
  // Node 2, a member of group 1: a fellow member asks it for what it holds,
  // by ARQ and by GIME, as a leader in recovery would.
  fuzzseed::write_seed(
      dir, "member_asked_by_members",
      Session(2)
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 1, kNoAck), 15, text("p1")))
          .in(1, PeerMessage(header(1, kSupplicantBroadcast, 2, kNoAck), 15, text("p2")))
          .in(3, PeerMessage(header(1, kSelectiveARQ, 0, kNoAck)), true)
          .in(3, PeerMessage(header(1, kGimeMessage, 0, kNoAck), 15, seq_list({2})), true)
          .bytes);
  // Node 2 leads group 2: members acknowledge, one refuses.
  Bytes nack(pbwire::kNackPayloadLength);
  pbWriteNackPayload(nack.data(), kPBYoureNotInMyGroup, header(2, kSupplicantBroadcast, 1, kAckRequired),
                     kHostByteOrder);
  fuzzseed::write_seed(dir, "leader_acks",
                       Session(2)
                           .in(1, PeerMessage(header(2, kAck, 1, kUnusedAckType)))
                           .in(3, PeerMessage(header(2, kNack, 1, kUnusedAckType), 15, nack), true)
                           .in(1, PeerMessage(header(2, kGimeMessage, 1, kUnusedAckType), 15, seq_list({1})))
                           .wait(100)
                           .bytes);
  // Node 1: pings and recovery requests in the name-server group, a stranger's message.
  fuzzseed::write_seed(dir, "ns_ping_recover",
                       Session(1)
                           .in(2, PeerMessage(header(0, kPing, 0, kUnusedAckType), 15, seq_list({0, 3})))
                           .in(3, PeerMessage(header(0, kRecover, 0, kUnusedAckType), 15, seq_list({1, 2})))
                           .in(3, PeerMessage(header(0, kSolicitRecover, 0, kUnusedAckType)))
                           .in(5, PeerMessage(header(1, kSupplicantBroadcast, 1, kNoAck), 15, text("stranger")))
                           .wait(250)
                           .bytes);
  // A submission to the leader and a point-to-point message.
  fuzzseed::write_seed(dir, "submit_and_send",
                       Session(1)
                           .in(2, PeerMessage(header(1, kSupplicantBroadcast, 0, kSticky), 15, text("sticky")), true)
                           .in(3, PeerMessage(header(1, kSupplicantMessage, 0, kSend), 15, text("msg")))
                           .bytes);
  return 0;
}
