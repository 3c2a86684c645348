// The steps the daemon answers itself: the enumeration of a class's resources for
// commands that name them by a select string, dynamic-attribute queries answered
// from the observed values (waiting for values that are not there yet), definition
// queries and the validation of resource handles.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "proto/rm_stream/command_group.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_redirect.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/commands/validate_common.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "proto/cdef/cdef_format.h"
#include "tavd/env/env.h"
#include "tavd/inst/inst.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/qdef/qdef.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"

namespace {

constexpr std::uint32_t kErrAccess = 0x40010;
constexpr int kMsgAccess = 135;
constexpr std::uint32_t kErrNoResources = 0x40008, kErrNoSelection = 0x40009;
constexpr int kMsgNoResources = 124, kMsgNoSelection = 125;
constexpr std::uint32_t kErrBadHandle = 0x3002C;
constexpr int kMsgBadHandle = 93;
constexpr std::uint32_t kRspEndOfList = 0x2;

void put32(std::uint8_t* r, std::size_t off, std::uint32_t v) { std::memcpy(r + off, &v, 4); }
void put_handle(std::uint8_t* r, std::size_t off, const kz_resource_handle_t& h) {
  std::memcpy(r + off, &h.header, 2);
  std::memcpy(r + off + 2, &h.location, 2);
  put32(r, off + 4, h.id1);
  put32(r, off + 8, h.id2);
  put32(r, off + 12, h.id3);
  put32(r, off + 16, h.id4);
}
std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A dynamic query's record: kind, attribute ids and their bit map.
struct query_record {
  char kind = 'd';
  std::vector<std::int32_t> ids;
  std::vector<std::uint32_t> map;
};
bool read_query_record(const cmd_trkng_blk* ctb, query_record* out) {
  const xmit_cb* x = ctb->ctb_xcb;
  if (!x || x->used < 2 || x->slots[1].length < 24) return false;
  const xcb_slot& s = x->slots[1];
  auto word = [&](std::size_t off) {
    std::uint32_t v = 0;
    if (off + 4 <= s.length) std::memcpy(&v, s.addr + off, 4);
    return v;
  };
  out->kind = static_cast<char>(s.addr[12]);
  std::uint32_t map_off = word(16), n = word(20);
  if (24 + 4ull * n > s.length || map_off > s.length) return false;
  for (std::uint32_t i = 0; i < n; ++i) out->ids.push_back(static_cast<std::int32_t>(word(24 + 4ull * i)));
  for (std::size_t off = map_off; off + 4 <= s.length; off += 4) out->map.push_back(word(off));
  return true;
}

struct query_wait {
  rsrc_inst* ri;
  int index;
  std::vector<std::uint32_t> needed;
};

void stop_unused(rsrc_class_ctrl* cls, const std::vector<var_inst*>& vars, cmd_trkng_blk* owner) {
  var_inst* stops = nullptr;
  int n = 0;
  for (var_inst* v : vars) {
    if (v->query_uses) --v->query_uses;
    if (v->query_uses == 0 && inst_request_stop_monitor_var(v, 'q') == 2) {
      v->chain = stops;
      stops = v;
      ++n;
    }
  }
  if (stops) cmdu_start_stop_monitor(false, cls, stops, n, owner);
  if (!vars.empty()) inst_free_rsrc_inst(vars[0]->inst);
}

// A query routed by peer domain whose resource another node serves: a local
// client's in the peer domain's scope goes on to that node while hops last
// (the routing counts the answer it owes there), a peer's is answered without
// values naming the node, so that the asking daemon follows it. False when
// neither applies: the resource is not available here.
bool follow_elsewhere(cmd_trkng_blk* ctb, rsrc_inst* ri, const std::vector<var_inst*>& vars, bool final) {
  rsrc_class_ctrl* cls = ri->cls;
  // Routed by peer domain only (this node's scope routes by node).
  if (!(ctb->ctb_flags & CTB_GLOBALIZED) || !ctb->ctb_session) return false;
  std::uint16_t node = 0;
  if (ri->flags & RI_REDIRECTED) {
    node = ri->redirect_node;
  } else {
    for (var_inst* v : vars)
      if ((v->state & VAR_ELSEWHERE) && v->elsewhere_node) {
        node = v->elsewhere_node;
        break;
      }
  }
  if (!node || node == kNoNode || node == static_cast<std::uint16_t>(node_number_SR)) return false;
  bool klass = ctb->ctb_flags & CTB_CLASS;
  rsrc_handle_cb* rh = ri->entry;
  if (ctb->ctb_session->lccb_fd < 0) {
    const dcfg_entry* e = get_entry_from_number(&cluster_domain_info[DOMAIN_PEER], node);
    if (!e || !redirect_hooks.mark_redirected) return false;
    std::uint8_t* r = build_query_answer(ctb, 0, rh->handle, 0, {}, {}, final, 0);
    if (r) redirect_hooks.mark_redirected(ctb, r, e->node_id);
    return true;
  }
  if (!follows_manager(ctb, cls) || !redirect_hooks.redirect_command) return false;
  int hops = klass ? ctb->ctb_hops : 0;
  if (!klass)
    if (rhcl* list = local_list(ctb, false))
      for (const rhcl_entry& en : list->e)
        if (en.rh == rh) hops = std::max<int>(hops, en.hops);
  if (hops < 2) return false;
  tavd_trace(TRC_CMDPROC, 0, 53, "cmdproc: query block %u follows its target to node %u (%d hops)\n", ctb->ctb_index,
             node, hops);
  redirect_hooks.redirect_command(ctb, node, klass ? nullptr : rh, 0, hops);
  return true;
}

// The answer of a dynamic query for one resource (or the class).
void queue_rsp(cmd_trkng_blk* ctb, const std::vector<var_inst*>& vars, int index) {
  (void)index;
  rsrc_inst* ri = vars.empty() ? nullptr : vars[0]->inst;
  TAVD_ASSERT(ri, ctb->ctb_index, 0, "a query answer without variables");
  for (var_inst* v : vars) TAVD_ASSERT(v->inst == ri, ctb->ctb_index, 0, "a query over several instances");
  rsrc_class_ctrl* cls = ri->cls;
  bool final = count_answer(ctb, 0);
  std::uint32_t error = 0;
  int message = 0;
  const rsrc_handle_cb* rh = ri->entry;
  // Another node monitors it: the whole resource when it was redirected, else
  // only when every variable asked for is one that node monitors (a variable
  // monitored here is answered with its value).
  bool elsewhere = false;
  for (var_inst* v : vars) {
    if (v->state & VAR_NOT_SUPPORTED) continue;
    elsewhere = (v->state & VAR_ELSEWHERE) != 0;
    if (!elsewhere) break;
  }
  if (rh->flags & RH_REFUSED) error = 0x40001, message = 117;
  else if (rh->flags & (RH_STALE | RH_UNDEFINED)) error = 0x40002, message = 118;
  else if ((ri->flags & RI_REDIRECTED) || elsewhere) error = 0x40014, message = 156;
  else if (vars[0]->state & VAR_SHM_DAMAGED) error = 0x40003, message = 119;
  else if (vars[0]->state & VAR_RM_GONE) error = 0x40004, message = 120;
  if (error == 0x40014 && follow_elsewhere(ctb, ri, vars, final)) {
    stop_unused(cls, vars, ctb);
    return;
  }
  std::uint32_t code = ctb->ctb_slots[0].slot_cmd_code;
  std::vector<answer_value> values;
  std::vector<std::uint8_t> ced;
  bool send = true;
  kz_resource_handle_t handle = rh->handle;
  std::uint32_t extra = 0;
  if (error == 0x40001 || error == 0x40002) {
    if (code == tavp::MC_PMSG_CMD_QUERY_D_SELECT) {
      // The selection found it, but it is not there: the selection's answer is
      // that nothing was found, said once at the end (a peer's each time: the
      // asking node keeps the last one of all nodes).
      bool peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
      send = final || peer;
      std::memset(&handle, 0, sizeof handle);
      if ((ctb->ctb_slots[0].slot_flags & SLOT_SENT) && !peer) {
        error = 0;
        extra = kRspEndOfList;
      } else {
        error = kErrNoResources;
        ced = mcp_make_ced(block_locale(ctb), kMsgNoResources, "");
      }
    } else {
      ced = mcp_make_ced(block_locale(ctb), message, "");
    }
  } else if (error == 0x40014) {
    std::string node = block_node_name(ctb);
    ced = mcp_make_ced(block_locale(ctb), message, "s", node.c_str());
  } else {
    // Damaged shared memory and a manager gone still answer with the values
    // last observed, marked by the error: only the attributes that never had
    // one are left out, and they count as missing only without another error.
    if (error) ced = mcp_make_ced(block_locale(ctb), message, "");
    int missing = 0;
    for (var_inst* v : vars) {
      if (v->state & VAR_NOT_SUPPORTED) continue;
      if (v->state & (VAR_NO_DATA | VAR_MON_FAILED | VAR_NO_VALUE | VAR_RSRC_ERROR)) {
        ++missing;
        continue;
      }
      answer_value a;
      a.name = v->dattr ? v->dattr->name : "";
      a.id = v->attr_id;
      a.type = v->data_type;
      if (type_is_pointer_value(a.type)) {
        a.area = rmp::View(v->cur_buf.data(), v->cur_buf.size(), kHostOrder);
        a.slot = rmp::Slot{static_cast<std::uint64_t>(v->cur_buf.size()) << 32};
      } else {
        a.slot = rmp::Slot{v->cur};
      }
      values.push_back(std::move(a));
    }
    if (missing && !error) {
      error = 0x40013;
      ced = mcp_make_ced(block_locale(ctb), 182, "i", missing);
    }
  }
  if (send) build_query_answer(ctb, 0, handle, error, ced, values, final, extra);
  stop_unused(cls, vars, ctb);
}

std::vector<var_inst*> vars_for(rsrc_class_ctrl* cls, const query_record& q, rsrc_handle_cb* rh) {
  std::vector<var_inst*> vars;
  for (std::int32_t id : q.ids) vars.push_back(inst_find_var_inst(cls, id, q.kind, rh));
  return vars;
}

void query_var_insts(cmd_trkng_blk* ctb, rsrc_class_ctrl* cls, const query_record& q, std::vector<var_inst*> vars,
                     int index) {
  rsrc_inst* ri = vars[0]->inst;
  var_inst* starts = nullptr;
  int nstarts = 0, waiting = 0;
  for (var_inst* v : vars) {
    int rc = inst_request_monitor_var(v, 'q');
    ++v->query_uses;
    if (rc == 2) {
      v->chain = starts;
      starts = v;
      ++nstarts;
    } else if (rc == 1 || (v->state & (VAR_NO_VALUE | VAR_RM_GONE)) == VAR_NO_VALUE) {
      ++waiting;
    } else {
      ri->set_ready(v->attr_id);  // nothing more will come for it
    }
  }
  if (!waiting && !nstarts) {
    queue_rsp(ctb, vars, index);
    return;
  }
  auto* w = new query_wait{ri, index, {}};
  w->needed.assign(std::max(q.map.size(), ri->ready_map.size()), 0);
  for (var_inst* v : vars)
    if (v->attr_id >= 0) w->needed[static_cast<std::size_t>(v->attr_id) / 32] |= 1u << (v->attr_id % 32);
  sched_wait_ri(&ri->anchor, ctb, w->needed.data(), w);
  if (starts) cmdu_start_stop_monitor(true, cls, starts, nstarts, ctb);
  // Values may all be there already (a start that failed at once).
  sched_wakeup_ri(&ri->anchor, 0);
}

// Queued for routing, which sends it to the nodes it targets.
void queue_routed(cmd_trkng_blk* ctb) {
  if (ctb->ctb_flags & CTB_ON_ROUTING_QUEUE) return;
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = ctb;
  e->next = nullptr;
  ++ctb->ctb_routing_pending;
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  routing_queue_append(e);
}

std::uint8_t* class_error_record(cmd_trkng_blk* ctb, int slot, std::uint32_t error, int message, bool final) {
  return answer_slot(ctb, slot, nullptr, error, mcp_make_ced(block_locale(ctb), message, ""), final);
}

}  // namespace

