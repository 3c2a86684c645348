// Error responses: the "absent" values of each command's fixed part, for the
// responses the dispatcher makes (error fillers) and the whole responses command
// processing makes for a class or one target (class-level error builders).
#include <cstring>

#include "proto/tav_client/response_records.h"

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/cmd_functions.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"

namespace {

// The absent mark is all ones rather than zero. The fixed part reaches the fillers zeroed, so a
// filler mainly writes the words whose absent value differs from zero.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

void put32(std::uint8_t* r, std::size_t off, std::uint32_t v) { std::memcpy(r + off, &v, 4); }
// Writes the handle member by member into 20 bytes: two 16-bit fields at 0 and 2, then four words
// at 4, 8, 12 and 16. A handle at 56 therefore ends at 75, which is why the next word of so many
// records is at 76.
void put_handle(std::uint8_t* r, std::size_t off, const kz_resource_handle_t& h) {
  std::memcpy(r + off, &h.header, 2);
  std::memcpy(r + off + 2, &h.location, 2);
  put32(r, off + 4, h.id1);
  put32(r, off + 8, h.id2);
  put32(r, off + 12, h.id3);
  put32(r, off + 16, h.id4);
}
// The invalid handle of responses: 20 zero bytes.
void invalid_handle(std::uint8_t* r, std::size_t off) { std::memset(r + off, 0, 20); }

// Base sizes handed to mcprsp_d_common must be multiples of 8. For example 105 becomes 112, and
// 112 stays 112.
std::uint32_t round8(std::size_t n) { return static_cast<std::uint32_t>((n + 7) & ~std::size_t{7}); }

}  // namespace

// ---- error fillers: the fixed part has been zeroed

