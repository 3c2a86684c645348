/*
 * Converts a group from the sender's byte order to the host's in place. The header goes first,
 * because the record walk reads the count and offsets in host order; each record is then handed to
 * a RecordSwapper, and its code selects which fields to convert. All swappers of a group share one
 * mark array, which stops a byte from being swapped back by a second visit, and one work budget.
 * Counts, types and offsets are converted before they steer further conversion.
 */
#include "proto/tav_client/group_convert.h"

#include <vector>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/value_format.h"

namespace tavp {

namespace {

// What one group's conversion may do: a step per field touched and per
// anchor followed. An honest group touches each field once, so it needs
// fewer steps than it has bytes; anchors that lead back into what was
// already walked (structured data whose elements all name it again) would
// otherwise multiply the work with every level of nesting.
struct WorkBudget {
  // The multiplication is done in 64 bits. A 1000-byte group gets 2 * 1000 + 4096 = 6096 steps;
  // the constant leaves small groups some slack.
  explicit WorkBudget(std::size_t group_length) : left(2 * std::uint64_t{group_length} + 4096) {}
  // `over` is set by the first request after the last step, not by the last step itself, so a
  // group that uses its budget exactly still counts as converted.
  bool take() {
    if (left == 0) {
      over = true;
      return false;
    }
    --left;
    return true;
  }
  bool spent() const { return over; }
  std::uint64_t left;
  bool over = false;
};

// Converts the fields of one record. Offsets are record offsets; `marks`
// covers the whole group so that aliasing records convert a byte only once.
// Once the group's work budget is spent nothing more is touched.
class RecordSwapper {
 public:
  // `base` must be the offset of `rec` within the group and `marks` must cover the whole group,
  // since marks are indexed by base + record offset.
  RecordSwapper(std::uint8_t* rec, std::size_t rlen, std::vector<std::uint8_t>& marks, std::size_t base,
                ByteOrder from, WorkBudget& budget)
      : rec_(rec), rlen_(rlen), marks_(marks), base_(base), from_(from), to_(other_order(from)), budget_(budget) {}

  // The value of the 32-bit field at off, converting it first unless that
  // was done already; 0 with ok false when it lies outside the record (or
  // the work budget is spent).
  std::uint32_t word(std::uint64_t off, bool* ok = nullptr) {
    if (!fits(off, 4) || !budget_.take()) {
      if (ok) *ok = false;
      return 0;
    }
    if (ok) *ok = true;
    // If the claim fails because an earlier visit converted the field, the bytes are already in
    // the target order. The final load therefore uses to_ in both cases, and callers may ask for
    // the same count or offset repeatedly.
    if (claim(off, 4)) store_u32(rec_ + off, load_u32(rec_ + off, from_), to_);
    return load_u32(rec_ + off, to_);
  }
  void half(std::uint64_t off) {
    if (fits(off, 2) && budget_.take() && claim(off, 2)) store_u16(rec_ + off, load_u16(rec_ + off, from_), to_);
  }
  void wide(std::uint64_t off) {
    if (fits(off, 8) && budget_.take() && claim(off, 8)) store_u64(rec_ + off, load_u64(rec_ + off, from_), to_);
  }
  // `end` is exclusive and a tail shorter than four bytes is left alone: words(12, 32) converts
  // the words at 12, 16, 20, 24 and 28.
  void words(std::uint64_t from, std::uint64_t end) {
    for (std::uint64_t off = from; off + 4 <= end; off += 4) word(off);
  }
  // `count` consecutive words from off (bounded by the record).
  void word_array(std::uint64_t off, std::uint64_t count) {
    // Stopping at the record's end keeps a count of 0xFFFFFFFF from driving the loop far beyond
    // the data.
    for (std::uint64_t i = 0; i < count && fits(off + 4 * i, 4); ++i) word(off + 4 * i);
  }
  // A handle is two 16-bit fields followed by four words, 20 bytes in all. One that does not fit
  // is left untouched rather than half converted.
  void handle(std::uint64_t off) {
    if (!fits(off, kRsrcHandleSize)) return;
    half(off);
    half(off + 2);
    words(off + 4, off + kRsrcHandleSize);
  }