// ---- helpers shared with the other files

void set_resource_counts(cmd_trkng_blk* ctb, rhcl* list) {
  ctb_exec* x = exec_of(ctb);
  if (x->counts_set) return;
  x->counts_set = true;
  std::int32_t total = 0;
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    std::int32_t n = 0;
    for (const rhcl_entry& en : list->e)
      if (en.slot <= s) ++n;
    ctb->ctb_slots[s].slot_pending = n;
    total += n;
  }
  ctb->ctb_rsp_pending = total;
}

bool follows_manager(const cmd_trkng_blk* ctb, const rsrc_class_ctrl* cls) {
  return (cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) && !(ctb->ctb_flags & CTB_SCOPE_DM);
}

// The handles here are what this node's manager enumerated for the block, and
// they all go to the local list, with no owning node looked up. The other nodes
// a selection reaches run it themselves (a management domain's through the peer
// domain tracking block, at each peer domain's preferred node) and answer for
// their own resources, so sending a handle on to another node here, or to a
// preferred or last redirected node, would command and answer it twice; a
// handle that carries another node's id is left to that node. A resource served
// elsewhere is followed by the manager's redirect within the entry's hop count.
int cmdu_assign_rsrc_hndls(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles) {
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!cls) return 0;
  rhcl* list = local_list(ctb, true);
  std::set<rsrc_handle_cb*> have;
  for (const rhcl_entry& en : list->e) have.insert(en.rh);
  int n = 0;
  for (const kz_resource_handle_t& h : handles) {
    if (handle_class_id(h) != cls->def.class_id) continue;
    if (handle_has_node_id(h) && handle_node_id(h) != node_ID) continue;  // another node's: the peer layer's
    rsrc_handle_cb* rh = rh_find_or_make(cls, h);
    // A resource the manager names twice is commanded and answered once.
    if (!have.insert(rh).second) {
      if (rh->refs == 0) rh_release(rh);  // made here but already listed: nothing to keep
      continue;
    }
    rhcl_entry* en = rhcl_add(list, rh, 0);
    // A globalized class's resource may be served elsewhere: the moves it may
    // make (a peer's command, in either domain, is named back to its node).
    if (ctb->ctb_origin >= 0) en->hops = 2;
    else if (follows_manager(ctb, cls)) en->hops = static_cast<std::uint16_t>(std::min(ctb->ctb_hops, 0xFFFF));
    ++n;
  }
  // Each slot awaits one answer per resource, and the block's count is the sum
  // of its slots' (as set_resource_counts keeps it), hence n per slot.
  if (n && (ctb->ctb_kind == 2 || ctb->ctb_kind == 4 || ctb->ctb_kind == 11)) {
    for (int s = 0; s < ctb->ctb_nslots; ++s) ctb->ctb_slots[s].slot_pending += n;
    ctb->ctb_rsp_pending += n * ctb->ctb_nslots;
  }
  return n;
}

