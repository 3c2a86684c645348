/*
 * Describes the commands as rows of data and answers three questions from them: under which code a
 * peer's message is handled, whether a record is structurally sound, and which permission a slot's
 * command needs. The row index is the command code, so a row must stay at its own position.
 * cmd_record_fits works on the raw record and passes it to cmd_texts_fit once the arrays are known
 * to lie inside it. cmd_required_perms works later, on a tracking block that a formatter has
 * already filled.
 */
#include "tavd/commands/cmd_table.h"

#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/cmd_functions.h"
#include "tavd/commands/cmd_texts.h"

namespace {

// V10_14 = 0x1F sets bits 0 to 4, so versions 0x10 to 0x14; V11_13 = 0x0E sets bits 1 to 3. V14
// has the value 0x10 because it is bit 4; the mask for version 0x10 is V10.
constexpr std::uint32_t V10_14 = 0x1F, V10_13 = 0x0F, V10 = 0x01, V11_14 = 0x1E, V11_13 = 0x0E, V14 = 0x10;

// Undoes the peer_code of row 0x38, which travels as 5: a 5 arriving at version 0x14 becomes 0x38
// again, while at 0x13 it stays 5. The next four lists pair likewise with rows 0x3a to 0x3d, so a
// list and its row's peer_code have to change together.
const peer_code_entry kRcvRegClass[] = {{0x14, 0, 0x38}, {0, 0, 0}};
const peer_code_entry kRcvQueryP[] = {{0x14, 0, 0x3a}, {0, 0, 0}};
const peer_code_entry kRcvQueryD[] = {{0x14, 0, 0x3b}, {0, 0, 0}};
const peer_code_entry kRcvSetClass[] = {{0x14, 0, 0x3c}, {0, 0, 0}};
const peer_code_entry kRcvActionClass[] = {{0x14, 0, 0x3d}, {0, 0, 0}};
// Used by row 0x31 alone, and as a response list: 0x31 arriving at version 0x14 becomes 0x39.
const peer_code_entry kRcvEventClass[] = {{0x14, 0, 0x39}, {0, 0, 0}};

// A row the dispatcher never accepts: code word and response size only.
constexpr cmd_vgf_row none(std::uint32_t word, std::uint32_t size, std::uint32_t acl = 0,
                           const peer_code_entry* rcv_rsp = nullptr) {
  // The row still fills its index, so that later codes keep their places. Its function pointers
  // are null and its version mask is 0, so code that goes through the table must test for that
  // before calling.
  return {word, size, nullptr, nullptr, nullptr, nullptr, nullptr, acl, 0, nullptr, rcv_rsp, 0, 0};
}

}  // namespace