  // The data area (cmd_data_off/cmd_data_len), bounded by the record.
  void set_data_area(std::uint32_t off, std::uint32_t len) {
    // When the area is absent or starts past the record, data_end_ stays 0, which target() takes
    // as having no data area.
    if (off == kAbsent || off >= rlen_) return;
    data_off_ = off;
    // The sum is 64-bit and is cut to the record: offset 100 and length 50 in a 120-byte record
    // give an end of 120.
    data_end_ = std::min<std::uint64_t>(std::uint64_t{off} + len, rlen_);
  }

  // A kz_pmsg_value of `type` at off.
  void value(std::uint64_t off, std::uint32_t type, int depth) {
    // A 32-bit type converts only the first four bytes of the slot. Types that match none of the
    // branches leave the slot as it is, because its layout is not known here.
    if (type_is_32bit(type)) {
      word(off);
    } else if (type_is_64bit(type)) {
      wide(off);
    } else if (type >= kTypeString && type <= kTypeLastArray) {
      // Offset and length of the anchor are converted even if the data they name turns out to be
      // unreachable; it is followed only when both could be read.
      bool ok1, ok2;
      std::uint32_t aoff = word(off, &ok1);
      std::uint32_t alen = word(off + 4, &ok2);
      if (ok1 && ok2) target(aoff, alen, type, depth);
    }
  }

  // An entry {u32 name, u32, u32 type, u32, value} of a define or set command.
  void attr_value(std::uint64_t off) {
    if (!fits(off, kAttrValueSize)) return;
    // This covers the type word too, so the word() call below just reads the converted type. The
    // type has to be known before the value can be converted.
    words(off, off + kOffAvValue);
    value(off + kOffAvValue, word(off + kOffAvType), 0);
  }

  // Written with a subtraction after the first test, so that off + n cannot wrap for large
  // offsets.
  bool fits(std::uint64_t off, std::uint64_t n) const { return off <= rlen_ && n <= rlen_ - off; }

 private:
  // All or nothing: if one byte of the field is already marked, none is marked and the caller
  // swaps nothing. Swapping a field twice would restore the sender's order.
  bool claim(std::uint64_t off, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (marks_[base_ + off + i]) return false;
    for (std::size_t i = 0; i < n; ++i) marks_[base_ + off + i] = 1;
    return true;
  }

  // The data an anchor names, inside the data area.
  void target(std::uint64_t aoff, std::uint64_t alen, std::uint32_t type, int depth) {
    // Each followed anchor costs a step even if its target has no fields to swap, and the depth
    // test bounds the recursion through value() for nested structures and arrays.
    if (data_end_ == 0 || depth > kMaxValueDepth || !budget_.take()) return;
    std::uint64_t t = std::uint64_t{data_off_} + aoff;
    if (t >= data_end_) return;
    // A length that reaches past the data area is cut rather than rejected, so the fields in front
    // of the cut are still converted.
    std::uint64_t end = std::min<std::uint64_t>(t + alen, data_end_);
    switch (type) {
      case kTypeString:
        return;
      case kTypeBinary:
        // Only the leading word has a byte order; the bytes behind it are opaque.
        if (t + 4 <= end) word(t);
        return;
      case kTypeHandle:
        if (t + kRsrcHandleSize <= end) handle(t);
        return;
      case kTypeSbs: {
        if (t + 4 > end) return;
        // The leading word counts the bytes after itself: at t = 200 a value of 20 puts the end at
        // 224, unless the anchor's own end comes first.
        std::uint64_t sbs_end = std::min<std::uint64_t>(t + 4 + word(t), end);
        for (std::uint64_t f = t + 4; f + kSbsFieldHeadSize <= sbs_end;) {
          // The field length must be converted before the next line loads it in the target order;
          // the type is a single byte and needs no conversion.
          half(f);
          std::uint64_t flen = load_u16(rec_ + f, to_);
          std::uint32_t dtype = rec_[f + 2];
          if (f + kSbsFieldHeadSize + flen > sbs_end) break;
          if (type_is_32bit(dtype) && flen >= 4) word(f + kSbsFieldHeadSize);
          if (type_is_64bit(dtype) && flen >= 8) wide(f + kSbsFieldHeadSize);
          // Field data is padded to a multiple of four, so 5 bytes of data advance by 8 plus the
          // head: (5 + 3) & ~3 = 8.
          f += kSbsFieldHeadSize + ((flen + 3) & ~std::uint64_t{3});
        }
        return;
      }
      case kTypeSd: {
        if (t + kSdHeadSize > end) return;
        std::uint64_t count = word(t);
        word(t + 4);
        // The budget test ends the loop once nothing can be converted any more; without it a large
        // element count would keep looping through the rest of the area at each level.
        for (std::uint64_t i = 0; i < count && !budget_.spent(); ++i) {
          std::uint64_t e = t + kSdHeadSize + i * kSdElemSize;
          if (e + kSdElemSize > end) break;
          std::uint32_t etype = word(e);
          word(e + 4);
          // An element may itself hold an anchor, again counted from the data area's start, so the
          // walk recurses one level deeper.
          value(e + 8, etype, depth + 1);
        }
        return;
      }
      default:
        // Array elements are bare value slots without a type of their own; the element type is
        // derived from the array type.
        if (!type_is_array(type) || t + kArrayHeadSize > end) return;
        std::uint64_t count = word(t);
        word(t + 4);
        for (std::uint64_t i = 0; i < count && !budget_.spent(); ++i) {
          std::uint64_t e = t + kArrayHeadSize + i * kValueSize;
          if (e + kValueSize > end) break;
          value(e, array_base_type(type), depth + 1);
        }
    }
  }