std::uint8_t* build_query_answer(cmd_trkng_blk* ctb, int slot, const kz_resource_handle_t& handle, std::uint32_t error,
                                 const std::vector<std::uint8_t>& ced, const std::vector<answer_value>& values, bool final,
                                 std::uint32_t extra_flags) {
  if (!ctb->ctb_session) return nullptr;
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  std::string class_name = cls ? cls->def.name : "";
  // The peer domain's name: in a class's dynamic query of code 0x3b, and with
  // a class's persistent attributes at protocol version 0x14 and later.
  std::uint16_t code = ctb->ctb_slots[slot].slot_cmd_code;
  bool persistent = code == tavp::MC_PMSG_CMD_QUERY_P_SELECT || code == tavp::MC_PMSG_CMD_QUERY_P_HANDLE ||
                    code == tavp::MC_PMSG_CMD_QUERY_P_CLASS || code == tavp::MC_PMSG_CMD_QUERY_P_CLASS_PD;
  bool pd = persistent ? (ctb->ctb_flags & CTB_CLASS) && ctb->ctb_version >= 0x14
                       : code == tavp::MC_PMSG_CMD_QUERY_D_CLASS_PD;
  const std::string& pd_name = cluster_name == "IW" ? pd_name_sub : cluster_name;
  // The data area: each pointer value copied in attribute order, its slot the
  // offset in the area and the length (an empty value: length 0).
  rmp::Bytes area;
  std::vector<rmp::Slot> slots(values.size());
  std::vector<std::uint32_t> types(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    types[i] = values[i].type;
    if (!type_is_pointer_value(values[i].type)) {
      slots[i] = values[i].slot;
      continue;
    }
    rmp::Slot out;
    std::size_t before = area.size();
    if (values[i].slot.len() == 0) {
      slots[i] = rmp::Slot{before};
      continue;
    }
    if (!rmp::copy_value(values[i].area, values[i].type, values[i].slot, &area, &out)) {
      // A value that does not read as its type (a manager's) is answered as
      // none rather than sent on for the client to choke on.
      area.resize(before);
      types[i] = KZ_NONE;
      slots[i] = rmp::Slot{};
      continue;
    }
    slots[i] = out;
  }
  std::size_t entries_end = tavp::kAnsQueryEntries + tavp::kAnsQueryEntry * values.size();
  std::size_t pd_entry = entries_end;
  std::size_t area_at = entries_end + (pd ? tavp::kAnsQueryPdEntry : 0);
  std::size_t text_at = area_at + area.size();
  std::string texts;
  auto text = [&](const std::string& t) {
    std::uint32_t at = static_cast<std::uint32_t>(text_at + texts.size());
    texts += t;
    texts.push_back('\0');
    return at;
  };
  std::uint32_t class_at = text(class_name);
  std::uint32_t pd_at = pd ? text(pd_name) : 0;
  std::vector<std::uint32_t> names;
  for (const answer_value& v : values) names.push_back(text(v.name));
  std::size_t base = round8(text_at + texts.size());
  std::uint8_t* r = mcprsp_d_common(ctb, slot, ctb->ctb_rsp_pending + 1, static_cast<std::uint32_t>(base), error, ced,
                                    slot_code_word(ctb, slot));
  if (!r) return nullptr;
  put_handle(r, tavp::kAnsHandle, handle);
  put32(r, tavp::kAnsClassName, class_at);
  put32(r, tavp::kAnsQueryZero, 0);
  put32(r, tavp::kAnsQueryCount, static_cast<std::uint32_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t e = tavp::kAnsQueryEntries + tavp::kAnsQueryEntry * i;
    put32(r, e, names[i]);
    put32(r, e + 4, static_cast<std::uint32_t>(values[i].id));
    put32(r, e + 8, types[i]);
    put32(r, e + 12, 0);
    rmp::write_slot(r + e + 16, types[i], slots[i], kHostOrder);
  }
  std::uint32_t flags;
  std::memcpy(&flags, r + tavp::kOffRspFlags, 4);
  if (pd) {
    put32(r, pd_entry, tavp::kAbsent);
    put32(r, pd_entry + 4, 0);
    put32(r, pd_entry + tavp::kAnsQueryPdName, pd_at);
    put32(r, pd_entry + 12, 0);
    put32(r, tavp::kOffRspPdEntry, static_cast<std::uint32_t>(pd_entry));
    flags |= tavp::kRspPeerDomainEntry;
  }
  if (!area.empty()) std::memcpy(r + area_at, area.data(), area.size());
  put32(r, tavp::kOffRspRmdataOff, area.empty() ? tavp::kAbsent : static_cast<std::uint32_t>(area_at));
  put32(r, tavp::kOffRspRmdataLen, static_cast<std::uint32_t>(area.size()));
  std::memcpy(r + text_at, texts.data(), texts.size());
  flags |= extra_flags | (final ? tavp::kRspLast : 0);
  std::memcpy(r + tavp::kOffRspFlags, &flags, 4);
  ctb->ctb_slots[slot].slot_flags |= SLOT_SENT;
  return r;
}