// clang-format off
const cmd_vgf_row cmd_vgf_funcs[kCommandRows] = {
  /* 0x00 */ none(0xFFFFFFFF, 0),
  /* 0x01 */ none(0x00000001, 64),
  /* 0x02 */ none(0x00000002, 64),
  /* 0x03 */ {0x48000003, 56, mcpval_register, mcpfvd_register, mcpge_register, nullptr, mcpfmt_register, 0x4, V10_14, nullptr, nullptr, 0, 68},
  /* 0x04 */ {0x40000004, 56, mcpval_register, mcpfvd_register, mcpge_register, nullptr, mcpfmt_register, 0x4, V10_14, nullptr, nullptr, 0, 68},
  /* 0x05 */ {0x44000005, 56, mcpval_register, mcpfvd_register, mcpge_register, nullptr, mcpfmt_register, 0x4, V10_13, kRcvRegClass, nullptr, 0, 68},
  /* 0x06 */ none(0x20000006, 128),
  /* 0x07 */ none(0x20000007, 128),
  /* 0x08 */ {0x10000008, 56, mcpval_unreg, mcpfvd_unreg, mcpge_unreg, nullptr, mcpfmt_unreg, 0x4, V10_14, nullptr, nullptr, 0, 32},
  /* 0x09 */ {0x00000009, 104, mcpval_enumerate, mcpfvd_enumerate, mcpge_enumerate, mcpgce_enumerate, mcpfmt_enumerate, 0x2, V10_14, nullptr, nullptr, 0, 40},
  /* 0x0a */ {0x8800000a, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_p_attrs, 0x1, V10_14, nullptr, nullptr, 0, 60},
  /* 0x0b */ {0x0800000b, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_d_attrs, 0x1, V10_14, nullptr, nullptr, 0, 60},
  /* 0x0c */ {0x8000000c, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_p_attrs, 0x1, V10_14, nullptr, nullptr, 0, 60},
  /* 0x0d */ {0x0000000d, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_d_attrs, 0x1, V10_14, nullptr, nullptr, 0, 60},
  /* 0x0e */ {0x0400000e, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_p_attrs, 0x1, V10_13, kRcvQueryP, kRcvQueryP, 0, 60},
  /* 0x0f */ {0x0400000f, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_d_attrs, 0x1, V10_13, kRcvQueryD, kRcvQueryD, 0, 60},
  /* 0x10 */ {0x00000010, 128, mcpval_qdef_class, mcpfvd_qdef, mcpge_qdef_class, nullptr, mcpfmt_qdef_class, kAclQdef, V10_14, nullptr, nullptr, 0, 52},
  /* 0x11 */ {0x00000011, 104, mcpval_qdef_pattr, mcpfvd_qdef, mcpge_qdef_pattr, nullptr, mcpfmt_qdef_attr, kAclQdef, V10_14, nullptr, nullptr, 0, 52},
  /* 0x12 */ {0x00000012, 152, mcpval_qdef_dattr, mcpfvd_qdef, mcpge_qdef_dattr, nullptr, mcpfmt_qdef_attr, kAclQdef, V10_14, nullptr, nullptr, 0, 52},
  /* 0x13 */ none(0x00000013, 104, kAclQdef),
  /* 0x14 */ {0x00000014, 96, mcpval_qdef_sd, mcpfvd_qdef, mcpge_qdef_sd, nullptr, mcpfmt_qdef_sd, kAclQdef, V10_14, nullptr, nullptr, 0, 52},
  /* 0x15 */ {0x00000015, 112, mcpval_qdef_vv, mcpfvd_qdef, mcpge_qdef_vv, nullptr, mcpfmt_qdef_vv, kAclQdef, V10_14, nullptr, nullptr, 0, 52},
  /* 0x16 */ {0x00000016, 104, mcpval_qdef_action, mcpfvd_qdef, mcpge_qdef_action, nullptr, mcpfmt_qdef_action, kAclQdef, V10_14, nullptr, nullptr, 0, 52},
  /* 0x17 */ none(0x00000017, 96, kAclQdef),
  /* 0x18 */ none(0x00000018, 64, kAclQdef),
  /* 0x19 */ {0x00000019, 80, mcpval_val_rsrc_handles, mcpfvd_val_rsrc_handles, mcpge_val_rsrc_handles, mcpgce_val_rsrc_handles, mcpfmt_val_rsrc_handles, 0x8, V10_14, nullptr, nullptr, 0, 36},
  /* 0x1a */ {0x0000001a, 104, mcpval_define_rsrc, mcpfvd_define_rsrc, mcpge_define_rsrc, mcpgce_define_rsrc, mcpfmt_define_rsrc, 0x10, V10_14, nullptr, nullptr, 0, 48},
  /* 0x1b */ {0x0000001b, 104, mcpval_undefine_rsrc, mcpfvd_undefine_rsrc, mcpge_undefine_rsrc, mcpgce_undefine_rsrc, mcpfmt_undefine_rsrc, 0x10, V10_14, nullptr, nullptr, 0, 64},
  /* 0x1c */ {0x0000001c, 80, mcpval_refresh_cfg, mcpfvd_refresh_cfg, mcpge_refresh_cfg, mcpgce_refresh_cfg, mcpfmt_refresh_cfg, 0x20, V10_14, nullptr, nullptr, 0, 36},
  /* 0x1d */ none(0x0000001d, 88),
  /* 0x1e */ {0x8800001e, 112, mcpval_set_attrs, mcpfvd_set_attrs, mcpge_set_attrs, mcpgce_set_attrs, mcpfmt_set_attrs, 0x40, V10_14, nullptr, nullptr, 0, 56},
  /* 0x1f */ {0x8000001f, 112, mcpval_set_attrs, mcpfvd_set_attrs, mcpge_set_attrs, mcpgce_set_attrs, mcpfmt_set_attrs, 0x40, V10_14, nullptr, nullptr, 0, 56},
  /* 0x20 */ {0x04000020, 112, mcpval_set_attrs, mcpfvd_set_attrs, mcpge_set_attrs, mcpgce_set_attrs, mcpfmt_set_attrs, 0x40, V10_13, kRcvSetClass, kRcvSetClass, 0, 56},
  /* 0x21 */ {0x80000021, 96, mcpval_invoke_action_0, mcpfvd_invoke_action, mcpge_invoke_action, mcpgce_invoke_action, mcpfmt_invoke_action, kAclAction, V10, nullptr, nullptr, 0, 64},
  /* 0x22 */ {0x04000022, 96, mcpval_invoke_action_0, mcpfvd_invoke_action, mcpge_invoke_action, mcpgce_invoke_action, mcpfmt_invoke_action, kAclAction, V10, nullptr, nullptr, 0, 64},
  /* 0x23 */ none(0x80000023, 88),
  /* 0x24 */ none(0x80000024, 80),
  /* 0x25 */ none(0x80000025, 80),
  /* 0x26 */ {0x80000026, 80, mcpval_online_0, mcpfvd_online, mcpge_online, mcpgce_online, mcpfmt_online, 0x80, V10, nullptr, nullptr, 0, 56},
  /* 0x27 */ {0x80000027, 80, mcpval_offline, mcpfvd_offline, mcpge_offline, mcpgce_offline, mcpfmt_offline, 0x80, V10, nullptr, nullptr, 0, 64},
  /* 0x28 */ {0x80000028, 80, mcpval_reset, mcpfvd_reset, mcpge_reset, mcpgce_reset, mcpfmt_reset, 0x80, V10_14, nullptr, nullptr, 0, 64},
  /* 0x29 */ none(0x80000029, 80),
  /* 0x2a */ none(0x8000002a, 112),
  /* 0x2b */ none(0x8000002b, 80),
  /* 0x2c */ none(0x0000002c, 64),
  /* 0x2d */ none(0x0000002d, 64),
  /* 0x2e */ none(0x0000002e, 64),
  /* 0x2f */ none(0x0000002f, 64),
  /* 0x30 */ none(0x20000030, 128),
  /* 0x31 */ none(0x20000031, 128, 0, kRcvEventClass),
  /* 0x32 */ {0x02000032, 64, mcpval_qevent, mcpfvd_qevent, mcpge_qevent, mcpgce_qevent, mcpfmt_qevent, 0x1, V11_14, nullptr, nullptr, 0, 32},
  /* 0x33 */ {0x80000033, 96, mcpval_invoke_action, mcpfvd_invoke_action, mcpge_invoke_action, mcpgce_invoke_action, mcpfmt_invoke_action, kAclAction, V11_14, nullptr, nullptr, 0, 64},
  /* 0x34 */ {0x04000034, 96, mcpval_invoke_action, mcpfvd_invoke_action, mcpge_invoke_action, mcpgce_invoke_action, mcpfmt_invoke_action, kAclAction, V11_13, kRcvActionClass, kRcvActionClass, 0, 68},
  /* 0x35 */ {0x80000035, 80, mcpval_online, mcpfvd_online, mcpge_online, mcpgce_online, mcpfmt_online, 0x80, V11_14, nullptr, nullptr, 0, 68},
  /* 0x36 */ {0x80000036, 80, mcpval_offline, mcpfvd_offline, mcpge_offline, mcpgce_offline, mcpfmt_offline, 0x80, V11_14, nullptr, nullptr, 0, 64},
  /* 0x37 */ none(0x01000037, 64),
  /* 0x38 */ {0x44000038, 56, mcpval_register, mcpfvd_register, mcpge_register, nullptr, mcpfmt_register, 0x4, V14, nullptr, nullptr, 5, 68},
  /* 0x39 */ none(0x20000039, 128),
  /* 0x3a */ {0x0400003a, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_p_attrs, 0x1, V14, nullptr, nullptr, 0xe, 60},
  /* 0x3b */ {0x0400003b, 112, mcpval_query_attrs, mcpfvd_query_attrs, mcpge_query_attrs, mcpgce_query_attrs, mcpfmt_query_d_attrs, 0x1, V14, nullptr, nullptr, 0xf, 60},
  /* 0x3c */ {0x0400003c, 112, mcpval_set_attrs, mcpfvd_set_attrs, mcpge_set_attrs, mcpgce_set_attrs, mcpfmt_set_attrs, 0x40, V14, nullptr, nullptr, 0x20, 56},
  /* 0x3d */ {0x0400003d, 96, mcpval_invoke_action, mcpfvd_invoke_action, mcpge_invoke_action, mcpgce_invoke_action, mcpfmt_invoke_action, kAclAction, V14, nullptr, nullptr, 0x34, 68},
};
// clang-format on

