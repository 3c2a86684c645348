#include "tavd/commands/dispatch.h"

#include <cstring>
#include <memory>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/rm_client_identity.h"
#include "tavd/commands/validate_common.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/log/log.h"
#include "tavd/response/response.h"

namespace {

constexpr std::uint32_t kOrderedOk = 0x80000000u;  // code word bit: may stand in an ordered group
constexpr std::uint32_t kRegisters = 0x40000000u;  // code word bit: the block is an event registration

constexpr std::uint32_t kErrOtherFailed = tavp::kErrOrderedOtherBad;
constexpr std::uint32_t kErrNotValidated = tavp::kErrOrderedNotValidated;
constexpr std::uint32_t kErrBadHandle = 0x3002C;  // a later command of an ordered group names another class
constexpr int kMsgOtherFailed = 50, kMsgNotValidated = 103, kMsgBadHandle = 93;

std::uint32_t word(const std::uint8_t* g, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, g + off, 4);
  return v;
}

// One command of the group being dispatched.
struct work {
  cmd_view cmd{};
  const cmd_vgf_row* row = nullptr;
  void* data = nullptr;
  ced_t ced;
  std::uint32_t error = 0;
  val_out out;
};

void release_all(std::vector<work>& w) {
  for (work& c : w)
    if (c.data && c.row && c.row->rel) {
      c.row->rel(c.data);
      c.data = nullptr;
    }
}

// The record of one command in the session's open group: common part, error and
// detail, flag bits; the fixed part beyond the common one is zero.
std::uint8_t* session_record(log_conn_cb* s, unsigned version, std::uint32_t base_size, std::uint32_t code_word,
                             std::uint32_t id, std::uint32_t error, const ced_t& ced, std::uint32_t responses,
                             const std::string& ffdc = {}) {
  std::uint32_t length = mcp_rsp_common_size(base_size, ced, ffdc);
  std::uint8_t* r = mcp_get_next_rsp_buf(s, length, responses, tavp::arch_of_order(kHostOrder));
  mcp_fill_rsp_common(r, length, code_word, id, version, error, base_size, ced, ffdc);
  return r;
}

void set_final(std::uint8_t* r) {
  std::uint32_t f;
  std::memcpy(&f, r + tavp::kOffRspFlags, 4);
  f |= tavp::kRspLast;
  std::memcpy(r + tavp::kOffRspFlags, &f, 4);
}

cmd_trkng_blk* new_block(log_conn_cb* s, int commands, const work& first) {
  cmd_trkng_blk* ctb = alloc_ctb(commands, s->lccb_locale_info, s->lccb_locale_info_len, s->lccb_identity,
                                 s->lccb_identity_len, s->lccb_flags & LCCB_SCOPE_BITS);
  ctb->ctb_session = s;
  ctb->ctb_class = 0x1FFF;
  ctb->ctb_flags |= CTB_FROM_CLIENT | first.out.routing;
  ctb->ctb_origin = -1;
  ctb->ctb_version = static_cast<std::uint8_t>(s->lccb_version ? s->lccb_version : 0x10);
  ctb->ctb_slots[0].slot_cmd_code = static_cast<std::uint16_t>(first.cmd.code());
  ctb_list_append(ctb_session_list(ctb), ctb);
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = ctb;
  ++ctb->ctb_routing_pending;
  routing_queue_append(e);
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  return ctb;
}

void format_into(cmd_trkng_blk* ctb, work& c, int slot, int commands) {
  c.row->fmt(c.cmd, c.data, ctb, commands);
  ctb->ctb_slots[slot].slot_cmd_code = static_cast<std::uint16_t>(c.cmd.code());
  ctb->ctb_slots[slot].slot_cmd_id = c.cmd.id();
  if (c.row->rel) c.row->rel(c.data);
  c.data = nullptr;
}

}  // namespace

