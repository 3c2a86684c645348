/*
 * Rewrites a received message from the other byte order by walking its layout twice over the same
 * payload. ConvertDaemonMessage reads version and type at their fixed places, picks the layout and
 * hands Walk a Swapper that only measures; if that pass stays in bounds, a second Swapper repeats
 * the walk and writes. The helpers share the Swapper's cursor and its ok flag, which stays false
 * after the first misfit. Walk has to visit the variable parts in wire order, since each one
 * starts where the previous one ended.
 */
#include "peergrpd/messages/msg_byte_order.h"

#include <cstdint>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/messages/host_fields.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

using M = SDaemonMessage;

// Works on a buffer it does not own. C16 and C32 take an offset from the payload start and leave
// pos alone; N16 and N32 work at pos and move it. With dry set nothing is written, yet the values
// returned are the same as in the writing pass.
class Swapper {
 public:
  Swapper(std::uint8_t* base, std::uint32_t len, bool dry) : b_(base), len_(len), dry_(dry) {}
  bool ok() const { return ok_; }
  bool dry() const { return dry_; }
  std::uint32_t length() const { return len_; }
  // Set directly by the walkers without a check; the bounds test comes with the next access that
  // goes through fits.
  std::uint32_t pos = 0;

  // Returns the value in this daemon's order in both modes, or 0 once the walk has failed. Bytes
  // that read as 0x1234 give 0x3412. Converting the same offset twice in the writing pass would
  // undo the first swap.
  std::uint16_t C16(std::uint32_t at) {
    if (!fits(at, 2)) return 0;
    std::uint16_t host = hf::rd16(b_ + at);
    std::uint16_t swapped = static_cast<std::uint16_t>((host >> 8) | (host << 8));
    if (!dry_) {
      hf::swap16(b_ + at);
      Traced(at, host, swapped);
    }
    return swapped;
  }
  std::uint32_t C32(std::uint32_t at) {
    if (!fits(at, 4)) return 0;
    std::uint32_t host = hf::rd32(b_ + at);
    // Reverses the four bytes: a count that reads as 0x0A000000 comes out as 0x0000000A, so a loop
    // runs 10 times and not 167772160.
    std::uint32_t swapped = ((host & 0xFFu) << 24) | ((host & 0xFF00u) << 8) | ((host >> 8) & 0xFF00u) | (host >> 24);
    if (!dry_) {
      hf::swap32(b_ + at);
      Traced(at, host, swapped);
    }
    return swapped;
  }
  // At the cursor, then advance.
  std::uint16_t N16() {
    std::uint16_t v = C16(pos);
    pos += 2;
    return v;
  }
  std::uint32_t N32() {
    std::uint32_t v = C32(pos);
    pos += 4;
    return v;
  }
  // Takes 64 bits so that a large product or sum arrives whole. On a misfit pos stays put and the
  // walk is marked failed; otherwise pos + n is at most len_, so the narrowing cast loses nothing.
  void Skip(std::uint64_t n) {
    if (!fits(pos, n)) return;
    pos += static_cast<std::uint32_t>(n);
  }
  // Clamps to the length and does not fail, because padding at the very end may be cut off: at
  // position 30 of a 30-byte message, 32 becomes 30.
  void Align4() {
    std::uint32_t a = hf::align4(pos);
    pos = a > len_ ? len_ : a;
  }
  // Converts the three leading 16-bit fields, then steps over the whole id: 6 bytes in layout 1, 8
  // in the others, whose last two bytes stay as received.
  void Id(int layout) {
    C16(pos);
    C16(pos + 2);
    C16(pos + 4);
    Skip(msgwire::IdSize(layout));
  }
  void Ids(std::uint64_t count, int layout) {
    // Checks the entire list before touching it, so an absurd count fails at once. The product is
    // 64-bit: 0xFFFFFFFF ids of 8 bytes give 34359738360 and do not wrap to a small number.
    if (!fits(pos, count * msgwire::IdSize(layout))) return;
    for (std::uint64_t i = 0; i < count && ok_; ++i) Id(layout);
  }
  // A 32-bit length and its bytes, aligned.
  void Counted() {
    std::uint32_t n = N32();
    Skip(n);
    Align4();
  }
  // Only the 16-bit fields at the front of the block are swapped; the remainder is stepped over as
  // opaque bytes. The block size depends on the layout, and parts behind it start from the cursor
  // left here.
  void Attributes(int layout) {
    std::uint32_t at = pos;
    for (std::size_t i = 0; i < attrwire::kNumShortFields; ++i) C16(at + 2 * static_cast<std::uint32_t>(i));
    Skip(layout == 1 ? attrwire::kInternal1Size : attrwire::kInternal2Size);
  }
  void Fail() { ok_ = false; }

