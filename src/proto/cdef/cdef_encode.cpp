// Writing a class-definition file from the model.
#include <cstring>
#include <string>

#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"

namespace kz::cdef {
namespace {

using Buf = std::vector<std::uint8_t>;

// Stores the low byte first whatever the host's byte order. The put functions overwrite bytes that
// already exist and do not extend the buffer, so the caller must have sized it past the last byte
// written.
void put16(Buf& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Buf& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(Buf& b, std::size_t off, std::uint64_t v) {
  put32(b, off, static_cast<std::uint32_t>(v));
  put32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
void pad4(Buf& b) {
  while (b.size() % 4) b.push_back(0);
}
// Reserves n zeroed bytes at the next multiple of 4 and returns their index: with 5 bytes in the
// buffer and n = 8, it pads to 8, returns 8 and leaves a size of 16. The resize may move the
// storage, so callers keep the index and take data() afresh after anything that can grow the
// buffer.
std::size_t grow(Buf& b, std::size_t n) {
  pad4(b);
  std::size_t at = b.size();
  b.resize(at + n, 0);
  return at;
}

// Relies on the pointer and array types being numbered in one unbroken run between these two ends;
// a type added outside the run would be stored inline as a number.
bool is_pointer_type(std::uint32_t t) { return t >= KZ_CHAR_PTR && t <= KZ_SD_PTR_ARRAY; }
bool is_64bit(std::uint32_t t) { return t == KZ_INT64 || t == KZ_UINT64 || t == KZ_FLOAT64; }

// Builds the class section in two passes. The record builders return fixed-size tables and, as a
// side effect, append names, lists and values to the four area buffers; write() then joins tables
// and areas and fills in the leading record. The area buffers are not cleared, so use a new object
// for each class.
class ClassWriter {
 public:
  Buf write(const RsrcClass& c) {
    auto table = [](std::size_t count, std::uint32_t size) { return count * size; };
    // Records first (area offsets are relative, so the areas can follow later).
    Buf pc = pattrs(c.pattrs_c), dc = dattrs(c.dattrs_c), pr = pattrs(c.pattrs), dr = dattrs(c.dattrs);
    // These builders, like the ones before them and the argument and name steps below, must finish
    // before any area is placed, because place() copies an area as it stands and later additions
    // would be lost.
    Buf ac = actions(c.actions_c), ar = actions(c.actions), er = errors(c.errors);
    Buf dp(table(c.depends.size(), depend::kSize), 0);
    for (std::size_t i = 0; i < c.depends.size(); ++i) put16(dp, i * depend::kSize + depend::kClassId, c.depends[i]);
    std::uint32_t args[kCommandArgCount];
    // What is kept here is an offset within the structured-data area, not within the section.
    for (int i = 0; i < kCommandArgCount; ++i) args[i] = c.args[i] ? sd(*c.args[i]) : kNone;
    std::uint32_t name = str(c.name);
    std::uint32_t alias = c.alias ? str(*c.alias) : kNone;

    Buf s(cls::kSize, 0);
    // Appends a part at a 4-byte boundary and returns its offset from the section start. An empty
    // part adds no bytes and yields kNone, which is how an empty table or area is marked. The cast
    // on the last return keeps both returns the same type, as the deduced return type of the
    // lambda requires.
    auto place = [&](const Buf& part) {
      if (part.empty()) return kNone;
      std::size_t at = grow(s, part.size());
      std::memcpy(s.data() + at, part.data(), part.size());
      return static_cast<std::uint32_t>(at);
    };
    std::uint32_t o_pc = place(pc), o_dc = place(dc), o_pr = place(pr), o_dr = place(dr);
    std::uint32_t o_ac = place(ac), o_ar = place(ar), o_er = place(er), o_dp = place(dp);
    Buf sbs(c.sbs_area.begin(), c.sbs_area.end());
    // The areas can be copied unchanged because the offsets stored inside them count from the
    // start of an area, not from the section.
    std::uint32_t o_vl = place(varlists_), o_sbs = place(sbs), o_sd = place(sds_), o_vv = place(vvs_);
    pad4(s);
    // The string area bypasses place(): it holds at least the terminator of the class name, so it
    // has an offset in any case. It has to come last, since no size is recorded for it and it runs
    // to the end of the section.
    std::uint32_t o_str = static_cast<std::uint32_t>(s.size());
    s.insert(s.end(), strings_.begin(), strings_.end());
    pad4(s);

    // The record is filled in once the offsets are known. Two bases are in use: table and area
    // offsets count from the section start, while the name, alias and argument offsets count from
    // the start of their area.
    put32(s, cls::kCbId, c.cb_id);
    put32(s, cls::kProps, c.props);
    put32(s, cls::kName, name);
    put32(s, cls::kAlias, alias);
    put32(s, cls::kPattrsC, o_pc);
    put32(s, cls::kDattrsC, o_dc);
    put32(s, cls::kPattrs, o_pr);
    put32(s, cls::kDattrs, o_dr);
    // The order here must match the order of c.args, since both are walked with the same index.
    const std::uint32_t arg_fields[kCommandArgCount] = {cls::kDefInput, cls::kUndefInput, cls::kOnlineInput,
                                                        cls::kOfflineInput, cls::kResetInput};
    for (int i = 0; i < kCommandArgCount; ++i) put32(s, arg_fields[i], args[i]);
    put32(s, cls::kActionsC, o_ac);
    put32(s, cls::kActions, o_ar);
    put32(s, cls::kErrors, o_er);
    put32(s, cls::kDepends, o_dp);
    put32(s, cls::kVarietyLists, o_vl);
    put32(s, cls::kSbsDefs, o_sbs);
    put32(s, cls::kSdDefs, o_sd);
    put32(s, cls::kValidVals, o_vv);
    put32(s, cls::kStrings, o_str);
    // The order must follow cls::Count, whose enumerators give the position of each 16-bit count.
    const std::size_t counts[8] = {c.pattrs_c.size(), c.dattrs_c.size(), c.pattrs.size(), c.dattrs.size(),
                                   c.actions_c.size(), c.actions.size(), c.errors.size(), c.depends.size()};
    for (int i = 0; i < 8; ++i) put16(s, cls::kCounts + 2 * i, static_cast<std::uint16_t>(counts[i]));
    put32(s, cls::kSizes + 4 * cls::kVarlistSize, o_vl == kNone ? 0 : static_cast<std::uint32_t>(varlists_.size()));
    put32(s, cls::kSizes + 4 * cls::kSbsSize, o_sbs == kNone ? 0 : static_cast<std::uint32_t>(sbs.size()));
    put32(s, cls::kSizes + 4 * cls::kSdSize, o_sd == kNone ? 0 : static_cast<std::uint32_t>(sds_.size()));
    put32(s, cls::kSizes + 4 * cls::kValvalSize, o_vv == kNone ? 0 : static_cast<std::uint32_t>(vvs_.size()));
    put32(s, cls::kPermTemp, c.perm_temp);
    put32(s, cls::kPermTempC, c.perm_temp_c);
    put16(s, cls::kClassId, c.class_id);
    put16(s, cls::kDscrMsgId, c.dscr_msgid);
    put16(s, cls::kDispMsgId, c.disp_msgid);
    put16(s, cls::kLocator, c.locator);
    put32(s, cls::kVersion, c.version);
    return s;
  }

 private:
  // Returns where the text begins, counted from the start of the string area. Texts are packed
  // without alignment and equal texts are stored again: "ab" at 0 is followed by the next text at
  // 3.
  std::uint32_t str(const std::string& t) {
    std::uint32_t at = static_cast<std::uint32_t>(strings_.size());
    strings_.insert(strings_.end(), t.begin(), t.end());
    strings_.push_back(0);
    return at;
  }

  // Writes `v` into the 8-byte slot at `slot` of `b`; pointer values go to the string area.
  void value(Buf& b, std::size_t slot, const Value& v) {
    // For a number, v.present plays no part. A type that is not 64-bit writes just the low word,
    // so bits of 0x100000005 store 5, and the second word of the slot keeps the zero it was
    // created with.
    if (!is_pointer_type(v.type)) {
      if (is_64bit(v.type)) put64(b, slot, v.bits);
      else put32(b, slot, static_cast<std::uint32_t>(v.bits));
      return;
    }
    // An unset pointer must be written as kNone, because 0 is a real offset, that of the first
    // byte of the string area.
    put32(b, slot, v.present ? pointer_value(v) : kNone);
  }

  // Appends the data of a pointer value to the string area and returns its offset there. Nested
  // values come back here through value(), so one call may append several blocks; the block of the
  // outer value is reserved whole before its elements are written.
  std::uint32_t pointer_value(const Value& v) {
    switch (v.type) {
      case KZ_CHAR_PTR: return str(v.bytes);
      case KZ_BINARY_PTR:
      case KZ_SBS_PTR: {
        // The length prefix lets the bytes contain NULs, and an empty value still takes a 4-byte
        // block holding length 0.
        std::size_t at = grow(strings_, 4 + v.bytes.size());
        put32(strings_, at, static_cast<std::uint32_t>(v.bytes.size()));
        std::memcpy(strings_.data() + at + 4, v.bytes.data(), v.bytes.size());
        return static_cast<std::uint32_t>(at);
      }
      case KZ_RSRC_HANDLE_PTR: {
        kz_resource_handle_t h{};
        // The handle starts zeroed, so short input leaves the remaining fields 0 and surplus bytes
        // are ignored. Writing the fields one at a time below fixes their byte order and position
        // independently of how the struct is laid out in memory.
        std::memcpy(&h, v.bytes.data(), v.bytes.size() < sizeof h ? v.bytes.size() : sizeof h);
        std::size_t at = grow(strings_, kHandleSize);
        put16(strings_, at, h.header);
        put16(strings_, at + 2, h.location);
        put32(strings_, at + 4, h.id1);
        put32(strings_, at + 8, h.id2);
        put32(strings_, at + 12, h.id3);
        put32(strings_, at + 16, h.id4);
        return static_cast<std::uint32_t>(at);
      }
      case KZ_SD_PTR: {
        // Two elements reserve 8 + 2 * 16 = 40 bytes. If the block starts at 0, the types sit at 8
        // and 24 and the slots at 16 and 32; a text in the first element is then appended at 40,
        // and its slot holds 40.
        std::size_t at = grow(strings_, 8 + v.elements.size() * kSdElementSize);
        put32(strings_, at, static_cast<std::uint32_t>(v.elements.size()));
        for (std::size_t i = 0; i < v.elements.size(); ++i) {
          std::size_t e = at + 8 + i * kSdElementSize;
          put32(strings_, e, v.elements[i].type);
          Buf slot(8, 0);
          value(slot, 0, v.elements[i]);  // may grow strings_
          // data() has to be read after value() has returned, since the call may have moved the
          // storage; at and e are indexes and stay good.
          std::memcpy(strings_.data() + e + 8, slot.data(), 8);
        }
        return static_cast<std::uint32_t>(at);
      }
      // The remaining pointer types are arrays. Unlike the structured-data case, no type is stored
      // per element, so a reader must derive it from the type of the array; value_ok() checks that
      // the elements agree with it.
      default: {
        std::size_t at = grow(strings_, 8 + v.elements.size() * 8);
        put32(strings_, at, static_cast<std::uint32_t>(v.elements.size()));
        for (std::size_t i = 0; i < v.elements.size(); ++i) {
          Buf slot(8, 0);
          value(slot, 0, v.elements[i]);
          std::memcpy(strings_.data() + at + 8 + i * 8, slot.data(), 8);
        }
        return static_cast<std::uint32_t>(at);
      }
    }
  }

  // A missing list gives kNone, whereas a list that is present but empty still gets a head with
  // count 0, so the two stay distinguishable in the file.
  std::uint32_t varieties(const std::optional<std::vector<VarietyRange>>& v) {
    if (!v) return kNone;
    std::size_t at = grow(varlists_, kListHeadSize + v->size() * kVarietyEntrySize);
    put32(varlists_, at, kGeneratedVarietyCbId);
    put32(varlists_, at + 4, static_cast<std::uint32_t>(v->size()));
    for (std::size_t i = 0; i < v->size(); ++i) {
      put32(varlists_, at + 8 + 8 * i, (*v)[i].low);
      put32(varlists_, at + 12 + 8 * i, (*v)[i].high);
    }
    return static_cast<std::uint32_t>(at);
  }

  std::uint32_t valid(const std::optional<ValidValues>& v) {
    if (!v) return kNone;
    // The whole list is reserved first. Writing the entry values can grow only the string area, so
    // the positions computed from this index hold throughout the loop.
    std::size_t at = grow(vvs_, kListHeadSize + v->entries.size() * kValidEntrySize);
    put32(vvs_, at, v->cb_id);
    put32(vvs_, at + 4, static_cast<std::uint32_t>(v->entries.size()));
    for (std::size_t i = 0; i < v->entries.size(); ++i) {
      std::size_t e = at + kListHeadSize + i * kValidEntrySize;
      // Both bounds are built in one 16-byte buffer, low at 0 and high at 8, and copied together.
      // The display message follows at 16, and the last 6 bytes of the entry stay zero from
      // grow().
      Buf slots(16, 0);
      value(slots, 0, v->entries[i].low);
      value(slots, 8, v->entries[i].high);
      std::memcpy(vvs_.data() + e, slots.data(), 16);
      put16(vvs_, e + 16, v->entries[i].disp_msgid);
    }
    return static_cast<std::uint32_t>(at);
  }

  // Writes one definition to the structured-data area and returns its offset there. The fields
  // must be contiguous, so their space is taken before the loop; names and valid values go to
  // other buffers and cannot split them.
  std::uint32_t sd(const SdDef& d) {
    std::size_t at = grow(sds_, kListHeadSize + d.fields.size() * kSdFieldSize);
    put32(sds_, at, d.cb_id);
    put32(sds_, at + 4, static_cast<std::uint32_t>(d.fields.size()));
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      const SdField& f = d.fields[i];
      std::uint32_t name = str(f.name);
      // The list is stored only for valid type 1. For other types a list in the model is dropped,
      // though the type itself is still written below.
      std::uint32_t vv = f.valid_type == 1 ? valid(f.valid_vals) : kNone;
      std::size_t e = at + kListHeadSize + i * kSdFieldSize;
      put32(sds_, e + sdfield::kName, name);
      put32(sds_, e + sdfield::kType, f.type);
      put16(sds_, e + sdfield::kDispMsgId, f.disp_msgid);
      put16(sds_, e + sdfield::kDscrMsgId, f.dscr_msgid);
      put32(sds_, e + sdfield::kValidVals, vv);
      put32(sds_, e + sdfield::kActionId, f.action_id);
      put16(sds_, e + sdfield::kValidType, f.valid_type);
    }
    return static_cast<std::uint32_t>(at);
  }
  // Passing the contained SdDef selects the overload above, an exact match, so this does not call
  // itself.
  std::uint32_t sd(const std::optional<SdDef>& d) { return d ? sd(*d) : kNone; }

  // Returns the attribute table with unset bytes left at zero, while names, defaults and lists go
  // to the shared areas. An empty vector gives an empty table, which write() turns into kNone.
  Buf pattrs(const std::vector<Pattr>& list) {
    Buf t(list.size() * pattr::kSize, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Pattr& a = list[i];
      std::size_t r = i * pattr::kSize;
      put32(t, r + pattr::kCbId, a.cb_id);
      put32(t, r + pattr::kProps, a.props);
      put32(t, r + pattr::kName, str(a.name));
      put16(t, r + pattr::kDscrMsgId, a.dscr_msgid);
      put16(t, r + pattr::kDispMsgId, a.disp_msgid);
      put16(t, r + pattr::kGroupMsgId, a.group_msgid);
      put16(t, r + pattr::kGroupId, a.group_id);
      // The width of the stored default follows a.dflt.type, while the record announces
      // a.data_type. The two must agree for the slot to be read back correctly, and
      // validate_model() checks this.
      value(t, r + pattr::kDefault, a.dflt);
      put32(t, r + pattr::kAttrId, static_cast<std::uint32_t>(a.attr_id));
      put32(t, r + pattr::kDataType, a.data_type);
      put32(t, r + pattr::kVarietyList, varieties(a.varieties));
      put32(t, r + pattr::kValidVals, valid(a.valid_vals));
      put32(t, r + pattr::kSd, sd(a.sd));
      put16(t, r + pattr::kMaxSdIdx, a.max_sd_idx);
    }
    return t;
  }

  // Works like pattrs(), with three typed values per record, each in its own 8-byte slot.
  Buf dattrs(const std::vector<Dattr>& list) {
    Buf t(list.size() * dattr::kSize, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Dattr& a = list[i];
      std::size_t r = i * dattr::kSize;
      put32(t, r + dattr::kCbId, a.cb_id);
      put32(t, r + dattr::kProps, a.props);
      put32(t, r + dattr::kName, str(a.name));
      put32(t, r + dattr::kVclass, 0);
      put32(t, r + dattr::kNextInVclass, 0);
      value(t, r + dattr::kInit, a.init);
      value(t, r + dattr::kMin, a.min);
      value(t, r + dattr::kMax, a.max);
      put32(t, r + dattr::kVarietyList, varieties(a.varieties));
      put32(t, r + dattr::kValidVals, valid(a.valid_vals));
      put32(t, r + dattr::kSd, sd(a.sd));
      // For these optional texts, absent and empty differ: absent stores kNone, while an empty
      // text stores the offset of a lone NUL.
      put32(t, r + dattr::kExpress, a.express ? str(*a.express) : kNone);
      put32(t, r + dattr::kRearm, a.rearm ? str(*a.rearm) : kNone);
      put32(t, r + dattr::kPtxName, a.ptx_name ? str(*a.ptx_name) : kNone);
      put32(t, r + dattr::kDataType, a.data_type);
      put32(t, r + dattr::kVarType, a.var_type);
      put16(t, r + dattr::kDscrMsgId, a.dscr_msgid);
      put16(t, r + dattr::kDispMsgId, a.disp_msgid);
      put16(t, r + dattr::kGroupMsgId, a.group_msgid);
      put16(t, r + dattr::kGroupId, a.group_id);
      put32(t, r + dattr::kAttrId, static_cast<std::uint32_t>(a.attr_id));
      put16(t, r + dattr::kMaxSdIdx, a.max_sd_idx);
      put16(t, r + dattr::kExprDesc, a.expr_desc);
      put16(t, r + dattr::kRearmDesc, a.rearm_desc);
      put16(t, r + dattr::kRangeDesc, a.range_desc);
    }
    return t;
  }

  // The action id is stored as given; validate_model() requires it to equal the index of the
  // record in its table.
  Buf actions(const std::vector<Action>& list) {
    Buf t(list.size() * action::kSize, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Action& a = list[i];
      std::size_t r = i * action::kSize;
      put32(t, r + action::kCbId, a.cb_id);
      put32(t, r + action::kActionId, static_cast<std::uint32_t>(a.action_id));
      put32(t, r + action::kProps, a.props);
      put16(t, r + action::kDscrMsgId, a.dscr_msgid);
      put16(t, r + action::kDispMsgId, a.disp_msgid);
      put16(t, r + action::kConfirmMsgId, a.confirm_msgid);
      put16(t, r + action::kTimeout, a.timeout);
      put32(t, r + action::kPerms, a.perms);
      put32(t, r + action::kName, str(a.name));
      put32(t, r + action::kVarietyList, varieties(a.varieties));
      // Input and response are separate definitions. If both are absent, both fields hold kNone
      // and the structured-data area does not grow.
      put32(t, r + action::kSdInput, sd(a.sd_input));
      put32(t, r + action::kSdResp, sd(a.sd_resp));
    }
    return t;
  }

  Buf errors(const std::vector<ErrorDef>& list) {
    Buf t(list.size() * error::kSize, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const ErrorDef& e = list[i];
      std::size_t r = i * error::kSize;
      put32(t, r + error::kCbId, e.cb_id);
      put32(t, r + error::kErrorId, static_cast<std::uint32_t>(e.error_id));
      put32(t, r + error::kProps, e.props);
      put16(t, r + error::kDscrMsgId, e.dscr_msgid);
      put16(t, r + error::kDispMsgId, e.disp_msgid);
      // These three are set to kNone explicitly because the zero fill of the table would read as
      // offset 0, the start of an area.
      put32(t, r + error::kName, kNone);
      put32(t, r + error::kVarietyList, kNone);
      put32(t, r + error::kSdInput, kNone);
      put32(t, r + error::kPerms, e.perms);
    }
    return t;
  }

  // Shared by all the record builders and only ever appended to, so an offset already handed out
  // stays valid until write() copies the buffers into the section.
  Buf varlists_, sds_, vvs_, strings_;
};

// The name directly follows the record, hence its offset of 0. A four-letter name gives 24 + 4 + 1
// = 29 bytes, padded to 32.
Buf manager_section(const RsrcMgrSection& m) {
  Buf s(mgr::kSize, 0);
  put32(s, mgr::kCbId, m.cb_id);
  put16(s, mgr::kRmId, m.rm_id);
  put32(s, mgr::kName, 0);
  s.insert(s.end(), m.name.begin(), m.name.end());
  s.push_back(0);
  pad4(s);
  return s;
}

Buf map_section(const CmmapSection& m) {
  Buf s(cmmap::kSize, 0);
  put32(s, cmmap::kCbId, m.cb_id);
  put16(s, cmmap::kClassId, m.class_id);
  put16(s, cmmap::kRmIndex, m.rm_index);
  // The string area starts right after the 60-byte record, and the message file is its first text,
  // so kMsgFile is 0 relative to it. Without a message file this offset equals the section length
  // and kMsgFile holds kNone.
  put32(s, cmmap::kStrings, cmmap::kSize);
  put32(s, cmmap::kMsgFile, m.msg_file ? 0 : kNone);
  put16(s, cmmap::kDscrMsgSet, m.dscr_msg_set);
  put16(s, cmmap::kFirstKey, m.first_key);
  put16(s, cmmap::kLastKey, m.last_key);
  // Unused offsets need kNone, since a zero would point at the first string.
  for (int i = 0; i < 4; ++i) put32(s, cmmap::kContextOffsets + 4 * i, kNone);
  if (m.msg_file) {
    s.insert(s.end(), m.msg_file->begin(), m.msg_file->end());
    s.push_back(0);
  }
  pad4(s);
  return s;
}

Buf var_class_section(const VarClassSection& v) {
  Buf s(varclass::kSize, 0);
  put32(s, varclass::kCbId, v.cb_id);
  put16(s, varclass::kObsvInterval, v.obsv_interval);
  put16(s, varclass::kReportInterval, v.report_interval);
  put32(s, varclass::kName, 0);
  s.insert(s.end(), v.name.begin(), v.name.end());
  s.push_back(0);
  if (v.compat_name) {
    // Must be computed before the text is appended. With the name "ab" the section is 40 + 3 = 43
    // bytes long here, so the offset is 3.
    put32(s, varclass::kCompatName, static_cast<std::uint32_t>(s.size() - varclass::kSize));
    s.insert(s.end(), v.compat_name->begin(), v.compat_name->end());
    s.push_back(0);
  } else {
    put32(s, varclass::kCompatName, kNone);
  }
  // Padding comes before the size is recorded, so the table size includes it and the member words
  // begin exactly at kSize plus that size. With "ab" and a second name "c", 45 bytes become 48,
  // the size is 8 and the members start at 48.
  pad4(s);
  put32(s, varclass::kStringTableSize, static_cast<std::uint32_t>(s.size() - varclass::kSize));
  put32(s, varclass::kVarCount, static_cast<std::uint32_t>(v.members.size()));
  for (std::uint32_t w : v.members) {
    std::size_t at = s.size();
    s.resize(at + 4);
    put32(s, at, w);
  }
  return s;
}

}  // namespace

// Turns the model into the bytes of a complete file. It does not check the model itself;
// validate_model() reports ids, types and indexes that do not fit together. Sections are built
// first because the number of anchors decides where the first one can go.
std::vector<std::uint8_t> encode_cdef(const CdefFile& f) {
  std::vector<std::pair<std::uint32_t, Buf>> sections;
  for (const RsrcMgrSection& m : f.managers) sections.emplace_back(kRsrcMgr, manager_section(m));
  for (const CmmapSection& m : f.maps) sections.emplace_back(kCmmap, map_section(m));
  ClassWriter cw;
  sections.emplace_back(kClass, cw.write(f.cls));
  for (const VarClassSection& v : f.var_classes) sections.emplace_back(kVarClass, var_class_section(v));

  // Header and anchors get their space first and are filled in by index as the sections are
  // appended. Four sections need 80 + 4 * 16 = 144 bytes, so the first one starts at 144.
  Buf out(hdr::kSize + sections.size() * anchor::kSize, 0);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    while (out.size() % 8) out.push_back(0);
    std::size_t a = hdr::kSize + i * anchor::kSize;
    put32(out, a + anchor::kType, sections[i].first);
    put32(out, a + anchor::kOffset, static_cast<std::uint32_t>(out.size()));
    // This is the length without the padding that may follow: a 28-byte section at 144 ends at
    // 172, and the next one starts at 176.
    put32(out, a + anchor::kLength, static_cast<std::uint32_t>(sections[i].second.size()));
    out.insert(out.end(), sections[i].second.begin(), sections[i].second.end());
  }
  // The integrity word is computed over 32-bit words, so the file must end on a whole one.
  pad4(out);
  // The stored length is 4 less than the file size: a 200-byte file stores 196.
  put32(out, hdr::kLength, static_cast<std::uint32_t>(out.size() - 4));
  put32(out, hdr::kFormatWord, kFormat);
  put32(out, hdr::kSeqno, f.seqno);
  put32(out, hdr::kTimestamp, f.ts_sec);
  put32(out, hdr::kTimestamp + 4, f.ts_usec);
  put32(out, hdr::kDsectCount, static_cast<std::uint32_t>(sections.size()));
  put16(out, hdr::kMaxRmId, f.max_rm_id);
  put16(out, hdr::kMaxClassId, f.max_class_id);
  for (int i = 0; i < hdr::kRecordSizeCount; ++i) put16(out, hdr::kRecordSizes + 2 * i, hdr::kRecordSizeValues[i]);
  // Has to come last, since it covers the length word and everything from offset 8 on; any later
  // change to those bytes would invalidate it.
  put32(out, hdr::kChecksum, integrity_word(out.data(), out.size()));
  return out;
}

namespace {

// Checks that a value has the expected type and that its contents can be encoded. The top value
// has depth 0 and depth 4 is the last one accepted, which also bounds the recursion here.
bool value_ok(const Value& v, std::uint32_t type, int depth) {
  if (v.type != type || depth > 4) return false;
  if (!is_pointer_type(type) || !v.present) return true;
  switch (type) {
    // The text is stored up to a terminating NUL, so one inside it would cut it short for a
    // reader.
    case KZ_CHAR_PTR: return v.bytes.find('\0') == std::string::npos;
    case KZ_RSRC_HANDLE_PTR: return v.bytes.size() == sizeof(kz_resource_handle_t);
    case KZ_BINARY_PTR: case KZ_SBS_PTR: return true;
    case KZ_SD_PTR:
      // Each element carries its own type and is checked against it. A structured-data value may
      // not directly contain another.
      for (const Value& e : v.elements)
        if (e.type < KZ_INT32 || e.type > KZ_RSRC_HANDLE_PTR_ARRAY || e.type == KZ_SD_PTR || !value_ok(e, e.type, depth + 1))
          return false;
      return true;
    default:
      // Array types are expected to be numbered exactly 11 above their element type; renumbering
      // the types would break this step.
      for (const Value& e : v.elements)
        if (!value_ok(e, type - 11, depth + 1)) return false;
      return true;
  }
}

}  // namespace

// Returns a message for the first problem found, or an empty string when these checks find none.
std::string validate_model(const CdefFile& f) {
  const RsrcClass& c = f.cls;
  if (!safe_name(c.name)) return "the class name \"" + c.name + "\" cannot stand in a file name";
  if (f.managers.size() > 8) return "more than 8 managers";
  for (const RsrcMgrSection& m : f.managers)
    if (!safe_name(m.name)) return "the manager name \"" + m.name + "\" cannot stand in a file name";
  // rm_index is a zero-based position in f.managers, so with two managers 0 and 1 pass and 2 is
  // refused.
  for (const CmmapSection& m : f.maps)
    if (m.rm_index >= f.managers.size()) return "a map entry names no manager of the file";
  auto check_p = [&](const std::vector<Pattr>& list, const char* kind) -> std::string {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Ids must run 0, 1, 2 and so on in list order, which also rules out duplicates; ids 0, 1, 3
      // fail at the third entry.
      if (list[i].attr_id != static_cast<std::int32_t>(i)) return std::string(kind) + " " + list[i].name + ": id is not its index";
      if (!value_ok(list[i].dflt, list[i].data_type, 0)) return std::string(kind) + " " + list[i].name + ": default of another type";
    }
    return {};
  };
  auto check_d = [&](const std::vector<Dattr>& list, const char* kind) -> std::string {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Dattr& a = list[i];
      if (a.attr_id != static_cast<std::int32_t>(i)) return std::string(kind) + " " + a.name + ": id is not its index";
      // Depends on kQuantum staying the highest VarType value.
      if (a.var_type > kQuantum) return std::string(kind) + " " + a.name + ": unknown variable type";
      if (!value_ok(a.init, a.data_type, 0) || !value_ok(a.min, a.data_type, 0) || !value_ok(a.max, a.data_type, 0))
        return std::string(kind) + " " + a.name + ": a value of another type";
    }
    return {};
  };
  // All four checks run while this list is being built; the loop then returns the first message in
  // the order written here.
  for (const std::string& e : {check_p(c.pattrs_c, "class attribute"), check_p(c.pattrs, "attribute"),
                               check_d(c.dattrs_c, "class dynamic attribute"), check_d(c.dattrs, "dynamic attribute")})
    if (!e.empty()) return e;
  for (const auto* list : {&c.actions_c, &c.actions})
    for (std::size_t i = 0; i < list->size(); ++i)
      if ((*list)[i].action_id != static_cast<std::int32_t>(i)) return "action " + (*list)[i].name + ": id is not its index";
  // 0xFFFF is let through as no locator; another value must be an index into the resource
  // attributes, not the class attributes.
  if (c.locator != 0xFFFF && c.locator >= c.pattrs.size()) return "the locator names no resource attribute";
  for (const VarClassSection& v : f.var_classes)
    for (std::uint32_t w : v.members) {
      // The flag bit selects the table and the low 15 bits are the index in it: 0x8002 needs at
      // least three class dynamic attributes, while 0x0002 needs three in c.dattrs.
      std::size_t n = (w & varclass::kClassAttrBit) ? c.dattrs_c.size() : c.dattrs.size();
      if ((w & 0x7FFF) >= n) return "variable class " + v.name + " names a missing dynamic attribute";
    }
  return {};
}

}  // namespace kz::cdef