int mcp_process_client_cmds(log_conn_cb* s, std::uint8_t* g, std::size_t length) {
  std::unique_ptr<std::uint8_t, void (*)(void*)> owned(g, tavd_free);
  std::uint16_t gflags;
  std::memcpy(&gflags, g + tavp::kOffGroupFlags, 2);
  bool ordered = gflags & tavp::kGroupOrdered;
  std::uint32_t count = word(g, tavp::kOffCount);
  unsigned version = s->lccb_version ? s->lccb_version : 0x10;
  std::uint32_t version_bit = 1u << (version - 0x10);
  // The session layer checked the framing: offsets ascending, records contiguous and
  // inside the group, each at least its common part.
  std::vector<work> w(count);
  std::uint32_t failed = 0;
  bool group_failed = false;
  ced_t not_validated;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t off = word(g, tavp::kOffOffsets + 4 * i);
    std::uint32_t end = i + 1 < count ? word(g, tavp::kOffOffsets + 4 * (i + 1)) : static_cast<std::uint32_t>(length);
    work& c = w[i];
    std::uint32_t rlen = word(g, off);
    if (rlen > end - off) rlen = end - off;
    c.cmd = cmd_view{g + off, rlen};
    std::uint32_t code = c.cmd.code();
    const char* why = nullptr;
    if (code >= kCommandRows || !cmd_vgf_funcs[code].val) why = "unknown command code";
    else if (c.cmd.code_word() != cmd_vgf_funcs[code].code_word) why = "code word with other flag bits";
    else if (!(cmd_vgf_funcs[code].versions & version_bit)) why = "command not allowed at the session's version";
    else if (ordered && !(c.cmd.code_word() & kOrderedOk)) why = "command not allowed in an ordered group";
    // A client's record whose fields, arrays or data area run past its end
    // would have the validators read beyond it.
    else if (!cmd_record_fits(c.cmd)) why = "record shorter than its fields";
    if (why) {
      tavd_trace(TRC_MCP, 0, 0, "mcp: session %u: command %u of the group (code word 0x%08x): %s; closing\n",
                 s->lccb_index, i, c.cmd.code_word(), why);
      release_all(w);
      return -1;
    }
    c.row = &cmd_vgf_funcs[code];
    if (group_failed) {
      if (not_validated.empty()) not_validated = make_ced(view_of(s), kMsgNotValidated, "");
      c.error = kErrNotValidated;
      ++failed;
      continue;
    }
    int rc = c.row->val(s, c.cmd, &c.data, &c.ced, &c.out);
    // Every command of an ordered group is validated against its own target,
    // and a later one must name the first one's class. The group becomes one
    // block of one class, whose ACL alone is checked and whose manager runs
    // it: a later handle taken unchecked as of the first class would let a
    // client act on a resource of a class its ACL denies (one manager may
    // serve both classes), or reach a class that is not loaded, behind one it
    // may use.
    if (rc == 0 && ordered && i > 0 && c.out.class_id != w[0].out.class_id) {
      if (c.row->rel) c.row->rel(c.data);
      c.data = nullptr;
      c.ced = make_ced(view_of(s), kMsgBadHandle, "");
      rc = static_cast<int>(kErrBadHandle);
    }
    if (rc) {
      c.data = nullptr;
      c.error = static_cast<std::uint32_t>(rc);
      ++failed;
      if (ordered) group_failed = true;
    }
  }

  if (failed) {
    std::uint32_t expected = ordered ? count : failed;
    ced_t other;
    if (ordered) other = make_ced(view_of(s), kMsgOtherFailed, "");
    for (std::uint32_t i = 0; i < count; ++i) {
      work& c = w[i];
      if (!c.error && !ordered) continue;
      std::uint32_t error = c.error ? c.error : kErrOtherFailed;
      const ced_t& ced = c.error == kErrNotValidated ? not_validated : c.error ? c.ced : other;
      std::uint8_t* r = session_record(s, version, c.row->rsp_size, c.cmd.code_word(), c.cmd.id(), error, ced, expected);
      set_final(r);
      c.row->ge(c.cmd, r);
      if (!c.error && c.row->rel) c.row->rel(c.data);
      c.data = nullptr;
      --expected;
    }
    mcp_complete_response(s);
    if (ordered) return 0;
  }

  cmd_trkng_blk* ctb = nullptr;
  int commands = ordered ? static_cast<int>(count) : 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    work& c = w[i];
    if (c.error) continue;
    if (!ordered || i == 0) {
      if (ctb && ctb->ctb_kind == 4) mcp_make_cmd_grp_pkt_hdr(ctb);
      ctb = new_block(s, commands, c);
    }
    format_into(ctb, c, ordered ? static_cast<int>(i) : 0, commands);
  }
  if (ctb && ctb->ctb_kind == 4) mcp_make_cmd_grp_pkt_hdr(ctb);
  return 0;
}