// ---- enumeration

void cmd_fetch_handles(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  ctb->ctb_flags &= ~CTB_PRESTEP;
  ctb_exec* x = exec_of(ctb);
  if (!x->counts_set) {
    // One answer per slot stands for the enumeration until it is over.
    x->counts_set = true;
    for (int s = 0; s < ctb->ctb_nslots; ++s) ctb->ctb_slots[s].slot_pending = 1;
    ctb->ctb_rsp_pending = ctb->ctb_nslots;
  }
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  bool empty = (ctb->ctb_flags & CTB_SUBDIVIDED) && !(ctb->ctb_flags & CTB_SINGLE_NODE) && ctb->ctb_nodes &&
               ctb->ctb_nodes->ranges.empty();
  // A management domain's globalized command whose peer domains and nodes came to nothing.
  if ((ctb->ctb_flags & (CTB_SCOPE_DM | CTB_GLOBALIZED)) == (CTB_SCOPE_DM | CTB_GLOBALIZED) && ctb->ctb_ptb &&
      ctb->ctb_ptb->entries.empty() && (!ctb->ctb_ptb->nodes || ctb->ctb_ptb->nodes->ranges.empty()))
    empty = true;
  if (empty || !cls) {
    ctb->ctb_flags |= CTB_ENUM_DONE | CTB_ENUMERATING;
    cmd_fetch_handles_complete(ctb->ctb_index, ctb->ctb_seq);
    return;
  }
  std::string select;
  if (ctb->ctb_kind == 2) {
    select = last_buffer_text(ctb, ctb->ctb_xcb ? ctb->ctb_xcb->used - 1 : 0);
  } else if (const cmd_parts* p = parts_if(ctb); p && !p->shared.empty()) {
    const char* s = reinterpret_cast<const char*>(p->shared.data());
    select.assign(s, strnlen(s, p->shared.size()));
  }
  rmp::Bytes cmd = rmp::make_enumerate(select.empty() ? nullptr : select.c_str());
  std::uint8_t* buf = nullptr;
  cmd_trkng_blk* en = cmdu_make_common_cmd(cls, ctb, static_cast<std::uint32_t>(cmd.size()), &buf, 9);
  std::memcpy(buf, cmd.data(), cmd.size());
  mcp_make_cmd_grp_pkt_hdr(en);
  en->ctb_flags |= CTB_CLASS | CTB_ENUM_CMD;
  ctb->ctb_flags |= CTB_ENUMERATING;
  tavd_trace(TRC_CMDPROC, 1, 40, "cmdproc: block %u enumerates %s for block %u\n", en->ctb_index, cls->def.name.c_str(),
             ctb->ctb_index);
  queue_local(en);
}