 private:
  // Each converted field at the detail level: where, as it came, as it is now.
  static void Traced(std::uint32_t at, std::uint32_t before, std::uint32_t after) {
    if (TRACEABLE(TRACE_DEBUG))
      GS_TRACE(TRACE_DEBUG) << "converted at [" << at << "]: [" << before << "] to [" << after << "]" << endl;
  }
  // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap back into range. A
  // failure is sticky: later calls fail too, which ends the loops that test ok().
  bool fits(std::uint64_t at, std::uint64_t n) {
    if (!ok_ || at + n > len_) ok_ = false;
    return ok_;
  }
  std::uint8_t* b_;
  std::uint32_t len_;
  bool dry_;
  bool ok_ = true;
};

// Converts the fixed header at absolute offsets, then leaves pos at the start of the body. The
// last assignment matters in layout 1: the proposer id ends at 20 + 6 = 26, while the body starts
// at 28.
void RequestHeader(Swapper& s, int layout) {
  s.C16(msgwire::kMGInfo);
  s.C16(msgwire::kVersion);
  s.C16(msgwire::kType);
  if (layout == 3) {
    s.C32(msgwire::kLength3);
    s.C16(msgwire::kRequest3);
    s.C16(msgwire::kNode3);
  } else {
    s.C16(msgwire::kLength12);
    s.C16(msgwire::kRequest12);
    s.C16(msgwire::kNode12);
  }
  std::uint32_t t = static_cast<std::uint32_t>(msgwire::TokenAt(layout));
  s.C32(t);
  s.C32(t + 4);
  s.pos = static_cast<std::uint32_t>(msgwire::ProposerAt(layout));
  s.Id(layout);
  s.pos = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
}

void Control(Swapper& s, std::uint32_t b) {
  s.C16(b + msgwire::kCtlPhases);
  s.C16(b + msgwire::kCtlPhaseNumber);
  s.C16(b + msgwire::kCtlTimeLimit);
}

// Expects pos on the count word. Each record is 16 bytes whatever the id size, so pos is set from
// rec: in layout 1 the id ends at rec + 14 and would otherwise leave the next record two bytes
// early. Testing ok() stops a huge count at the first record out of bounds.
void LeaveInfo(Swapper& s, int layout) {
  std::uint32_t count = s.N32();
  for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
    std::uint32_t rec = s.pos;
    s.C32(rec + msgwire::kLeaveRecReason);
    s.C32(rec + msgwire::kLeaveRecCode);
    s.pos = rec + msgwire::kLeaveRecId;
    s.Id(layout);
    s.pos = rec + msgwire::kLeaveRecordSize;
  }
}

// When this is false the walk ends before the voter lists and their bytes stay as received.
bool VoterListsCarried(int layout) { return layout == 3 && gCodeLevel.VoteListSupported(); }

// The three flags come from the message's own contents word and say which parts the list carries;
// each voter's contents word then says whether that voter has them. A state value is therefore
// walked only if both agree. Ids use the 8-byte form, as the list occurs only with layout 3.
void VoterList(Swapper& s, bool votes, bool states, bool messages) {
  std::uint32_t count = s.N32();
  for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
    s.Align4();
    s.Id(2);
    std::uint32_t contents = s.N32();
    // An approving voter has no separate vote word, so reading one here would shift everything
    // behind it by four bytes.
    if (votes && !(contents & M::kVoteApproved)) s.N32();
    s.N32();
    if (contents & M::kVoteHasFailures) s.N32();
    if (states && (contents & M::kVoteHasStateValue)) s.Counted();
    if (messages && (contents & M::kVoteHasPBM)) s.Counted();
  }
}