ctb_list* ctb_session_list(cmd_trkng_blk* ctb) {
  log_conn_cb* s = ctb->ctb_session;
  if (!s) return nullptr;
  std::uint16_t code = ctb->ctb_slots[0].slot_cmd_code;
  bool reg = code < kCommandRows && (cmd_vgf_funcs[code].code_word & kRegisters);
  return reg ? &s->lccb_reg_ctbs : &s->lccb_ctbs;
}

void mcp_ignore_rsps(log_conn_cb* s) {
  for (ctb_list* l : {&s->lccb_ctbs, &s->lccb_reg_ctbs})
    while (cmd_trkng_blk* c = l->head) {
      ctb_list_remove(l, c);
      c->ctb_session = nullptr;
    }
}

std::uint8_t* mcp_get_next_cmd_buf(cmd_trkng_blk* ctb, std::uint32_t size, std::uint32_t slot_count) {
  xmit_cb* x = ctb->ctb_xcb;
  if (!x) {
    x = alloc_xcb(nullptr, static_cast<int>(slot_count + 2), {});
    x->kind = XCB_RM_COMMAND;
    x->flags |= XCB_REUSABLE;
    x->owner = ctb;
    x->used = 1;
    ctb->ctb_xcb = x;
  }
  TAVD_ASSERT(x->used < x->capacity, x->used, x->capacity, "mcp_get_next_cmd_buf: out of slots");
  xcb_slot& slot = x->slots[x->used++];
  slot.size = size;
  slot.addr = static_cast<std::uint8_t*>(tavd_malloc_clear(size ? size : 1));
  slot.length = size;
  x->total += size;
  return slot.addr;
}

std::uint8_t* mcp_get_next_mcmd_buf(cmd_trkng_blk* owner, std::uint32_t size, std::uint32_t slot_count) {
  constexpr std::uint32_t kGrow = 128;
  xmit_cb* x = owner->ctb_xcb;
  TAVD_ASSERT(!x || x->kind == XCB_MULTI_COMMAND, x ? x->kind : 0, 0, "mcp_get_next_mcmd_buf: another kind of block");
  if (!x) {
    x = alloc_xcb(nullptr, static_cast<int>(slot_count ? slot_count : kGrow), {});
    x->kind = XCB_MULTI_COMMAND;
    x->flags |= XCB_REUSABLE | (slot_count ? XCB_FIXED : 0);
    x->owner = owner;
    owner->ctb_xcb = x;
  }
  if (x->used == x->capacity) {
    TAVD_ASSERT(!(x->flags & XCB_FIXED), x->used, x->capacity, "mcp_get_next_mcmd_buf: out of slots");
    realloc_xcb(x, kGrow - 4);
  }
  xcb_slot& slot = x->slots[x->used++];
  slot.size = size;
  slot.addr = static_cast<std::uint8_t*>(tavd_malloc_clear(size ? size : 1));
  slot.length = size;
  x->total += size;
  return slot.addr;
}