void cmd_enumerate_rsp(cmd_trkng_blk* enum_ctb, const std::vector<kz_resource_handle_t>& handles, int status,
                       const char* node_name, std::uint64_t node_id) {
  cmd_trkng_blk* parent = parent_of(enum_ctb);
  // The block stays while its enumeration is under way.
  TAVD_ASSERT(parent, enum_ctb->ctb_index, status, "cmd_enumerate_rsp: the enumerating block");
  if (status % 2 == 0) parent->ctb_flags |= CTB_ENUM_DONE;
  if (status == 0) {
    if (!parent->ctb_session && !(parent->ctb_flags & CTB_INTERNAL)) return;
    if (cmdu_assign_rsrc_hndls(parent, handles) > 0) {
      parent->ctb_flags |= CTB_HANDLES_FOUND;
      queue_local(parent);
    }
    return;
  }
  static const struct {
    int status;
    std::uint32_t error;
    int message;
    bool node;
  } kErrors[] = {{1, 0x4000D, 129, false}, {2, 0x4000E, 130, false}, {3, 0x40010, 135, false},
                 {4, 0x40017, 159, true},  {5, 0x40018, 161, true},  {7, 0x40014, 156, true}};
  for (const auto& k : kErrors) {
    if (k.status != status) continue;
    if (!parent->ctb_session) return;
    std::string node = node_name && *node_name ? node_name : block_node_name(parent);
    std::vector<std::uint8_t> ced = k.node ? mcp_make_ced(block_locale(parent), k.message, "s", node.c_str())
                                           : mcp_make_ced(block_locale(parent), k.message, "");
    for (int s = 0; s < parent->ctb_nslots; ++s) {
      std::uint8_t* r = answer_slot(parent, s, nullptr, k.error, ced, false);
      if (r && node_id && redirect_hooks.carry_node_id) redirect_hooks.carry_node_id(parent, r, node_id);
    }
    return;
  }
  // A status no enumeration gives: it comes with a manager's or a peer's
  // answer, whose bytes are not this daemon's to trust, so it is traced and
  // the enumeration left to end with its last answer rather than the daemon.
  tavd_trace(TRC_CMDPROC, 0, 42, "cmdproc: enumeration %u ended with status %d\n", enum_ctb->ctb_index, status);
}

