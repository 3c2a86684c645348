// The error answers of command processing: a manager that is gone, access denied,
// resources gone, blocks no processing part can take; and the helpers every file
// of the folder uses to answer a command slot.
#include <cstring>

#include "proto/rm_stream/rm_stream.h"
#include "proto/tav_client/response_records.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "proto/rm_stream/command_group.h"
#include "tavd/log/log.h"
#include "tavd/env/env.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"

namespace {

constexpr std::uint32_t kErrRmUnavailable = 0x4000A, kErrRmEnded = 0x4000B, kErrRmNoResponse = 0x4000C;
constexpr std::uint32_t kErrAccess = 0x40010, kErrNotDefined = 0x40001, kErrNoResources = 0x40008;
constexpr int kMsgAccess = 135, kMsgNotDefined = 117, kMsgNoResources = 124;
constexpr std::uint32_t kSelectTarget = 0x08000000u;  // code word bit: a class name with a select string

// The manager-gone error and message of a target: before sending, after a part of
// its answer came, after nothing came back.
struct gone_error {
  std::uint32_t error;
  int message;
};
gone_error gone_for(const cmd_trkng_blk* ctb, bool after_send, bool part) {
  bool dom = domain_scope(ctb);
  if (!after_send) return {kErrRmUnavailable, dom ? 152 : 132};
  if (part) return {kErrRmEnded, dom ? 153 : 133};
  return {kErrRmNoResponse, dom ? 154 : 134};
}

std::vector<std::uint8_t> gone_ced(const cmd_trkng_blk* ctb, const rsrc_mgr_ctrl* rm, const gone_error& g) {
  std::string name = rm ? rm->rm_name : "";
  if (domain_scope(ctb)) {
    std::string node = block_node_name(ctb);
    return mcp_make_ced(block_locale(ctb), g.message, "ss", name.c_str(), node.c_str());
  }
  return mcp_make_ced(block_locale(ctb), g.message, "s", name.c_str());
}

// Ends an internal block's outstanding answers (the caller frees it); an
// enumeration's end reaches the block it was made for.
void finish_internal(cmd_trkng_blk* ctb) {
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    ctb->ctb_slots[s].slot_pending = 0;
    ctb->ctb_slots[s].slot_flags |= SLOT_ERROR;
  }
  ctb->ctb_rsp_pending = 0;
  if (ctb->ctb_flags & CTB_ENUM_CMD) {
    ctb->ctb_flags &= ~CTB_ENUM_CMD;
    if (const ctb_exec* x = exec_if(ctb)) cmd_fetch_handles_complete(x->parent_index, x->parent_seq);
  }
}