TAVD_FILLER(mcpge_enumerate) {
  (void)c;
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
}
// Even a refused registration carries the client's registration id back, in the same word of the
// common part that mcpgce_qevent uses.
TAVD_FILLER(mcpge_register) { put32(rsp, tavp::kOffRspReserved, c.u32(tavp::kOffCmdRegId)); }
TAVD_FILLER(mcpge_query_attrs) {
  (void)c;
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
  put32(rsp, 88, kNone);
  // Already zero in a fresh record; written out to show that the absent value of this word is
  // zero, unlike its neighbour at 88.
  put32(rsp, 96, 0);
}
TAVD_FILLER(mcpge_qdef_class) {
  (void)c;
  for (std::size_t o : {60, 68, 72, 76, 116}) put32(rsp, o, kNone);
}
TAVD_FILLER(mcpge_qdef_pattr) {
  (void)c;
  for (std::size_t o : {60, 64, 68, 72, 88}) put32(rsp, o, kNone);
  put32(rsp, 84, 0);
}
TAVD_FILLER(mcpge_qdef_dattr) {
  (void)c;
  for (std::size_t o : {60, 64, 68, 72, 92}) put32(rsp, o, kNone);
  put32(rsp, 84, 0);
  // Five consecutive words, 128 to 144, are marked absent.
  for (std::size_t o = 128; o < 148; o += 4) put32(rsp, o, kNone);
}
TAVD_FILLER(mcpge_qdef_sd) {
  for (std::size_t o : {60, 76, 80, 84}) put32(rsp, o, kNone);
  // The use word is echoed from the command, so the client gets back what it asked for. Here it is
  // at 64, while the record of mcpge_qdef_vv has it at 60.
  put32(rsp, 64, c.u32(tavp::kOffCmdQdefUse));
}
TAVD_FILLER(mcpge_qdef_vv) {
  put32(rsp, 60, c.u32(tavp::kOffCmdQdefUse));
  put32(rsp, 68, kNone);
  put32(rsp, 96, kNone);
}
TAVD_FILLER(mcpge_qdef_action) {
  (void)c;
  // The class field is 16 bits wide, so just two bytes are copied and bytes 58 and 59 stay zero.
  // The value is the one new_block gives a block before its formatter sets a class.
  std::uint16_t none = 0x1FFF;
  std::memcpy(rsp + 56, &none, 2);
  for (std::size_t o : {68, 72, 76, 80, 88}) put32(rsp, o, kNone);
}
// Online, offline and reset name one resource in the command itself, so the handle is taken from
// there and the client can tell which target failed, even though validation left no data.
TAVD_FILLER(mcpge_online) { put_handle(rsp, 56, c.handle(tavp::kOffCmdRsrcHndl)); }
TAVD_FILLER(mcpge_offline) { put_handle(rsp, 56, c.handle(tavp::kOffCmdRsrcHndl)); }
TAVD_FILLER(mcpge_reset) { put_handle(rsp, 56, c.handle(tavp::kOffCmdRsrcHndl)); }
TAVD_FILLER(mcpge_define_rsrc) {
  (void)c;
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
}
TAVD_FILLER(mcpge_refresh_cfg) {
  (void)c;
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
}
TAVD_FILLER(mcpge_set_attrs) {
  (void)c;
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
  put32(rsp, 108, kNone);
}
TAVD_FILLER(mcpge_undefine_rsrc) {
  (void)c;
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
  // This record has two handles, at 56 and at 80, and neither is known when validation fails.
  // mcpgce_undefine_rsrc fills the same two places with the class and the resource.
  invalid_handle(rsp, 80);
}
TAVD_FILLER(mcpge_invoke_action) {
  invalid_handle(rsp, 56);
  put32(rsp, 76, kNone);
  std::uint32_t code = c.code();
  // Word 80 is marked absent for these three command codes; for the others it keeps the zero of
  // the cleared record.
  if (code == 0x33 || code == 0x34 || code == 0x3d) put32(rsp, 80, kNone);
}
// These commands cannot fail validation and cannot stand in ordered groups.
TAVD_FILLER(mcpge_qevent) { log_assert(TAVD_HERE, static_cast<long>(c.code()), 0, "mcpge_qevent"), (void)rsp; }
TAVD_FILLER(mcpge_unreg) { log_assert(TAVD_HERE, static_cast<long>(c.code()), 0, "mcpge_unreg"), (void)rsp; }
TAVD_FILLER(mcpge_val_rsrc_handles) { log_assert(TAVD_HERE, static_cast<long>(c.code()), 0, "mcpge_val_rsrc_handles"), (void)rsp; }

// ---- class-level error builders

namespace {

// What build returns: the record, null when the block has lost its session, and the class, null
// when the block's class is not defined. Callers test the two separately, since either can be
// missing without the other.
struct built {
  std::uint8_t* rec = nullptr;
  const rsrc_class_ctrl* cls = nullptr;
};

// The record of a class-level error: `fixed` bytes plus, with a name, the class name.
built build(cmd_trkng_blk* ctb, int index, int responses, std::uint32_t code_word, std::uint32_t fixed, bool with_name,
            std::uint32_t error, const std::vector<std::uint8_t>& ced) {
  // With a name the record grows by the string, its terminator and padding. With fixed 104, a name
  // of 7 characters needs 112 bytes and one of 8 needs 113, rounded to 120. An unknown class gives
  // an empty name, so the offset in word 76 still points at a terminated string.
  built b;
  b.cls = cdbi_class(ctb->ctb_class);
  std::string name = b.cls ? b.cls->def.name : "";
  std::uint32_t base = with_name ? round8(fixed + name.size() + 1) : fixed;
  b.rec = mcprsp_d_common(ctb, index, responses, base, error, ced, code_word);
  if (b.rec && with_name) {
    // Word 76 holds the offset of the name, which starts right after the fixed part. The fillers
    // that mark this word absent do so because their records carry no name.
    put32(b.rec, 76, fixed);
    std::memcpy(b.rec + fixed, name.c_str(), name.size() + 1);
  }
  return b;
}

// Gives the full code word with its flag bits, for builders that serve several command codes. A
// slot code outside the table is returned as it is, so the table is never indexed past its end.
std::uint32_t row_word(const cmd_trkng_blk* ctb, int index) {
  std::uint16_t code = ctb->ctb_slots[index].slot_cmd_code;
  return code < kCommandRows ? cmd_vgf_funcs[code].code_word : code;
}

// Order of choice: the handle the caller names, then the class handle when the block addresses a
// class that is defined, and the invalid handle otherwise.
void target_handle(std::uint8_t* r, const cmd_trkng_blk* ctb, const rsrc_class_ctrl* cls, const kz_resource_handle_t* h) {
  if (h) put_handle(r, 56, *h);
  else if ((ctb->ctb_flags & CTB_CLASS) && cls) put_handle(r, 56, cls->class_handle);
  else invalid_handle(r, 56);
}

// For commands that address a class as a whole: a handle may be passed, but it has to be byte for
// byte the class handle. Without a class the field stays zero, which is the invalid handle.
void class_handle_only(const rsrc_class_ctrl* cls, const kz_resource_handle_t* h, std::uint8_t* r) {
  TAVD_ASSERT(!h || (cls && std::memcmp(h, &cls->class_handle, sizeof *h) == 0), 0, 0, "a class-level error names a resource");
  if (cls) put_handle(r, 56, cls->class_handle);
}

}  // namespace