void cmd_fetch_handles_complete(std::uint32_t index, std::uint32_t seq) {
  cmd_trkng_blk* ctb = ctb_lookup(index, seq);
  if (!ctb) return;
  ctb->ctb_flags &= ~CTB_ENUMERATING;
  if (!(ctb->ctb_flags & CTB_HANDLES_FOUND)) {
    bool done = ctb->ctb_flags & CTB_ENUM_DONE;
    for (int s = 0; s < ctb->ctb_nslots; ++s)
      class_error_record(ctb, s, done ? kErrNoResources : kErrNoSelection, done ? kMsgNoResources : kMsgNoSelection, true);
    for (int s = 0; s < ctb->ctb_nslots; ++s) ctb->ctb_slots[s].slot_pending = 0;
    ctb->ctb_rsp_pending = 0;
    free_block(ctb);
    return;
  }
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    if (count_answer(ctb, s) && ctb->ctb_session) {
      if (std::uint8_t* r = answer_slot(ctb, s, nullptr, 0, {}, true)) {
        std::uint32_t f;
        std::memcpy(&f, r + tavp::kOffRspFlags, 4);
        f |= kRspEndOfList;
        std::memcpy(r + tavp::kOffRspFlags, &f, 4);
      }
    }
  }
  free_block(ctb);
}