// What an internal command that cannot reach its manager (or is refused) tells the
// part that made it; failure: 1 manager gone, 3 access denied.
void internal_failed(cmd_trkng_blk* ctb, const rsrc_mgr_ctrl* rm, int failure, bool after_send) {
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (ctb->ctb_kind == 5) {
    // The monitor requests of the batch cannot be answered: their instances lose
    // the manager (queries waiting on them are woken).
    if (ctb_exec* x = exec_if(ctb))
      for (rsrc_inst* ri : x->batch_insts)
        if (ri) inst_mark_var_insts(ri, 0, true);
    ctb->ctb_rsp_pending = 0;
    ctb->ctb_slots[0].slot_pending = 0;
    return;
  }
  std::uint16_t code = rm_command_code(ctb);
  ctb_exec* x = exec_if(ctb);
  switch (code) {
    case rmp::kCmdValidateHandles: {
      // Told to the command's client as its own command would be: the manager
      // named, and in a domain's scope the node too. The daemon's validation
      // answers the command it was made for; a peer's answers the peer, each
      // handle, the last answer final.
      bool peers = !(ctb->ctb_flags & CTB_INTERNAL);
      cmd_trkng_blk* answered = peers ? ctb : parent_of(ctb);
      if (!answered) break;
      std::uint32_t error = kErrAccess;
      std::vector<std::uint8_t> ced;
      if (failure == 3) {
        ced = mcp_make_ced(block_locale(answered), kMsgAccess, "");
      } else {
        gone_error g = gone_for(answered, after_send, false);
        error = g.error;
        ced = gone_ced(answered, rm, g);
      }
      std::vector<kz_resource_handle_t> handles = validate_cmd_handles(ctb);
      if (!peers) {
        answer_validate_parent(ctb, handles, error, ced);
        break;
      }
      for (std::size_t i = 0; i < handles.size(); ++i)
        answer_slot(ctb, 0, &handles[i], error, ced, i + 1 == handles.size());
      break;
    }
    case rmp::kCmdEnumRsrc:
    case rmp::kCmdEnumSelectRsrc:
      cmd_enumerate_rsp(ctb, {}, failure == 3 ? 3 : 1);
      break;
    case rmp::kCmdStartMonitorMatch:
      if (x) sami_match_rsp(x->parent_index, x->parent_seq, {}, 1, failure == 3 ? 3 : 1, 0);
      break;
    case rmp::kCmdBindRcp:
      // Its resources are no longer being bound: the commands waiting for them go on.
      if (x && x->local)
        for (rhcl_entry& en : x->local->e) en.rh->flags &= ~RH_BIND_REQUESTED;
      if (cls) cmd_send_pending_to_RCP(cls);
      break;
    case rmp::kCmdUnbindRcp:
      if (x && x->local)
        for (rhcl_entry& en : x->local->e) en.rh->flags &= ~RH_UNBIND_REQUESTED;
      if (cls && cstate(cls)->unbinds_outstanding) --cstate(cls)->unbinds_outstanding;
      break;
    case rmp::kCmdEnablePattrNot:
    case rmp::kCmdDisablePattrNot:
    case rmp::kCmdStopMonitorMatch:
    case rmp::kCmdGetAttrValue:
      break;
    default:
      // Every command the daemon makes for itself is named above. A peer's
      // handle validation reaches here too (its flag travels in the peer's
      // command record) with whatever command code the peer's bytes give: it
      // ends traced, its counts finished by the caller, rather than ending the
      // daemon on a peer's message.
      TAVD_ASSERT(!(ctb->ctb_flags & CTB_INTERNAL), ctb->ctb_index, code,
                  "internal command without its manager: command code");
      tavd_trace(TRC_CMDPROC, 0, 10, "cmdproc: internal block %u (code 0x%04x) ends without its manager\n",
                 ctb->ctb_index, code);
      break;
  }
}

}  // namespace

// ---- helpers

std::uint32_t slot_code_word(const cmd_trkng_blk* ctb, int slot) {
  std::uint16_t code = ctb->ctb_slots[slot].slot_cmd_code;
  return code < kCommandRows ? cmd_vgf_funcs[code].code_word : code;
}

std::uint16_t rm_command_code(const cmd_trkng_blk* ctb) {
  const xmit_cb* x = ctb->ctb_xcb;
  if (!x || x->used < 2 || x->slots[1].length < 8) return 0;
  std::uint16_t code;
  std::memcpy(&code, x->slots[1].addr + 4, 2);
  return code;
}

void set_final_flag(std::uint8_t* r) {
  std::uint32_t f;
  std::memcpy(&f, r + tavp::kOffRspFlags, 4);
  f |= tavp::kRspLast;
  std::memcpy(r + tavp::kOffRspFlags, &f, 4);
}

std::uint8_t* answer_slot(cmd_trkng_blk* ctb, int slot, const kz_resource_handle_t* handle, std::uint32_t error,
                          const std::vector<std::uint8_t>& ced, bool final) {
  ctb_slot& s = ctb->ctb_slots[slot];
  if (error) s.slot_flags |= SLOT_ERROR;
  if (!ctb->ctb_session) return nullptr;
  std::uint16_t code = s.slot_cmd_code;
  int hint = ctb->ctb_rsp_pending > 0 ? ctb->ctb_rsp_pending : 1;
  std::uint8_t* r = nullptr;
  if (code < kCommandRows && cmd_vgf_funcs[code].gce) {
    r = cmd_vgf_funcs[code].gce(ctb, slot, hint, handle, error, ced, final);
  } else if (code < kCommandRows) {
    const cmd_vgf_row& row = cmd_vgf_funcs[code];
    r = mcprsp_d_common(ctb, slot, hint, row.rsp_size, error, ced, row.code_word);
  }
  if (!r) return nullptr;
  s.slot_flags |= SLOT_SENT;
  if (final) set_final_flag(r);
  return r;
}