TAVD_CLASS_ERROR(mcpgce_enumerate) {
  (void)last;
  built b = build(ctb, index, responses, 9, 104, true, error, ced);
  if (b.rec) class_handle_only(b.cls, handle, b.rec);
  return b.rec;
}

TAVD_CLASS_ERROR(mcpgce_query_attrs) {
  (void)last;
  // The code word comes from the slot, because this builder answers more than one query command;
  // mcpgce_enumerate can use a constant.
  built b = build(ctb, index, responses, row_word(ctb, index), 112, true, error, ced);
  if (!b.rec) return nullptr;
  target_handle(b.rec, ctb, b.cls, handle);
  put32(b.rec, 88, kNone);
  return b.rec;
}

TAVD_CLASS_ERROR(mcpgce_define_rsrc) {
  (void)last;
  built b = build(ctb, index, responses, 0x1a, 104, true, error, ced);
  if (b.rec) class_handle_only(b.cls, handle, b.rec);
  return b.rec;
}

TAVD_CLASS_ERROR(mcpgce_undefine_rsrc) {
  (void)last;
  built b = build(ctb, index, responses, 0x1b, 104, true, error, ced);
  if (!b.rec) return nullptr;
  // The class goes to 56 and the resource to 80. A missing class leaves 56 as zeroed.
  if (b.cls) put_handle(b.rec, 56, b.cls->class_handle);
  if (handle) put_handle(b.rec, 80, *handle);
  else invalid_handle(b.rec, 80);
  return b.rec;
}

TAVD_CLASS_ERROR(mcpgce_refresh_cfg) {
  (void)last;
  // The fixed part is just 80 bytes here, so the class name follows directly after its own offset
  // word at 76.
  built b = build(ctb, index, responses, 0x1c, 80, true, error, ced);
  if (b.rec) class_handle_only(b.cls, handle, b.rec);
  return b.rec;
}

TAVD_CLASS_ERROR(mcpgce_set_attrs) {
  (void)last;
  built b = build(ctb, index, responses, row_word(ctb, index), 112, true, error, ced);
  if (!b.rec) return nullptr;
  target_handle(b.rec, ctb, b.cls, handle);
  // Word 108 is the last one before the name, which starts at 112.
  put32(b.rec, 108, kNone);
  return b.rec;
}

TAVD_CLASS_ERROR(mcpgce_invoke_action) {
  (void)last;
  built b = build(ctb, index, responses, row_word(ctb, index), 96, true, error, ced);
  if (!b.rec) return nullptr;
  target_handle(b.rec, ctb, b.cls, handle);
  // The absent value of this word depends on the version of the block: zero for 0x10, all ones for
  // the later ones.
  put32(b.rec, 80, ctb->ctb_version == 0x10 ? 0 : kNone);
  return b.rec;
}