// Runs once dry and once writing, so its path may depend only on values the Swapper returns, not
// on raw payload bytes, which differ between passes. Traces are limited to the writing pass to
// appear once.
void Walk(Swapper& s, int type, int layout, unsigned level) {
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  switch (type) {
    case M::kJoinRequestMsg:
      RequestHeader(s, layout);
      s.Attributes(layout);
      break;
    case M::kLeaveRequestMsg:
      RequestHeader(s, layout);
      Control(s, b);
      s.pos = b + msgwire::kLeaveCount;
      LeaveInfo(s, layout);
      break;
    case M::kExpelRequestMsg: {
      RequestHeader(s, layout);
      Control(s, b);
      s.pos = b + msgwire::kExpelDeactPhase;
      s.N32();
      s.N32();
      // The count has to be taken in host order from N32 before the ids can be walked. The flag
      // bytes behind the ids are opaque and need no step, as no field follows them.
      std::uint32_t count = s.N32();
      s.Ids(count, layout);
      break;
    }
    case M::kFailingProviderMsg:
    case M::kFailingNodeMsg: {
      RequestHeader(s, layout);
      s.pos = b;
      std::uint32_t count = s.N32();
      for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
        std::uint32_t rec = s.pos;
        s.C32(rec + msgwire::kFailRecReason);
        s.pos = rec + msgwire::kFailRecId;
        s.Id(layout);
        s.pos = rec + msgwire::kFailRecordSize;
      }
      break;
    }
    // A source reflection is built as a state request and read as one: a
    // daemon of the other order must get it converted like one.
    case M::kStateRequestMsg:
    case M::kSourceReflectionMsg:
    case M::kPBMRequestMsg:
      RequestHeader(s, layout);
      Control(s, b);
      s.C32(b + msgwire::kValueLength);
      break;
    case M::kMergeRequestMsg:
      if (!s.dry())
        GS_TRACE(TRACE_DEBUG) << "No conversion for message type " << type << ", payload length " << s.length()
                              << "." << endl;
      break;
    case M::kPrimeRequestMsg:
      RequestHeader(s, layout);
      break;
    case M::kVoteSubmissionMsg: {
      RequestHeader(s, layout);
      s.pos = b;
      s.N32();
      s.N32();
      s.N32();
      std::uint32_t contents = s.N32();
      std::uint32_t failures = s.N32();
      if (contents & M::kVoteHasStateValue) s.Counted();
      if (contents & M::kVoteHasPBM) s.Counted();
      // The failure count is used only when its content bit is set. Records are 12 bytes apart:
      // reason at rec, id at rec + 4.
      if (contents & M::kVoteHasFailures) {
        for (std::uint32_t i = 0; i < failures && s.ok(); ++i) {
          std::uint32_t rec = s.pos;
          s.C32(rec);
          s.pos = rec + 4;
          s.Id(layout);
          s.pos = rec + msgwire::kVoteFailureRecordSize;
        }
      }
      if (VoterListsCarried(layout) && (contents & M::kVoteHasAllList))
        VoterList(s, contents & M::kVoteHasVoteList, contents & M::kVoteHasStateList, contents & M::kVoteHasMsgList);
      break;
    }
    case M::kAnnouncementRequestMsg:
      RequestHeader(s, layout);
      s.C32(b + msgwire::kAnnounceReason);
      break;
    case M::kJoinRefusalMsg:
    case M::kPrimeGroupInfoMsg: {
      RequestHeader(s, layout);
      s.pos = b;
      s.N32();
      s.N32();
      s.Attributes(layout);
      // The count sits behind the attributes. In layout 1, three ids take 18 bytes, so Align4 adds
      // 2 before the state length is read.
      std::uint32_t count = s.N32();
      s.Ids(count, layout);
      s.Align4();
      s.N32();
      break;
    }
    case M::kFirstPhaseBcastMsg:
    case M::kNPhaseBcastMsg:
    case M::kApprovedBcastMsg:
    case M::kRejectedBcastMsg:
    case M::kOnePhaseBcastMsg: {
      RequestHeader(s, layout);
      Control(s, b);
      s.C32(b + msgwire::kBcastSummary);
      s.C32(b + msgwire::kBcastDefault);
      s.C32(b + msgwire::kBcastState);
      std::uint32_t contents = s.C32(b + msgwire::kBcastContents);
      s.pos = b + msgwire::kBcastRest;
      if (contents & M::kBcastHasMembership) {
        s.Attributes(layout);
        std::uint32_t curr = s.N32();
        std::uint32_t fresh = s.N32();
        // Current and new members form one run of ids. Widening before the addition keeps
        // 0xFFFFFFFF + 1 from becoming 0 and passing as an empty list.
        s.Ids(static_cast<std::uint64_t>(curr) + fresh, layout);
        s.Align4();
        s.Counted();
      }
      if (contents & M::kBcastHasStateValue) s.Counted();
      if (contents & M::kBcastHasPBM) s.Counted();
      if (contents & M::kBcastHasSourceState) s.Counted();
      if (contents & M::kBcastHasExpelInfo) {
        s.N32();
        // This word is the byte length of the flag, which lies behind the padded ids; it is kept
        // until the ids have been passed.
        std::uint32_t flag = s.N32();
        std::uint32_t count = s.N32();
        s.Ids(count, layout);
        s.Align4();
        s.Skip(flag);
        s.Align4();
      }
      // Either bit announces the same record list, and both together still mean a single list,
      // hence one call.
      if (contents & (M::kBcastHasLeaveInfo | M::kBcastHasFailureInfo)) LeaveInfo(s, layout);
      if (contents & M::kBcastHasAnnouncementInfo) {
        std::uint32_t count = s.N32();
        s.Ids(count, layout);
        s.Align4();
      }
      if (contents & M::kBcastHasChangeAttrInfo) s.Attributes(layout);
      if (VoterListsCarried(layout) && (contents & M::kBcastHasAllVoterInfoList))
        VoterList(s, contents & M::kBcastHasVoterList, contents & M::kBcastHasStateValueList,
                  contents & M::kBcastHasPBMList);
      break;
    }
    case M::kWeAreGroupLeaderMsg:
    case M::kMetaGroupInsertMsg:
    case M::kMetaGroupDeleteMsg:
      if (!s.dry())
        GS_TRACE(TRACE_FYI) << "Local callback type " << type << " arrived from another daemon, payload length "
                            << s.length() << "." << endl;
      break;
    case M::kChangeAttrRequestMsg:
      if (level == 1) {
        // Refused before the walk (ConvertDaemonMessage).
        s.Fail();
        break;
      }
      RequestHeader(s, layout);
      Control(s, b);
      s.pos = b + msgwire::kChangeAttr;
      s.Attributes(layout);
      break;
    default:
      break;
  }
}

}  // namespace