bool count_answer(cmd_trkng_blk* ctb, int slot) {
  ctb_slot& s = ctb->ctb_slots[slot];
  if (s.slot_pending > 0) --s.slot_pending;
  if (ctb->ctb_rsp_pending > 0) --ctb->ctb_rsp_pending;
  return s.slot_pending <= 0 && !(ctb->ctb_flags & CTB_ENUMERATING);
}

std::string block_node_name(const cmd_trkng_blk* ctb) {
  const log_conn_cb* s = ctb->ctb_session;
  if (s && s->lccb_node_name && !s->lccb_node_name->empty()) return *s->lccb_node_name;
  if (!s) return kUnknownNodeName;
  return local_node_names[0].empty() ? kUnknownNodeName : local_node_names[0];
}

bool domain_scope(const cmd_trkng_blk* ctb) { return ctb->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM); }

std::vector<kz_resource_handle_t> validate_cmd_handles(const cmd_trkng_blk* ctb) {
  std::vector<kz_resource_handle_t> out;
  const xmit_cb* x = ctb->ctb_xcb;
  if (!x || x->used < 2) return out;
  rmp::View v(x->slots[1].addr, x->slots[1].length, kHostOrder);
  rmp::read_validate_handles(v, &out);
  return out;
}

cmd_trkng_blk* parent_of(const cmd_trkng_blk* ctb) {
  const ctb_exec* x = exec_if(ctb);
  if (!x || x->parent_index == 0xFFFFFFFF) return nullptr;
  return ctb_lookup(x->parent_index, x->parent_seq);
}

void answer_validate_parent(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles, std::uint32_t error,
                            const std::vector<std::uint8_t>& ced) {
  cmd_trkng_blk* parent = parent_of(ctb);
  if (!parent) return;
  for (const kz_resource_handle_t& h : handles) {
    if (parent->ctb_rsp_pending <= 0) break;
    bool last = parent->ctb_rsp_pending == 1;
    answer_slot(parent, 0, &h, error, ced, last);
    --parent->ctb_rsp_pending;
    if (parent->ctb_slots[0].slot_pending > 0) --parent->ctb_slots[0].slot_pending;
  }
  free_block(parent);
}

std::string last_buffer_text(const cmd_trkng_blk* ctb, std::uint32_t index) {
  const xmit_cb* x = ctb->ctb_xcb;
  if (!x || index >= x->used) return "";
  const xcb_slot& s = x->slots[index];
  if (!s.addr || !s.length) return "";
  const void* nul = std::memchr(s.addr, 0, s.length);
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - s.addr) : s.length;
  return std::string(reinterpret_cast<const char*>(s.addr), n);
}

// ---- the answers

void cmdu_rm_gone_rsp(cmd_trkng_blk* ctb, rsrc_mgr_ctrl* rm, bool after_send) {
  tavd_trace(TRC_CMDPROC, 0, 11, "cmdproc: block %u: manager %s gone (%s sending)\n", ctb->ctb_index,
             rm ? rm->rm_name.c_str() : "?", after_send ? "after" : "before");
  if (ctb->ctb_flags & CTB_CLASS) {
    for (int s = 0; s < ctb->ctb_nslots; ++s) {
      ctb_slot& sl = ctb->ctb_slots[s];
      if (sl.slot_pending <= 0 || (sl.slot_flags & SLOT_ERROR)) continue;
      gone_error g = gone_for(ctb, after_send, sl.slot_flags & SLOT_PART);
      bool final = count_answer(ctb, s);
      answer_slot(ctb, s, nullptr, g.error, gone_ced(ctb, rm, g), final);
      sl.slot_flags &= ~SLOT_PART;
    }
    return;
  }
  rhcl* list = local_list(ctb, false);
  if (!list) return;
  std::uint32_t from = after_send ? 0 : list->sent, to = after_send ? list->sent : static_cast<std::uint32_t>(list->e.size());
  for (std::uint32_t i = from; i < to; ++i) {
    rhcl_entry& en = list->e[i];
    if (en.flags & RE_ELSEWHERE) continue;
    for (int s = en.slot; s < ctb->ctb_nslots; ++s) {
      gone_error g = gone_for(ctb, after_send, en.flags & RE_PART);
      bool final = count_answer(ctb, s);
      answer_slot(ctb, s, &en.rh->handle, g.error, gone_ced(ctb, rm, g), final);
      en.flags &= ~RE_PART;
    }
    en.slot = ctb->ctb_nslots;
  }
  if (!after_send) list->sent = static_cast<std::uint32_t>(list->e.size());
}