namespace {
std::uint8_t* handle_error(cmd_trkng_blk* ctb, int index, int responses, std::uint32_t word, const kz_resource_handle_t* handle,
                           std::uint32_t error, const std::vector<std::uint8_t>& ced) {
  // A caller that answers a whole block (a command refused, or its node lost)
  // names no resource: the command's own is the one it was for. Where even that
  // is not known (a block of mixed commands) the answer still goes, naming the
  // invalid handle: a peer's refusal or loss must not end the daemon.
  if (!handle) handle = ctb_slot_handle(ctb, index);
  // Traced but not fatal: the record is still built below, so the client does not wait for an
  // answer that never comes.
  if (!handle)
    tavd_trace(TRC_MCP, 0, 0, "mcp: block %u command %d: an error of a handle command without its handle\n",
               ctb->ctb_index, index);
  // No name is asked for, so the base is exactly 80 bytes, and the class that build looks up is
  // not used.
  built b = build(ctb, index, responses, word, 80, false, error, ced);
  if (b.rec && handle) put_handle(b.rec, 56, *handle);
  else if (b.rec) invalid_handle(b.rec, 56);
  return b.rec;
}
}  // namespace

// These three differ just in the code word. Its top bit is the one dispatch tests for commands
// that may stand in an ordered group, so 0x80000035 is command 0x35 with that bit.
TAVD_CLASS_ERROR(mcpgce_online) { return (void)last, handle_error(ctb, index, responses, 0x80000035, handle, error, ced); }
TAVD_CLASS_ERROR(mcpgce_offline) { return (void)last, handle_error(ctb, index, responses, 0x80000036, handle, error, ced); }
TAVD_CLASS_ERROR(mcpgce_reset) { return (void)last, handle_error(ctb, index, responses, 0x80000028, handle, error, ced); }

TAVD_CLASS_ERROR(mcpgce_val_rsrc_handles) {
  (void)last;
  built b = build(ctb, index, responses, 0x19, 80, false, error, ced);
  if (!b.rec) return nullptr;
  // Without a handle the zeroed field already reads as the invalid handle.
  if (handle) put_handle(b.rec, 56, *handle);
  return b.rec;
}

// Hook that passes the loss of a node to the registration; null until one is set. A negative
// result means the event was not taken and the query gets the error. Zero or more means the query
// is answered without error, and a positive result also sets word 56 of that answer.
int (*qevent_node_left_event)(cmd_trkng_blk* ctb, std::uint32_t reg_id, const kz_resource_handle_t* handle,
                              std::uint32_t error, const std::vector<std::uint8_t>& ced) = nullptr;

TAVD_CLASS_ERROR(mcpgce_qevent) {
  (void)last;
  // The registration id is read back from the record that mcpfmt_qevent made: slot 0 is kept for a
  // header, so the record is in slot 1 with the id at offset 12. That takes two used slots and at
  // least 16 bytes; otherwise the id stays 0.
  std::uint32_t reg_id = 0;
  if (const xmit_cb* x = ctb->ctb_xcb; x && x->used >= 2 && x->slots[1].length >= 16)
    std::memcpy(&reg_id, x->slots[1].addr + 12, 4);
  // The node that holds the registration left the cluster: the registration
  // hears it as an error event, and the query is answered without error.
  int sent = -1;
  // The hook runs before the answer is built, because its result decides which error the answer
  // carries.
  if (error == 0x40007 && qevent_node_left_event) sent = qevent_node_left_event(ctb, reg_id, handle, error, ced);
  built b = sent >= 0 ? build(ctb, index, responses, 0x02000032, 64, false, 0, {})
                      : build(ctb, index, responses, 0x02000032, 64, false, error, ced);
  if (!b.rec) return nullptr;
  put32(b.rec, tavp::kOffRspReserved, reg_id);
  put32(b.rec, 56, sent > 0 ? 1 : 0);
  put32(b.rec, 60, 0);
  return b.rec;
}