  std::uint8_t* rec_;
  std::size_t rlen_;
  std::vector<std::uint8_t>& marks_;
  std::size_t base_;
  ByteOrder from_, to_;
  WorkBudget& budget_;
  std::uint32_t data_off_ = 0;
  std::uint64_t data_end_ = 0;
};

// The fields of a set-up record behind its common part.
void swap_setup_record(RecordSwapper& s, std::uint32_t code, std::uint8_t* rec, std::size_t rlen, ByteOrder from) {
  // Start session and session information share the longest fixed part, so 92 is the default and
  // the shorter records lower it.
  std::uint64_t fixed_end = kSessionInfoEnd;
  switch (code) {
    case MC_PMSG_CMD_AUTHENTICATE:
    case MC_PMSG_CMD_AUTH_METHODS:
      fixed_end = kOffDataLen36 + 4;
      break;
    case MC_PMSG_CMD_VERSION_NEGOTIATION:
      fixed_end = kOffVnVersions;
      break;
    case MC_PMSG_CMD_PROTECTION_CHECK:
      fixed_end = kOffPcAsk;  // the byte at 32 has no order
      break;
    default:
      break;
  }
  s.words(kCmdCommonSize, std::min<std::uint64_t>(fixed_end, rlen));
  // The count at 40 was already converted by the line above; asking for it again only returns its
  // value. The versions start at 44.
  if (code == MC_PMSG_CMD_VERSION_NEGOTIATION) s.word_array(kOffVnVersions, s.word(kOffVnCount));
  if (code == MC_PMSG_CMD_START_SESSION || code == MC_PMSG_CMD_VERSION_NEGOTIATION) {
    std::uint64_t off = s.word(kOffLocaleOff), len = s.word(kOffLocaleLen);
    // The range is checked here because the locale converter works on a bare pointer and length.
    // Testing off < rlen first keeps rlen - off from wrapping.
    if (off != kAbsent && off < rlen && len <= rlen - off) swap_locale_info(rec + off, len, from);
  }
}

// The fields of a command of an established session.
void swap_command_record(RecordSwapper& s, std::uint32_t code) {
  std::uint32_t flags = s.word(kOffCmdFlags);
  s.word(kOffCmdRegId);
  std::uint32_t data_off = s.word(kOffCmdDataOff);
  std::uint32_t data_len = s.word(kOffCmdDataLen);
  std::uint32_t pd_off = s.word(kOffCmdPdListOff);
  // This must come before the switch, since anchors in values are followed only inside the data
  // area set here.
  s.set_data_area(data_off, data_len);
  // Without the flag bit the word at 28 is not taken as an offset. With a list at 200, the words
  // from 200 to 219 are converted, the count is read at 216 and the name offsets start at 220.
  if ((flags & kCmdFlagPeerDomains) && pd_off != kAbsent) {
    s.words(pd_off, std::uint64_t{pd_off} + kOffPdListNames);
    s.word_array(std::uint64_t{pd_off} + kOffPdListNames, s.word(std::uint64_t{pd_off} + kOffPdListCount));
  }
  auto class_and_select = [&] {
    s.word(kOffCmdClassOff);
    s.word(kOffCmdSelectOff);
  };
  auto counted = [&](std::size_t count_off, std::size_t array_off) { s.word_array(array_off, s.word(count_off)); };
  auto attr_values = [&](std::size_t count_off, std::size_t array_off) {
    std::uint64_t n = s.word(count_off);
    // The fits test ends the loop at the record's end when the count claims more entries than
    // there is room for.
    for (std::uint64_t i = 0; i < n && s.fits(array_off + i * kAttrValueSize, kAttrValueSize); ++i)
      s.attr_value(array_off + i * kAttrValueSize);
  };
  // Command arguments carry no type word, so the slot is treated as an anchor to structured data.
  auto arg = [&](std::size_t off) { s.value(off, kTypeSd, 0); };

  switch (code) {
    case MC_PMSG_CMD_REG_SELECT:
    case MC_PMSG_CMD_REG_CLASS:
    case MC_PMSG_CMD_REG_CLASS_PD:
      class_and_select();
      [[fallthrough]];
    case MC_PMSG_CMD_REG_HANDLE:
      // Registration by handle differs only in its target; the options, expression offsets and
      // attribute list behind it are common to the family.
      if (code == MC_PMSG_CMD_REG_HANDLE) s.handle(kOffCmdRsrcHndl);
      s.words(kOffCmdRegOpts, kOffCmdRegAttrCount);
      counted(kOffCmdRegAttrCount, kOffCmdRegAttrOffs);
      break;
    case MC_PMSG_CMD_ENUMERATE:
      class_and_select();
      break;
    case MC_PMSG_CMD_QUERY_P_SELECT:
    case MC_PMSG_CMD_QUERY_D_SELECT:
    case MC_PMSG_CMD_QUERY_P_CLASS:
    case MC_PMSG_CMD_QUERY_D_CLASS:
    case MC_PMSG_CMD_QUERY_P_CLASS_PD:
    case MC_PMSG_CMD_QUERY_D_CLASS_PD:
      class_and_select();
      counted(kOffCmdQueryAttrCount, kOffCmdQueryAttrOffs);
      break;
    case MC_PMSG_CMD_QUERY_P_HANDLE:
    case MC_PMSG_CMD_QUERY_D_HANDLE:
      s.handle(kOffCmdRsrcHndl);
      counted(kOffCmdQueryAttrCount, kOffCmdQueryAttrOffs);
      break;
    case MC_PMSG_CMD_QDEF_CLASS:
    case MC_PMSG_CMD_QDEF_P_ATTR:
    case MC_PMSG_CMD_QDEF_D_ATTR:
    case MC_PMSG_CMD_QDEF_SD:
    case MC_PMSG_CMD_QDEF_VV:
    case MC_PMSG_CMD_QDEF_ACTION:
      s.words(kOffCmdQdefOpts, kOffCmdQdefNameCount);
      counted(kOffCmdQdefNameCount, kOffCmdQdefNameOffs);
      break;
    case MC_PMSG_CMD_VALIDATE_HANDLES: {
      std::uint64_t n = s.word(kOffCmdHndlCount);
      for (std::uint64_t i = 0; i < n && s.fits(kOffCmdHndls + i * kRsrcHandleSize, kRsrcHandleSize); ++i)
        s.handle(kOffCmdHndls + i * kRsrcHandleSize);
      break;
    }
    case MC_PMSG_CMD_DEFINE:
      arg(kOffCmdDefineArg);
      s.word(kOffCmdDefineClassOff);
      attr_values(kOffCmdDefineAttrCount, kOffCmdDefineAttrVals);
      break;
    case MC_PMSG_CMD_UNDEFINE:
    case MC_PMSG_CMD_RESET:
      s.handle(kOffCmdRsrcHndl);
      arg(kOffCmdArg56);
      break;
    case MC_PMSG_CMD_REFRESH:
      s.word(kOffCmdClassOff);
      break;
    case MC_PMSG_CMD_SET_SELECT:
    case MC_PMSG_CMD_SET_CLASS:
    case MC_PMSG_CMD_SET_CLASS_PD:
      class_and_select();
      attr_values(kOffCmdSetAttrCount, kOffCmdSetAttrVals);
      break;
    case MC_PMSG_CMD_SET_HANDLE:
      s.handle(kOffCmdRsrcHndl);
      attr_values(kOffCmdSetAttrCount, kOffCmdSetAttrVals);
      break;
    case MC_PMSG_CMD_ACTION_HANDLE_0:
    case MC_PMSG_CMD_ACTION_HANDLE:
      s.handle(kOffCmdRsrcHndl);
      s.word(kOffCmdActionOff);
      arg(kOffCmdArg56);
      break;
    case MC_PMSG_CMD_ACTION_CLASS_0:
    case MC_PMSG_CMD_ACTION_CLASS:
    case MC_PMSG_CMD_ACTION_CLASS_PD:
      class_and_select();
      s.word(kOffCmdActionOff);
      arg(kOffCmdArg56);
      // Code 0x22 is converted without a node list, so the words from 64 on are left alone for it.
      if (code != MC_PMSG_CMD_ACTION_CLASS_0) counted(kOffCmdNodeCount, kOffCmdNodeOffs);
      break;
    case MC_PMSG_CMD_ONLINE_0:
      s.handle(kOffCmdRsrcHndl);
      s.word(kOffCmdNodeNum);
      break;
    case MC_PMSG_CMD_ONLINE:
      s.handle(kOffCmdRsrcHndl);
      arg(kOffCmdArg56);
      counted(kOffCmdNodeCount, kOffCmdNodeOffs);
      break;
    case MC_PMSG_CMD_OFFLINE_0:
    case MC_PMSG_CMD_OFFLINE:
      s.handle(kOffCmdRsrcHndl);
      s.word(kOffCmdOfflineOpts);
      arg(kOffCmdArg56);
      break;
    default:  // unregister, query event: the header words only; unknown codes are refused later
      break;
  }
}

// Decides which layout applies, since the two families use the same offsets differently: the word
// at 32 is a locale offset in a start session record but a class offset in an enumerate command.
bool is_setup_code(std::uint32_t code) {
  switch (code) {
    case MC_PMSG_CMD_START_SESSION:
    case MC_PMSG_CMD_AUTHENTICATE:
    case MC_PMSG_CMD_VERSION_NEGOTIATION:
    case MC_PMSG_CMD_AUTH_METHODS:
    case MC_PMSG_CMD_SESSION_INFO:
    case MC_PMSG_CMD_PROTECTION_CHECK:
      return true;
    default:
      return false;
  }
}

// Calls fn(record, record length, base) for each record the host-order
// header names whose common part lies inside the group; the length is cut to
// the group. False when the group's work budget ran out.
template <class Fn>
bool for_each_record(std::uint8_t* g, std::size_t len, ByteOrder from, std::size_t common, Fn fn) {
  // Reading the count in host order requires that swap_group_header has already run. Callers must
  // also have checked that len covers the fixed header, or the subtraction below would wrap.
  std::uint32_t count = load_u32(g + kOffCount, kHostOrder);
  if (count > (len - kGroupFixedSize) / 4) return true;
  std::vector<std::uint8_t> marks(len, 0);
  WorkBudget budget(len);
  for (std::uint32_t i = 0; i < count && !budget.spent(); ++i) {
    std::uint64_t off = load_u32(g + kOffOffsets + 4 * i, kHostOrder);
    // A record may not start inside the header or offset table, whose bytes are already converted
    // but carry no marks. Such an offset is skipped without failing the group.
    if (off < kGroupFixedSize + 4 * std::uint64_t{count} || off + common > len) continue;
    std::uint8_t* rec = g + off;
    // The length word tells the record's extent; read it in the sender's order
    // unless an earlier record already converted these bytes.
    std::uint64_t rlen = marks[off] ? load_u32(rec, other_order(from)) : load_u32(rec, from);
    // A record at 200 that claims 500 bytes in a 300-byte group is handled as 100 bytes long.
    rlen = std::min<std::uint64_t>(rlen, len - off);
    if (rlen < common) continue;
    RecordSwapper s(rec, static_cast<std::size_t>(rlen), marks, static_cast<std::size_t>(off), from, budget);
    fn(s, rec, static_cast<std::size_t>(rlen));
  }
  // After false the group is partly in each byte order, because conversion is in place and is not
  // undone.
  return !budget.spent();
}

// The fields of the answers the daemon makes from its class definitions (the
// definition queries) and of enumerations, behind the common part.
void swap_definition_response(RecordSwapper& s, std::uint32_t code) {
  s.set_data_area(s.word(kOffRspRmdataOff), s.word(kOffRspRmdataLen));
  auto varieties = [&](std::uint64_t off_field, std::uint64_t count_field) {
    std::uint32_t off = s.word(off_field), n = s.word(count_field);
    // Each entry is a pair of words, so the count is doubled, in 64 bits to avoid overflow.
    if (off != kAbsent) s.word_array(off, std::uint64_t{n} * 2);
  };
  auto pointer_type = [](std::uint32_t t) { return t >= kTypeString && t <= kTypeLastArray; };
  switch (code) {
    case MC_PMSG_CMD_ENUMERATE:
      s.handle(56);
      s.words(76, 104);
      return;
    case MC_PMSG_CMD_QDEF_CLASS: {
      s.words(56, 64);
      s.half(64);
      s.half(66);
      s.words(68, 116);
      std::uint64_t n = s.word(112);
      // Entry i is three words from 116 + 12 * i up to 128 + 12 * i, so entry 1 covers 128 to 139.
      for (std::uint64_t i = 0; i < n && s.fits(116 + 12 * i, 12); ++i) s.words(116 + 12 * i, 128 + 12 * i);
      return;
    }
    case MC_PMSG_CMD_QDEF_P_ATTR:
      s.words(56, 96);
      varieties(88, 92);
      // The type at 84 decides how the slot at 96 is converted, and is already in host order from
      // the words() call.
      s.value(96, s.word(84), 0);
      return;
    case MC_PMSG_CMD_QDEF_D_ATTR: {
      s.words(56, 104);
      std::uint32_t type = s.word(84);
      varieties(92, 96);
      s.value(104, type, 0);
      // For pointer types the 16 bytes from 112 are four separate words; for other types they are
      // two values of the attribute's type.
      if (pointer_type(type)) {
        s.words(112, 128);
      } else {
        s.value(112, type, 0);
        s.value(120, type, 0);
      }
      s.words(128, 152);
      return;
    }
    case MC_PMSG_CMD_QDEF_SD: {
      s.words(56, 76);
      std::uint64_t n = s.word(72);
      // A count of 0xFFFFFFFF means absent here and must not be taken as a number of entries.
      for (std::uint64_t i = 0; n != kAbsent && i < n && s.fits(76 + 20 * i, 20); ++i) s.words(76 + 20 * i, 96 + 20 * i);
      return;
    }
    case MC_PMSG_CMD_QDEF_VV: {
      s.words(56, 80);
      std::uint64_t n = s.word(76);
      // A zero count still converts one entry, so the first slot is always handled if it fits.
      for (std::uint64_t i = 0; i < (n ? n : 1) && s.fits(80 + 32 * i, 32); ++i) {
        std::uint64_t e = 80 + 32 * i;
        std::uint32_t type = s.word(e + 24);
        s.words(e + 16, e + 32);
        // Entries of an array type hold single values of the element type, so the slots are
        // converted by that.
        std::uint32_t vt = type_is_array(type) ? array_base_type(type) : type;
        s.value(e, vt, 0);
        if (!pointer_type(vt)) s.value(e + 8, vt, 0);
      }
      return;
    }
    case MC_PMSG_CMD_QDEF_ACTION: {
      s.half(56);
      s.half(58);
      std::uint64_t n = s.word(60);
      for (std::uint64_t i = 0; i < n && s.fits(64 + 40 * i, 40); ++i) {
        std::uint64_t e = 64 + 40 * i;
        s.words(e, e + 40);
        // The entry's offset and count words were converted just above; varieties() reads them and
        // converts the list they name elsewhere in the record.
        varieties(e + 24, e + 28);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

bool swap_group_header(std::uint8_t* g, std::size_t len, ByteOrder from) {
  if (len < kGroupFixedSize) return false;
  // The count is read in the sender's order before the loop below converts it, and bounds the
  // offset table before any byte is changed.
  std::uint32_t count = load_u32(g + kOffCount, from);
  if (count > (len - kGroupFixedSize) / 4) return false;
  ByteOrder to = other_order(from);
  store_u32(g + kOffPmsgLength, load_u32(g + kOffPmsgLength, from), to);
  // From here on the header declares the new order, so the sender's order can no longer be read
  // from the group and has to be passed on to the record conversion.
  g[kOffPmsgArchProps] = arch_of_order(to);
  store_u32(g + kOffMagic, load_u32(g + kOffMagic, from), to);
  store_u16(g + kOffKind, load_u16(g + kOffKind, from), to);
  store_u16(g + kOffGroupFlags, load_u16(g + kOffGroupFlags, from), to);
  for (std::size_t off = kOffSeq; off < kOffOffsets + 4 * std::size_t{count}; off += 4)
    store_u32(g + off, load_u32(g + off, from), to);
  return true;
}

bool convert_command_records(std::uint8_t* g, std::size_t len, ByteOrder from) {
  if (len < kGroupFixedSize) return true;
  return for_each_record(g, len, from, kCmdCommonSize, [&](RecordSwapper& s, std::uint8_t* rec, std::size_t rlen) {
    s.word(kOffCmdLength);
    // Masking drops the flag bits: 0x01000037 becomes 0x37 and is recognised as a set-up code. The
    // full word stays in the record.
    std::uint32_t code = s.word(kOffCmdCode) & kCodeMask;
    s.word(kOffCmdId);
    if (is_setup_code(code))
      swap_setup_record(s, code, rec, rlen, from);
    else
      swap_command_record(s, code);
  });
}

bool convert_response_records(std::uint8_t* g, std::size_t len, ByteOrder from) {
  if (len < kGroupFixedSize) return true;
  return for_each_record(g, len, from, kRspCommonSize, [&](RecordSwapper& s, std::uint8_t*, std::size_t) {
    s.words(0, kRspCommonSize);
    std::uint32_t code = s.word(kOffRspCode) & kCodeMask;
    if (is_setup_code(code)) {
      s.word(kOffSetupWord56);
      s.word(kOffSetupWord60);
    } else {
      swap_definition_response(s, code);
    }
    std::uint32_t args = s.word(kOffRspArgsOff), nargs = s.word(kOffRspNargs);
    if (args != kAbsent)
      for (std::uint64_t i = 0; i < nargs && i < 64; ++i) {
        std::uint64_t a = args + i * kErrArgSize;
        bool ok;
        std::uint32_t kind = s.word(a, &ok);
        // Later descriptors lie at higher offsets, so once one cannot be read there is no use in
        // trying the rest.
        if (!ok) break;
        s.word(a + 4);
        // These kinds hold a 32-bit item and a second word. Other kinds are one 64-bit number, and
        // swapping that as two words would leave its halves exchanged.
        if (kind == kArgInt32 || kind == kArgString) {
          s.word(a + 8);
          s.word(a + 12);
        } else {
          s.wide(a + 8);
        }
      }
    std::uint32_t route = s.word(kOffRspRouteOff);
    if (route != kAbsent) {
      // The route trailer has three words, two 16-bit fields at 12 and 14, then words up to its
      // end; each part is converted at its own width.
      s.words(route, std::uint64_t{route} + 12);
      s.half(std::uint64_t{route} + 12);
      s.half(std::uint64_t{route} + 14);
      s.words(std::uint64_t{route} + 16, std::uint64_t{route} + kRouteTrailerSize);
    }
  });
}

bool convert_command_group(std::uint8_t* g, std::size_t len) {
  if (len < kGroupFixedSize) return false;
  // The order is taken before the header swap overwrites it. A group already in host order returns
  // at once, with its records unexamined, so true does not mean the group is well formed.
  ByteOrder from = group_order(g);
  if (from == kHostOrder) return true;
  if (!swap_group_header(g, len, from)) return false;
  return convert_command_records(g, len, from);
}

bool convert_response_group(std::uint8_t* g, std::size_t len) {
  if (len < kGroupFixedSize) return false;
  ByteOrder from = group_order(g);
  if (from == kHostOrder) return true;
  // False can come from the header, with nothing changed, or from the records, with the group
  // partly converted.
  if (!swap_group_header(g, len, from)) return false;
  return convert_response_records(g, len, from);
}

}  // namespace tavp