// ---- dynamic queries

void cmd_query_d_local(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  query_record q;
  bool klass = ctb->ctb_flags & CTB_CLASS;
  rhcl* list = local_list(ctb, false);
  if (!klass && list) set_resource_counts(ctb, list);
  std::vector<rsrc_handle_cb*> targets;
  std::vector<int> target_hops;
  if (klass) {
    if (cls) targets.push_back(class_entry(cls));
  } else if (list) {
    for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
      targets.push_back(list->e[i].rh);
      target_hops.push_back(list->e[i].hops);
    }
    list->sent = static_cast<std::uint32_t>(list->e.size());
  }
  if (!ctb->ctb_session || !cls || !read_query_record(ctb, &q) || q.ids.empty()) {
    for (std::size_t i = 0; i < targets.size(); ++i) count_answer(ctb, 0);
    free_block(ctb);
    return;
  }
  // The values are read here, not by the manager, so the ACL check of a
  // manager command is not made on the way: without it a client the class's
  // ACL denies reading would read its dynamic attributes by a query.
  if (acl_check(ctb, 0) != 0) {
    std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), kMsgAccess, "");
    for (rsrc_handle_cb* rh : targets) {
      bool final = count_answer(ctb, 0);
      answer_slot(ctb, 0, &rh->handle, kErrAccess, ced, final);
    }
    free_block(ctb);
    return;
  }
  int index = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    rsrc_handle_cb* rh = targets[i];
    if (redirected_elsewhere(rh)) {
      // A peer asks this node because it is to serve it: it does. A local
      // client's query follows the target to the node that serves it.
      if (ctb->ctb_session->lccb_fd < 0) {
        inst_reset_redir_state(rh->inst);
      } else {
        int hops = klass ? ctb->ctb_hops : target_hops[i];
        cmdu_redirect_query_d_cmd(ctb, rh->inst->redirect_node, rh, 0, hops);
        continue;
      }
    }
    query_var_insts(ctb, cls, q, vars_for(cls, q, rh), index++);
  }
  free_block(ctb);
}

void query_wait_for_insts(void* instance, void* query, int result, void* argument) {
  (void)instance, (void)result;
  auto* w = static_cast<query_wait*>(argument);
  auto* ctb = static_cast<cmd_trkng_blk*>(query);
  rsrc_inst* ri = w->ri;
  int index = w->index;
  delete w;
  query_record q;
  if (ctb->eye != kEyeCtb || !read_query_record(ctb, &q)) return;
  std::vector<var_inst*> vars;
  for (std::int32_t id : q.ids)
    if (id >= 0 && static_cast<std::size_t>(id) < ri->vars.size() && ri->vars[static_cast<std::size_t>(id)])
      vars.push_back(ri->vars[static_cast<std::size_t>(id)]);
  TAVD_ASSERT(vars.size() == q.ids.size(), static_cast<long>(vars.size()), static_cast<long>(q.ids.size()),
              "a woken query lost variables");
  if (!ctb->ctb_session) {
    count_answer(ctb, 0);
    stop_unused(ri->cls, vars, ctb);
  } else {
    queue_rsp(ctb, vars, index);
  }
  mcp_complete_response_queue();
  free_block(ctb);
}

