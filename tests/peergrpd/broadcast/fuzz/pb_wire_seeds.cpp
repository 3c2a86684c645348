// Writes the broadcast-layer fuzz target's seeds: whole messages as group
// daemons send them (an ACK, a NACK, sequence lists, a metagroup phase-1
// broadcast and group dump, a group-layer broadcast, a name-server message),
// each in both byte orders.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_prm.h"
#include "fuzz_seed_writer.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every seed shares one identity: group 5 of incarnation 2, with broadcast 41 sent while 40 is the
// low-water mark, so one broadcast is still unconfirmed.
PBMessageHeader header(EPBMessageType type, EPBAckFlag flag, GroupNum group = 5) {
  PBMessageHeader h;
  h.domain = NodeId(1, SequenceNum(1));
  h.group = GroupId(group, SequenceNum(2));
  h.sequenceNumber = SequenceNum(41);
  h.lowWaterMark = SequenceNum(40);
  h.ackFlag.setAckFlag(flag);
  h.messageType = type;
  return h;
}

// The payload starts as zeros and callers fill it in place from kPBHeaderLength on. The payload
// size passed here must therefore cover all that the writers, which get only a raw pointer, put
// there.
Bytes message(const PBMessageHeader& h, std::uint8_t mg_type, std::size_t payload, ByteOrder order) {
  return pbtest::PeerMessage(h, 15, Bytes(payload, 0), order, mg_type);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  // The same order must go to message() and to the payload writer, because a receiver reads header
  // and payload in the one order the header announces.
  for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    const std::string o = order == ByteOrder::kBig ? "_big" : "_little";
    fuzzseed::write_seed(dir, "ack" + o, message(header(kAck, kUnusedAckType), 0, 0, order));

    Bytes nack = message(header(kNack, kUnusedAckType), 0, pbwire::kNackPayloadLength, order);
    // The payload carries the reason and then the header of the refused message, here a sticky
    // broadcast also numbered 41.
    pbWriteNackPayload(nack.data() + kPBHeaderLength, kPBNotGroupLeader, header(kSupplicantBroadcast, kSticky), order);
    fuzzseed::write_seed(dir, "nack" + o, nack);

    // Room for exactly three entries, which the loop fills with 30, 31 and 32.
    Bytes gime = message(header(kGimeMessage, kUnusedAckType), 0, 3 * pbwire::kSequenceEntryLength, order);
    for (std::uint32_t i = 0; i < 3; ++i)
      pbWriteSequenceEntry(gime.data() + kPBHeaderLength, i, SequenceNum(static_cast<std::uint16_t>(30 + i)), order);
    fuzzseed::write_seed(dir, "gime" + o, gime);

    MGInsertP1 p1;
    p1.oldNodes = {1, 2};
    p1.newNodes = {3};
    // The counts 2 and 1 must match oldNodes and newNodes, and false must match the flag given to
    // mgWriteInsertP1, or the buffer and the written payload differ in length.
    Bytes bcast = message(header(kMetagroupBroadcast, kAckRequired), kInsertBcastP1,
                          mgwire::InsertP1Length(false, 2, 1), order);
    mgWriteInsertP1(bcast.data() + kPBHeaderLength, p1, false, order);
    fuzzseed::write_seed(dir, "mg_insert_p1" + o, bcast);

    Bytes dump = message(header(kMetagroupBroadcast, kAckRequired), kGroupDumpMessage,
                         mgwire::kDumpRecords + mgwire::kDumpRecordLength, order);
    // The count of 1 matches the single record that the buffer has room for after kDumpRecords.
    mgWriteGroupDumpCount(dump.data() + kPBHeaderLength, 1, order);
    mgWriteGroupDump(dump.data() + kPBHeaderLength + mgwire::kDumpRecords,
                     MGGroupDump(GroupId(5, SequenceNum(2)), "alpha", true, SequenceNum(41)), order);
    fuzzseed::write_seed(dir, "mg_group_dump" + o, dump);

    const std::string text = "group layer payload";
    // Text has no byte order, so it is copied unchanged into both variants.
    Bytes supp = message(header(kSupplicantBroadcast, kNackableBroadcast), 0, text.size(), order);
    std::memcpy(supp.data() + kPBHeaderLength, text.data(), text.size());
    fuzzseed::write_seed(dir, "supplicant" + o, supp);

    fuzzseed::write_seed(dir, "name_server" + o,
                         message(header(kMetagroupBroadcast, kAckRequired, GroupId::kNsGroupNum), kInsertCommit, 0, order));
  }
  return 0;
}