void cmdu_rm_gone_irsp(cmd_trkng_blk* ctb, rsrc_mgr_ctrl* rm, bool after_send) {
  tavd_trace(TRC_CMDPROC, 1, 12, "cmdproc: internal block %u: manager %s gone\n", ctb->ctb_index,
             rm ? rm->rm_name.c_str() : "?");
  internal_failed(ctb, rm, 1, after_send);
  finish_internal(ctb);
}

void cmdu_no_access_rsp(cmd_trkng_blk* ctb) {
  std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), kMsgAccess, "");
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    ctb_slot& sl = ctb->ctb_slots[s];
    if (sl.slot_pending <= 0) continue;
    bool final = count_answer(ctb, s);
    answer_slot(ctb, s, nullptr, kErrAccess, ced, final);
  }
}

void cmdu_no_access_irsp(cmd_trkng_blk* ctb) {
  internal_failed(ctb, nullptr, 3, false);
  finish_internal(ctb);
}

void cmdu_return_rh_errors(cmd_trkng_blk* ctb) {
  rhcl* list = local_list(ctb, false);
  if (!list) return;
  for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
    rhcl_entry& en = list->e[i];
    if (!(en.flags & (RE_DENIED | RE_EXCLUDED)) || en.slot >= ctb->ctb_nslots) continue;
    for (int s = en.slot; s < ctb->ctb_nslots; ++s) {
      bool select = slot_code_word(ctb, s) & kSelectTarget;
      bool final = count_answer(ctb, s);
      if (en.flags & RE_DENIED) {
        answer_slot(ctb, s, &en.rh->handle, kErrAccess, mcp_make_ced(block_locale(ctb), kMsgAccess, ""), final);
      } else if (select) {
        // A resource the selection found that is gone since: nothing to say unless
        // the slot ends here. A peer's command is answered so too: its node keeps
        // one no-resources answer per slot and drops the others.
        if (!final) continue;
        if (ctb->ctb_slots[s].slot_flags & SLOT_SENT) answer_slot(ctb, s, nullptr, 0, {}, true);
        else answer_slot(ctb, s, nullptr, kErrNoResources, mcp_make_ced(block_locale(ctb), kMsgNoResources, ""), true);
      } else {
        answer_slot(ctb, s, &en.rh->handle, kErrNotDefined, mcp_make_ced(block_locale(ctb), kMsgNotDefined, ""), final);
      }
    }
    en.slot = ctb->ctb_nslots;
  }
}

void cmdu_proc_rh_errors(cmd_trkng_blk* ctb) {
  // The daemon's only commands for resources are its monitor and caching
  // batches (its others address the class); they count their messages when
  // they are sent.
  TAVD_ASSERT(ctb->ctb_kind == 5, ctb->ctb_kind, ctb->ctb_index, "resource errors of an internal block not a batch");
  rhcl* list = local_list(ctb, false);
  if (!list) return;
  for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
    rhcl_entry& en = list->e[i];
    if (!(en.flags & (RE_DENIED | RE_EXCLUDED)) || en.slot >= ctb->ctb_nslots) continue;
    batch_entry_unsent(ctb, i);
    en.slot = ctb->ctb_nslots;
  }
}

void cmd_answer_all(cmd_trkng_blk* ctb, std::uint32_t error, int message, const char* arg) {
  std::vector<std::uint8_t> ced = arg && *arg ? mcp_make_ced(block_locale(ctb), message, "s", arg)
                                              : mcp_make_ced(block_locale(ctb), message, "");
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    ctb_slot& sl = ctb->ctb_slots[s];
    if (sl.slot_pending <= 0 && (sl.slot_flags & SLOT_SENT)) continue;
    answer_slot(ctb, s, nullptr, error, ced, true);
    sl.slot_pending = 0;
  }
  ctb->ctb_rsp_pending = 0;
  if (ctb->ctb_flags & CTB_INTERNAL) {
    ctb->ctb_flags &= ~CTB_ENUMERATING;
  }
}