// ---- definition queries and handle validation

void cmd_qdef(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  query_qdef(ctb);
  free_block(ctb);
}

void cmd_valrh(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  cmd_parts* p = parts_of(ctb);
  std::size_t handles = 0;
  std::vector<std::vector<kz_resource_handle_t>> group_handles;
  for (const handle_group& g : p->groups) {
    std::vector<kz_resource_handle_t> hs;
    rmp::read_validate_handles(rmp::View(g.record.data(), g.record.size(), kHostOrder), &hs);
    handles += hs.size();
    group_handles.push_back(std::move(hs));
  }
  ctb->ctb_rsp_pending = static_cast<std::int32_t>(handles + p->bad_handles.size());
  ctb->ctb_slots[0].slot_pending = ctb->ctb_rsp_pending;
  exec_of(ctb)->counts_set = true;
  std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), kMsgBadHandle, "");
  for (const kz_resource_handle_t& h : p->bad_handles) {
    bool final = count_answer(ctb, 0);
    answer_slot(ctb, 0, &h, kErrBadHandle, ced, final);
  }
  for (std::size_t i = 0; i < p->groups.size(); ++i) {
    const handle_group& g = p->groups[i];
    rsrc_class_ctrl* cls = cdbi_class(g.class_id);
    if (!cls || group_handles[i].empty()) {
      for (const kz_resource_handle_t& h : group_handles[i]) {
        bool final = count_answer(ctb, 0);
        answer_slot(ctb, 0, &h, kErrBadHandle, ced, final);
      }
      continue;
    }
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* v = cmdu_make_common_cmd(cls, ctb, static_cast<std::uint32_t>(g.record.size()), &buf, 0x19);
    std::memcpy(buf, g.record.data(), g.record.size());
    mcp_make_cmd_grp_pkt_hdr(v);
    // Routed as the group's handles are: by node or through peer domains.
    v->ctb_flags = (v->ctb_flags & ~(CTB_SUBDIVIDED | CTB_GLOBALIZED)) | CTB_CLASS | CTB_VALIDATE |
                   (g.routing & (CTB_SUBDIVIDED | CTB_GLOBALIZED));
    bool dm = v->ctb_flags & CTB_SCOPE_DM;
    std::uint16_t own = dm ? node_number_DD : static_cast<std::uint16_t>(node_number_SR);
    bool elsewhere = false;
    if ((g.routing & kRouteByNode) && (v->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM))) {
      // A subdivided class's handles are validated on the node they name.
      std::uint16_t node = g.node ? g.node : own;
      v->ctb_flags |= CTB_SINGLE_NODE;
      v->ctb_node = node;
      elsewhere = node != own;
    } else if (dm && (g.routing & kRouteByPeerDomain) && g.node && g.node != own) {
      // A managed peer domain's handles go to the member that serves them, and
      // to another member when it cannot; a node in no peer domain by itself.
      peer_domain_trkng_blk* t = new_ptb();
      t->ctb = v;
      std::uint16_t pd = get_mnpd_id_from_node(g.node);
      if (pd == kNoNode) {
        t->nodes = std::make_unique<node_list>();
        t->nodes->ranges.push_back({g.node, g.node});
      } else {
        int hops = get_pd_hop_count(pd);
        t->entries.push_back({pd, g.node, static_cast<std::uint16_t>(hops < 0 ? 0xFFFF : hops), 0});
      }
      v->ctb_ptb = t;
      elsewhere = true;
    }
    if (elsewhere) {
      // Its answers are the node's, counted when it is sent there.
      v->ctb_rsp_pending = 0;
      v->ctb_slots[0].slot_pending = 0;
      queue_routed(v);
      continue;
    }
    queue_local(v);
  }
  free_block(ctb);
}