bool ConvertDaemonMessage(unsigned char* payload, unsigned int length) {
  if (payload == nullptr || length < msgwire::kType + 2) {
    GS_TRACE(TRACE_FYI) << "requestHeader1 is null." << endl;
    return false;
  }
  std::uint16_t rawVersion = hf::rd16(payload + msgwire::kVersion);
  // Swapped by hand because the payload must stay unchanged until the dry walk has passed. A raw
  // 0x0E00 gives level 14, and so layout 3.
  unsigned level = static_cast<std::uint16_t>((rawVersion >> 8) | (rawVersion << 8));
  std::uint16_t rawType = hf::rd16(payload + msgwire::kType);
  int type = static_cast<std::uint16_t>((rawType >> 8) | (rawType << 8));
  // Level 0 already maps to layout 1, but without this line a level 0 change attributes message
  // would slip past the level == 1 test below.
  if (level == 0) level = 1;
  if (type > SDaemonMessage::kVeryLastDaemonMessage) {
    GS_TRACE(TRACE_FYI) << "fall in default case, type= " << type << " , payloadLength = " << length << " " << endl;
    // Left in the other order its type field would read as another type,
    // perhaps a known one, and the rest would be read in the wrong order.
    hf::wr16(payload + msgwire::kType, 0xFFFF);
    return false;
  }
  if (type == SDaemonMessage::kChangeAttrRequestMsg && level == 1) {
    // No level-1 form exists. A peer's bytes never stop this daemon: the
    // message is traced and dropped like any that cannot be read, with its
    // own line alone.
    GS_TRACE(TRACE_WEIRD) << "Cannot have a change attributes message with msgLevel=1!" << endl;
    hf::wr16(payload + msgwire::kType, 0xFFFF);
    return false;
  }
  int layout = msgwire::LayoutForLevel(level);
  Swapper dry(payload, length, true);
  Walk(dry, type, layout, level);
  if (!dry.ok()) {
    GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring a daemon message of type " << type
                          << " and level " << level << " from the other byte order: its parts reach past its "
                          << length << " bytes." << endl;
    // 0xFFFF reads the same in both byte orders, so the mark holds although the rest of the
    // message is unconverted.
    hf::wr16(payload + msgwire::kType, 0xFFFF);
    return false;
  }
  Swapper real(payload, length, false);
  // The result needs no check: the dry pass took the same path over the same length.
  Walk(real, type, layout, level);
  return true;
}

void decodeEndian_kSupplicantBroadcastOrMessage(PBContainer* container) {
  if (container == nullptr) return;
  // The result is dropped here; a refused message is known to the reader by its 0xFFFF type.
  ConvertDaemonMessage(container->PayloadAddr(), container->payloadLength);
}