void mcp_make_cmd_grp_pkt_hdr(cmd_trkng_blk* ctb) {
  xmit_cb* x = ctb->ctb_xcb;
  TAVD_ASSERT(ctb->ctb_kind == 4 && x, ctb->ctb_kind, 0, "mcp_make_cmd_grp_pkt_hdr: not a manager command block");
  std::uint32_t n = x->used - 1;
  TAVD_ASSERT(n == ctb->ctb_nslots, n, ctb->ctb_nslots, "mcp_make_cmd_grp_pkt_hdr: command count");
  const cmd_parts* p = parts_if(ctb);
  std::uint32_t shared = p ? static_cast<std::uint32_t>(p->shared.size()) : 0;
  std::uint32_t header = 56 + 8 * n;
  // The client's identity, when the block has one, after the shared data
  // (word 8 its offset, where a block without one has -1). An ACL grants a
  // class, never root's power: a manager that runs a program as a user or
  // deletes what root defined must check who asked, and only the daemon can
  // vouch for the kernel's uid and gid of a local client.
  std::vector<std::uint8_t> identity = rm_client_identity_record(ctb);
  std::uint32_t identity_off = identity.empty() ? tavp::kAbsent : (header + shared + 7) / 8 * 8;
  std::uint32_t head = identity.empty() ? header + shared : identity_off + static_cast<std::uint32_t>(identity.size());
  xcb_slot& h = x->slots[0];
  tavd_free(h.addr);
  h.size = h.length = head;
  h.addr = static_cast<std::uint8_t*>(tavd_malloc_clear(h.size));
  auto put = [&](std::size_t w, std::uint32_t v) { std::memcpy(h.addr + 4 * w, &v, 4); };
  put(8, identity_off);
  put(10, header);
  put(7, shared);
  put(5, n);
  put(3, 0);
  if (shared) std::memcpy(h.addr + header, p->shared.data(), shared);
  if (!identity.empty()) std::memcpy(h.addr + identity_off, identity.data(), identity.size());
  std::uint32_t at = head;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::memcpy(h.addr + 56 + 8 * i, &at, 4);
    at += x->slots[1 + i].length;
  }
  put(0, at | 0x02000000u);
  x->total = at;
  x->first = 0;
}

std::uint8_t* mcprsp_d_common(cmd_trkng_blk* ctb, int index, int responses, std::uint32_t base_size,
                              std::uint32_t error, const std::vector<std::uint8_t>& ced, std::uint32_t code_word,
                              const std::string& ffdc) {
  log_conn_cb* s = ctb->ctb_session;
  if (!s) return nullptr;
  TAVD_ASSERT(index >= 0 && index < ctb->ctb_nslots, index, ctb->ctb_nslots, "mcprsp_d_common: command index");
  std::uint8_t* r = session_record(s, ctb->ctb_version, base_size, code_word, ctb->ctb_slots[index].slot_cmd_id,
                                   error, ced, static_cast<std::uint32_t>(responses > 0 ? responses : 1), ffdc);
  if (s->lccb_fd < 0 && mcprsp_peer_record) mcprsp_peer_record(ctb, index, r);
  return r;
}

void (*mcprsp_peer_record)(cmd_trkng_blk* ctb, int index, std::uint8_t* record) = nullptr;

void answer_block_error(cmd_trkng_blk* ctb, std::uint32_t error, const std::vector<std::uint8_t>& ced) {
  const std::vector<kz_resource_handle_t>* handles = ctb_handles(ctb);
  int n = ctb->ctb_nslots;
  for (int i = 0; i < n; ++i) {
    std::uint16_t code = ctb->ctb_slots[i].slot_cmd_code;
    if (code >= kCommandRows) continue;
    const cmd_vgf_row& row = cmd_vgf_funcs[code];
    const kz_resource_handle_t* h = handles && static_cast<std::size_t>(i) < handles->size() ? &(*handles)[i] : nullptr;
    std::uint8_t* r = row.gce ? row.gce(ctb, i, n - i, h, error, ced, i + 1 == n)
                              : mcprsp_d_common(ctb, i, n - i, row.rsp_size, error, ced, row.code_word);
    if (r) set_final(r);
  }
}