std::uint32_t translate_peer_code(const peer_code_entry* list, unsigned version, std::uint32_t code) {
  if (!list) return code;
  // The first match wins, which is why entries run from the highest version down: in ascending
  // order a low entry would hide the newer ones. The scan ends at the entry whose version and code
  // are both 0; a list without it would be read past its end. An entry with a version but code 0
  // is a real match that keeps the received code.
  for (; list->version || list->code; ++list)
    if (list->version <= version) return list->code ? list->code : code;
  return code;
}

bool cmd_record_fits(const cmd_view& c) {
  std::uint32_t code = c.code();
  if (code >= kCommandRows) return false;
  const cmd_vgf_row& row = cmd_vgf_funcs[code];
  // Reads outside the record give 0, so without this test a cut-off record would seem to announce
  // empty arrays. Code 3 needs 68 bytes, so a record of 64 fails here. Rows made by none() have
  // min_size 0 and get through.
  if (c.len < row.min_size) return false;
  // Counted arrays the record announces.
  auto array_fits = [&](std::size_t count_off, std::size_t array_off, std::size_t elem) {
    // The count is widened to 64 bits before it is multiplied: 0x40000000 entries of 4 bytes make
    // 0x100000000, which would wrap to 0 in 32 bits and seem to fit.
    std::uint64_t n = c.u32(count_off);
    return c.has(array_off, n * elem);
  };
  // Each case groups codes whose records share a layout, and cmd_texts_fit repeats the grouping
  // for arrays that lead to texts. A new code with a counted array needs a case here, as the
  // default lets it through unmeasured.
  switch (code) {
    case 3: case 4: case 5: case 0x38: if (!array_fits(tavp::kOffCmdRegAttrCount, tavp::kOffCmdRegAttrOffs, 4)) return false; break;
    case 0xa: case 0xb: case 0xc: case 0xd: case 0xe: case 0xf: case 0x3a: case 0x3b:
      if (!array_fits(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, 4)) return false;
      break;
    case 0x10: case 0x11: case 0x12: case 0x14: case 0x15: case 0x16:
      if (!array_fits(tavp::kOffCmdQdefNameCount, tavp::kOffCmdQdefNameOffs, 4)) return false;
      break;
    case 0x19: if (!array_fits(tavp::kOffCmdHndlCount, tavp::kOffCmdHndls, tavp::kRsrcHandleSize)) return false; break;
    case 0x1a: if (!array_fits(tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, tavp::kAttrValueSize)) return false; break;
    case 0x1e: case 0x1f: case 0x20: case 0x3c:
      if (!array_fits(tavp::kOffCmdSetAttrCount, tavp::kOffCmdSetAttrVals, tavp::kAttrValueSize)) return false;
      break;
    case 0x34: case 0x3d: case 0x35: if (!array_fits(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, 4)) return false; break;
    default: break;
  }
  // A data area, when the command names one, lies inside the record.
  std::uint32_t off = c.u32(tavp::kOffCmdDataOff);
  // The area may end exactly where the record does: in a 100-byte record, offset 80 with length 20
  // fits and length 21 does not.
  if (off != tavp::kAbsent && !c.has(off, c.u32(tavp::kOffCmdDataLen))) return false;
  // A peer-domain name list the command announces lies inside the record.
  if ((code == 0x38 || (code >= 0x3a && code <= 0x3d)) && (c.u32(tavp::kOffCmdFlags) & tavp::kCmdFlagPeerDomains)) {
    std::uint32_t pd = c.u32(tavp::kOffCmdPdListOff);
    // The flag promises a list, so an absent one is refused. The list's head is checked before the
    // count is read, because a count outside the record would read as 0 and pass for an empty
    // list.
    if (pd == tavp::kAbsent || !c.has(pd, tavp::kOffPdListNames)) return false;
    std::uint64_t n = c.u32(pd + tavp::kOffPdListCount);
    if (!c.has(pd + tavp::kOffPdListNames, n * 4)) return false;
  }
  // Comes last because the text meter quietly stops at the record's end and relies on the arrays
  // having been checked above.
  return cmd_texts_fit(c);
}

// `slot` is not range-checked, so it must be the index of a filled slot. The result can also be
// the marker kAclQdef, which the caller has to tell apart from a permission mask.
std::uint32_t cmd_required_perms(const cmd_trkng_blk* ctb, int slot) {
  std::uint32_t code = ctb->ctb_slots[slot].slot_cmd_code;
  if (code >= kCommandRows) return 0;
  const cmd_vgf_row& row = cmd_vgf_funcs[code];
  if (row.acl != kAclAction) return row.acl;
  // An action: the permissions its definition asks for (the formatter keeps the
  // action id in the slot's word).
  const rsrc_class_ctrl* c = cdbi_class(ctb->ctb_class);
  if (!c) return 0;
  bool klass = row.code_word & tavp::kCmdTargetClass;
  // The two lists are indexed separately, so one id can mean a different action in each; the
  // class-target bit of the table row, not of the record, picks the list.
  const auto& list = klass ? c->def.actions_c : c->def.actions;
  std::uint32_t id = ctb->ctb_slots[slot].slot_word;
  // The id is the index itself: with 3 actions, id 2 gives the last one's permissions and id 3
  // gives 0.
  return id < list.size() ? list[id].perms : 0;
}
