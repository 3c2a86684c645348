// The managers' responses to the daemon's commands: the common check that finds
// the tracking block, the command and the target a response answers, and one
// handler per command code.
#include <algorithm>
#include <cstring>
#include <list>

#include "proto/cdef/cdef_format.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/rm_stream.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/commands/query_attrs.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/log/log.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/sched/sched.h"
#include "tavd/shm/shm.h"

namespace {

// The node named in an action's answer: the name the session records for this
// node (none when it records none). A peer's pseudo-session records none; its
// answer goes to a client on another node that hears from several nodes, and
// is the answer of this node in the peer's domain: that name tells the client
// which node answered (without it every remote answer would name no node).
std::string answering_node_name(const cmd_trkng_blk* ctb) {
  const log_conn_cb* s = ctb->ctb_session;
  if (!s) return {};
  if (s->lccb_node_name && !s->lccb_node_name->empty()) return *s->lccb_node_name;
  if (s->lccb_fd >= 0 || !(ctb->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM))) return {};
  const char* n = (ctb->ctb_flags & CTB_SCOPE_DM) ? get_node_name_from_number(DOMAIN_MGMT, node_number_DD)
                                                  : get_node_name_from_number(DOMAIN_PEER, static_cast<std::uint32_t>(node_number_SR));
  return n ? n : "";
}

constexpr int kMsgInternal = 137;
// Bound-table slots a manager may use: its tag's index sizes the class's table
// (a manager may run as another user), so an index beyond is refused (210).
constexpr std::uint32_t kMaxBoundIndex = 1u << 20;
constexpr std::uint32_t kErrAttrFailed = 0x40006;
constexpr int kMsgAttrFailed = 122;
constexpr int kMsgRsrcPattrError = 48, kMsgClassPattrError = 49, kMsgRsrcDattrError = 184, kMsgClassDattrError = 185;
constexpr std::int32_t kActivePeerDomain = 0x7FFFFFFE;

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
// A bound resource is the one asked for when its id words are (and, for a
// handle that carries its node, its location): a manager may put its own
// location on a handle that names no node.
bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  bool located = handle_has_node_id(a);
  return a.id1 == b.id1 && a.id2 == b.id2 && a.id3 == b.id3 && a.id4 == b.id4 && (!located || a.location == b.location);
}

// What a response answers.
struct rsp_ctx {
  rmp::ResponseHeader h;
  cmd_trkng_blk* ctb = nullptr;
  int slot = 0;
  rhcl_entry* entry = nullptr;  // a resource target's entry in the block's list
  std::uint32_t position = 0;
  rsrc_handle_cb* rh = nullptr;  // the bound resource, or the class's entry
  rsrc_class_ctrl* cls = nullptr;
  bool last() const { return h.flags & rmp::kRspLast; }
  bool klass() const { return h.target_kind == rmp::kTargetClass; }
  // The client record of this answer is the slot's final one.
  bool final() const { return last() && slot_final(ctb, slot) && !(ctb->ctb_flags & CTB_ENUM_CMD); }
  const kz_resource_handle_t& handle() const { return rh->handle; }
};

rsrc_inst* answered_inst(rsp_ctx& x);
var_inst* answered_var(rsrc_inst* ri, std::int32_t id);

void complete(rsp_ctx& x) {
  if (!x.last()) return;
  if (x.entry && x.entry->slot <= x.slot) x.entry->slot = static_cast<std::uint16_t>(x.slot + 1);
  tavu_compl_rccp_rcp_rsp(1, x.ctb, x.slot, x.entry);
}

// A response whose error area, value or result does not fit its message is
// refused as a malformed body, as the framing is: the manager's bytes (it may
// run as another user) are not made into a client's answer, and the commands
// still waiting on the connection get the answers of a manager that is gone.
int refuse_bad_record(const rsp_ctx& x, rsrc_mgr_ctrl* rm, const char* what) {
  tavd_trace(TRC_RMCTRL, 0, 40, "rmctrl: %s: response 0x%04x to block %u: %s\n", rm->rm_name.c_str(), x.h.code,
             x.ctb->ctb_index, what);
  return rmp::kRejMalformedBody;
}

bool this_node_or_unknown(std::uint64_t node_id) {
  return node_id == node_ID || get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], node_id) == kNoNode;
}

// A redirected target is answered once, for the command it was redirected at:
// the later commands of the block lose the answer they expected for it (and
// the block as many), and the target's entry is past the block. With `ced`
// each of those commands still waiting is answered with it (a redirect that
// cannot be followed), its command's last answer when it was the last owed.
void count_out_later(rsp_ctx& x, const std::vector<std::uint8_t>* ced = nullptr) {
  cmd_trkng_blk* ctb = x.ctb;
  bool answer = ced && !(ctb->ctb_flags & CTB_INTERNAL);
  for (int s = x.slot + 1; s < ctb->ctb_nslots; ++s) {
    ctb_slot& sl = ctb->ctb_slots[s];
    if (sl.slot_pending <= 0) continue;
    if (answer)
      answer_slot(ctb, s, x.klass() ? nullptr : &x.handle(), 0x40014, *ced,
                  slot_final(ctb, s) && !(ctb->ctb_flags & CTB_ENUM_CMD));
    --sl.slot_pending;
    --ctb->ctb_rsp_pending;
  }
  if (x.entry) x.entry->slot = static_cast<std::uint16_t>(ctb->ctb_nslots);
}

// A target of a globalized class that the manager says another node serves:
// a local client's command, in the peer domain's scope or in local scope, goes
// on to that node of the peer domain while its hop count lasts; a peer's
// command is answered with that node, and the asking daemon follows it. The later
// commands of the block owe nothing more for the target here. A local-scope
// client asks this node's manager, and what that manager has another node do
// for it (the daemon group's leader, for a domain-wide change) is still its
// answer.
bool follow_redirect(rsp_ctx& x) {
  cmd_trkng_blk* ctb = x.ctb;
  if ((ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_ENUM_CMD)) {
    // The daemon's own enumeration for a command follows the class like the
    // command would; where it cannot, the command hears that the class is not
    // available here.
    bool global = x.cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED;
    if (global && !(ctb->ctb_flags & CTB_SCOPE_DM) && ctb->ctb_hops >= 2 && redirect_hooks.redirect_command) {
      std::uint16_t node = get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], x.h.node_id);
      tavd_trace(TRC_RMCTRL, 0, 47, "rmctrl: enumeration block %u: the class is served on node %u\n", ctb->ctb_index,
                 node);
      redirect_hooks.redirect_command(ctb, node, nullptr, x.slot, ctb->ctb_hops);
    } else {
      // Not available here; a peer's command learns which node the manager named.
      cmd_enumerate_rsp(ctb, {}, 7, nullptr, x.h.node_id);
    }
    if (x.last()) tavu_compl_rccp_rcp_rsp(1, ctb, x.slot, x.entry);
    return true;
  }
  if ((ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_VALIDATE)) {
    // The daemon's validation of handles for a command answers that command:
    // re-sent to the node named like the command would be, else each of its
    // handles is not available here.
    cmd_trkng_blk* parent = parent_of(ctb);
    bool global = x.cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED;
    bool client = parent && parent->ctb_session && parent->ctb_session->lccb_fd >= 0;
    if (global && client && !(ctb->ctb_flags & CTB_SCOPE_DM) && ctb->ctb_hops >= 2 && redirect_hooks.redirect_command) {
      std::uint16_t node = get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], x.h.node_id);
      tavd_trace(TRC_RMCTRL, 0, 48, "rmctrl: validation block %u: the class is served on node %u\n", ctb->ctb_index,
                 node);
      redirect_hooks.redirect_command(ctb, node, nullptr, x.slot, ctb->ctb_hops);
    } else if (parent) {
      std::string here = block_node_name(parent);
      answer_validate_parent(ctb, validate_cmd_handles(ctb), 0x40014,
                             mcp_make_ced(block_locale(parent), 156, "s", here.c_str()));
    }
    if (x.last()) tavu_compl_rccp_rcp_rsp(1, ctb, x.slot, x.entry);
    return true;
  }
  bool movable = (x.cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) != 0;
  // In a management domain only a peer's command is told where to go: this
  // node's clients are answered here.
  bool peer_asked = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  if (!movable || ((ctb->ctb_flags & CTB_SCOPE_DM) && !peer_asked) ||
      (ctb->ctb_flags & CTB_INTERNAL) || !ctb->ctb_session || !redirect_hooks.redirect_command)
    return false;
  // A peer's command too: its block and entries start with the two moves a
  // peer's command gets, so that one it names back to its node is not sent on
  // from there again and again.
  int hops = x.klass() ? ctb->ctb_hops : x.entry->hops;
  if (hops < 2) return false;
  std::uint16_t node = get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], x.h.node_id);
  if (ctb->ctb_session->lccb_fd < 0) {
    std::string here = block_node_name(ctb);
    std::uint8_t* r = answer_slot(ctb, x.slot, x.klass() ? nullptr : &x.handle(), 0x40014,
                                  mcp_make_ced(block_locale(ctb), 156, "s", here.c_str()), x.final());
    if (r && redirect_hooks.mark_redirected) redirect_hooks.mark_redirected(ctb, r, x.h.node_id);
  } else {
    if (!x.klass()) x.entry->flags |= RE_ELSEWHERE;
    // The node serving a globalized class's commands is its coordinator: the
    // routing sends registrations and dynamic queries there, and this answer
    // is the only place the daemon learns which node it is.
    if (x.klass() && (x.cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) && !(ctb->ctb_flags & CTB_SCOPE_DM))
      cstate(x.cls)->coordinator = node;
    redirect_hooks.redirect_command(ctb, node, x.klass() ? nullptr : x.rh, x.slot, hops);
  }
  count_out_later(x);
  tavd_trace(TRC_RMCTRL, 0, 46, "rmctrl: block %u: the target is served on node %u (%d hops)\n", ctb->ctb_index, node,
             hops);
  if (x.last()) tavu_compl_rccp_rcp_rsp(1, ctb, x.slot, x.entry);
  return true;
}

int val_rccp_rcp_rsp(rsrc_mgr_ctrl* rm, const rmp::View& r, int expect, rsp_ctx* x) {
  x->h = rmp::read_response_header(r);
  std::uint32_t kind = x->h.target_kind;
  if ((expect && kind != static_cast<std::uint32_t>(expect)) || (kind != rmp::kTargetClass && kind != rmp::kTargetResource))
    return rmp::kRejRspTargetKind;
  x->ctb = ctb_lookup(x->h.block_index, x->h.block_seq);
  if (!x->ctb) {
    tavd_trace(TRC_RMCTRL, 1, 41, "rmctrl: %s answered block %u that is gone\n", rm->rm_name.c_str(), x->h.block_index);
    return rmp::kRejBlockGone;
  }
  cmd_trkng_blk* ctb = x->ctb;
  x->cls = cdbi_class(x->h.class_id());
  // A manager answers only blocks sent to a manager for its own classes: an
  // index another manager's block took (or one never sent) is not its to answer.
  if (!x->cls || ctb->ctb_class != x->h.class_id() || class_manager(x->cls) != rm || !(ctb->ctb_flags & CTB_RM_CMD))
    return rmp::kRejRspClass;
  if (x->h.command_index >= ctb->ctb_nslots) return rmp::kRejRspCommandIndex;
  x->slot = static_cast<int>(x->h.command_index);
  if ((x->h.flags & rmp::kRspRedirected) && x->h.code != rmp::kCmdStartMonitorMatch) {
    // Every node manages a subdivided class's own resources: nothing of it
    // lives on another node.
    if (x->cls->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) return rmp::kRejMovedSubdivided;
    if (this_node_or_unknown(x->h.node_id)) return rmp::kRejBadNode;
  }
  class_state* cs = cstate(x->cls);
  if (kind == rmp::kTargetClass) {
    ctb_slot& s = ctb->ctb_slots[x->slot];
    if (s.slot_pending <= 0 || (s.slot_flags & SLOT_ERROR)) return rmp::kRejClassComplete;
    s.slot_flags |= SLOT_PART;
    x->rh = &cs->entry;
    // The manager here serves the class's commands again: no other node is its
    // coordinator (the routing would send on what this node now serves).
    if (!(x->h.flags & rmp::kRspRedirected)) cs->coordinator = kNoNode;
  } else {
    rhcl* list = local_list(ctb, false);
    x->position = rmp::tag_position(x->h.target);
    if (!list || x->position >= list->sent || x->position >= list->e.size()) return rmp::kRejBoundMismatch;
    x->entry = &list->e[x->position];
    std::uint32_t index = rmp::tag_index(x->h.target);
    rsrc_handle_cb* b = index < cs->bound.size() ? cs->bound[index] : nullptr;
    if (!b) return rmp::kRejNoBoundResource;
    // The tag is the manager's: naming another resource than the command's
    // entry refuses its stream rather than stopping the daemon.
    if (rmp::tag_class(b->tag) != x->h.class_id() || rmp::tag_index(b->tag) != index || b != x->entry->rh)
      return rmp::kRejBoundMismatch;
    if (x->entry->slot > x->slot || x->entry->slot >= ctb->ctb_nslots) return rmp::kRejClassComplete;
    x->entry->flags |= RE_PART;
    x->rh = b;
  }
  if ((x->h.flags & rmp::kRspRedirected) &&
      (x->h.code == rmp::kCmdEnablePattrNot || x->h.code == rmp::kCmdDisablePattrNot ||
       x->h.code == rmp::kCmdStopMonitor)) {
    // The daemon's own caching or its end, or an end of monitoring: the
    // instance has moved to the node named, and the handler completes each
    // attribute and sends the registrations after it.
    if (rsrc_inst* ri = answered_inst(*x)) {
      ri->redirect_node = get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], x->h.node_id);
      ri->flags |= RI_REDIRECTED;
      tavd_trace(TRC_RMCTRL, 0, 49, "rmctrl: block %u: the %s is served on node %u\n", ctb->ctb_index,
                 x->klass() ? "class" : "resource", ri->redirect_node);
    }
    return 0;
  }
  if (x->h.flags & rmp::kRspRedirected && x->h.code != rmp::kCmdStartMonitorMatch) {
    if (follow_redirect(*x)) return rmp::kRejHandled;
    // The target lives on another node and the command cannot follow it (no peer
    // layer, not a globalized class, its hop count spent): the client hears that
    // it is not available here. A start of monitoring (made for a query) ends
    // for the variables it started: no value comes here for them. Those are
    // the answer's own (any outstanding one when it names none); the
    // instance's other variables may be monitored here.
    if (x->h.code == rmp::kCmdStartMonitor)
      if (rsrc_inst* ri = answered_inst(*x)) {
        std::vector<rmp::MonitorRspEntry> entries;
        rmp::View area;
        std::vector<var_inst*> ended;
        if (rmp::read_start_monitor_rsp(r, &entries, &area) && !entries.empty()) {
          for (const rmp::MonitorRspEntry& e : entries)
            if (var_inst* v = answered_var(ri, e.id); v && std::find(ended.begin(), ended.end(), v) == ended.end())
              ended.push_back(v);
        } else {
          for (var_inst* v : ri->vars)
            if (v) ended.push_back(v);
        }
        // The node named, for a query in the peer domain's scope that can follow.
        std::uint16_t named = x->h.node_id == node_ID ? kNoNode
                                                       : get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], x->h.node_id);
        for (var_inst* v : ended)
          if (v->state & VAR_START_OUT) {
            inst_complete_monitor_var(v, 0, rmp::kErrOnOtherNode, 0);
            v->state |= VAR_ELSEWHERE;
            v->elsewhere_node = named == kNoNode ? 0 : named;
          }
        if (ri->anchor.waiters) sched_wakeup_ri(&ri->anchor, 0);
      }
    std::string node = block_node_name(ctb);
    std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), 156, "s", node.c_str());
    if (!(ctb->ctb_flags & CTB_INTERNAL)) answer_slot(ctb, x->slot, x->klass() ? nullptr : &x->handle(), 0x40014, ced, x->final());
    count_out_later(*x, &ced);
    complete(*x);
    return rmp::kRejHandled;
  }
  return 0;
}

// A handler's result: 201 and 888 are not rejections.
int result(int rc) { return rc == rmp::kRejBlockGone || rc == rmp::kRejHandled ? 0 : rc; }

// The error area of a response entry: its code (0 none) and the client's detail.
struct entry_error {
  std::uint32_t code = 0;
  rmp::ErrorArea area;
  bool ok = true;
};
entry_error error_at(const rmp::View& r, std::uint32_t off) {
  entry_error e;
  bool present = false;
  if (!rmp::read_error_area(r, off, &e.area, &present)) {
    e.ok = false;
    return e;
  }
  if (present) e.code = e.area.code;
  return e;
}

// A manager's first-failure id as the client gets it: printable, bounded.
std::string printable(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (out.size() == kMaxFfdcId) break;
    if (c >= 0x21 && c <= 0x7e) out += c;
  }
  return out;
}

// The common part of a client record of the block's slot, with a manager error.
std::uint8_t* client_record(rsp_ctx& x, std::uint32_t base, const entry_error& err) {
  std::vector<std::uint8_t> ced = err.code ? manager_ced(x.ctb, err.area) : std::vector<std::uint8_t>{};
  std::uint8_t* r = mcprsp_d_common(x.ctb, x.slot, x.ctb->ctb_rsp_pending + 1, base, err.code, ced,
                                    slot_code_word(x.ctb, x.slot), err.code ? printable(err.area.ffdc_id) : std::string());
  if (!r) return nullptr;
  if (x.final()) set_final_flag(r);
  x.ctb->ctb_slots[x.slot].slot_flags |= SLOT_SENT;
  return r;
}

// A record of `fixed` bytes whose class name follows the fixed part (at 76).
std::uint8_t* named_record(rsp_ctx& x, std::uint32_t fixed, const entry_error& err, const kz_resource_handle_t& h) {
  const std::string& name = x.cls->def.name;
  std::uint32_t base = static_cast<std::uint32_t>(round8(fixed + name.size() + 1));
  std::uint8_t* r = client_record(x, base, err);
  if (!r) return nullptr;
  put_handle(r, tavp::kAnsHandle, h);
  put32(r, tavp::kAnsClassName, fixed);
  std::memcpy(r + fixed, name.c_str(), name.size() + 1);
  return r;
}

std::string text_of(const std::vector<std::uint8_t>& ced) {
  tavp::ErrorDetail d;
  if (!ced.empty() && tavp::decode_ced(ced.data(), ced.size(), kHostOrder, d)) return d.message;
  return "";
}

const char* attr_name_p(const rsrc_class_ctrl* cls, bool klass, std::int32_t id) {
  const auto& t = pattrs_of(cls, klass ? 'P' : 'p');
  if (id >= 0 && static_cast<std::size_t>(id) < t.size()) return t[static_cast<std::size_t>(id)].name.c_str();
  return "locally_undefined_attribute";
}

// ---- classes and resources bound

int tavrsp_bind_rccp(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rmp::ResponseHeader h = rmp::read_response_header(r);
  if (h.block_index != 0 || h.command_index != 0 || h.target_kind != rmp::kTargetManager) return rmp::kRejBadBind;
  std::vector<rmp::ClassEntry> entries;
  if (!rmp::read_bind_rccp_rsp(r, &entries)) return rmp::kRejBadBind;
  // Every class id first: a bad one refuses the answer before anything is bound.
  for (const rmp::ClassEntry& e : entries) {
    rsrc_class_ctrl* cls = cdbi_class(e.class_id);
    if (!cls || class_manager(cls) != rm) return rmp::kRejBindClass;
  }
  if (entries.empty()) return rmp::kRejEmptyList;
  for (const rmp::ClassEntry& e : entries) {
    rsrc_class_ctrl* cls = cdbi_class(e.class_id);
    std::uint32_t code = 0;
    if (!rmp::read_error_code(r, e.err, &code)) return rmp::kRejMalformedBody;
    if (code) return rmp::kRejErrorNotAllowed;
    class_state* cs = cstate(cls);
    if (!(cs->bind_flags & CB_BIND_REQUESTED)) return rmp::kRejNothingPending;
    cs->bind_flags = static_cast<std::uint16_t>((cs->bind_flags & ~CB_BIND_REQUESTED) | CB_BOUND);
    cs->entry.flags |= RH_BOUND;
    tavd_trace(TRC_RMCTRL, 0, 42, "rmctrl: class %s bound\n", cls->def.name.c_str());
    cmd_send_pending_to_RCCP(cls);
  }
  return 0;
}

int tavrsp_bind_rcp(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  // A bind answered after its block went (with its manager's connection
  // reset) is dropped like any late answer: the block index is the manager's.
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  std::vector<rmp::BindRcpRspEntry> entries;
  if (!rmp::read_bind_rcp_rsp(r, &entries)) return rmp::kRejMalformedBody;
  if (entries.empty()) return rmp::kRejEmptyList;
  rhcl* keep = local_list(x.ctb, false);
  class_state* cs = cstate(x.cls);
  bool marked = false;
  std::vector<kz_resource_handle_t> refused;
  int rc = 0;
  for (const rmp::BindRcpRspEntry& e : entries) {
    if (!keep || e.ref >= keep->e.size()) {
      rc = rmp::kRejBindHandle;
      break;
    }
    rsrc_handle_cb* rh = keep->e[e.ref].rh;
    if (!same_handle(rh->handle, e.handle)) {
      rc = rmp::kRejBindHandle;
      break;
    }
    if (!(rh->flags & RH_BIND_REQUESTED)) {
      rc = rmp::kRejNothingPending;
      break;
    }
    std::uint32_t code = 0;
    if (!rmp::read_error_code(r, e.err, &code)) {
      rc = rmp::kRejMalformedBody;
      break;
    }
    if (code) {
      rh->flags &= ~RH_BIND_REQUESTED;
      if (rh->flags & RH_REFUSED) {
        rc = rmp::kRejRefusedTwice;
        break;
      }
      if (!(rh->flags & RH_STALE)) {
        rh->flags |= RH_REFUSED;
        if (rh->inst) {
          inst_mark_var_insts(rh->inst, 0, false);
          marked = true;
        }
        enqueue_ng_rh(x.cls, rh);
        refused.push_back(rh->handle);
      }
      continue;
    }
    std::uint32_t index = rmp::tag_index(e.tag);
    if (rmp::tag_class(e.tag) != x.cls->def.class_id || index >= kMaxBoundIndex) {
      rc = rmp::kRejBindHandle;
      break;
    }
    if (cs->bound.size() <= index) cs->bound.resize(index + 16, nullptr);
    if (cs->bound[index]) {
      rc = rmp::kRejSlotOccupied;
      break;
    }
    rh->flags = static_cast<std::uint16_t>((rh->flags & ~RH_BIND_REQUESTED) | RH_BOUND);
    rh->tag = rmp::make_tag(x.cls->def.class_id, index);
    cs->bound[index] = rh;
    rh_hold(rh);
  }
  cmd_send_pending_to_RCP(x.cls);
  if (marked) sched_wakeup(reinterpret_cast<std::uintptr_t>(x.cls), static_cast<std::uintptr_t>(-1), 0);
  if (!refused.empty()) {
    sami_undefine_not(x.cls, refused);
    cmdu_undefine_not(x.cls, refused);
  }
  if (!rc) complete(x);
  return rc;
}

int tavrsp_unbind_rcp(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  std::vector<rmp::IndexEntry> entries;
  if (!rmp::read_index_entries(r, &entries)) return rmp::kRejMalformedBody;
  if (entries.empty()) return rmp::kRejEmptyList;
  class_state* cs = cstate(x.cls);
  for (const rmp::IndexEntry& e : entries) {
    std::uint32_t code = 0;
    if (!rmp::read_error_code(r, e.err, &code)) return rmp::kRejMalformedBody;
    if (code) return rmp::kRejErrorNotAllowed;
    rsrc_handle_cb* rh = e.id < cs->bound.size() ? cs->bound[e.id] : nullptr;
    if (!rh) return rmp::kRejNothingToUnbind;
    if (!(rh->flags & RH_UNBIND_REQUESTED)) return rmp::kRejNotUnbinding;
    cs->bound[e.id] = nullptr;
    rh->flags &= ~(RH_BOUND | RH_UNBIND_REQUESTED);
    rh_release(rh);
  }
  if (x.last() && cs->unbinds_outstanding) --cs->unbinds_outstanding;
  complete(x);
  return 0;
}

// ---- the client's commands

int tavrsp_enum_rsrc(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  std::uint32_t err_off = rmp::kNone;
  std::vector<kz_resource_handle_t> handles;
  if (!rmp::read_handles_rsp(r, &err_off, &handles)) return rmp::kRejMalformedBody;
  entry_error err = error_at(r, err_off);
  if (!err.ok) return rmp::kRejMalformedBody;
  if (err.code && !handles.empty()) return rmp::kRejEnumErrorWithHandles;
  if (check_filter_rh(&handles, x.cls)) return rmp::kRejForeignEnumHandle;
  if (x.ctb->ctb_flags & CTB_ENUM_CMD) {
    cmd_enumerate_rsp(x.ctb, handles, err.code ? 2 : 0);
  } else if (x.ctb->ctb_session) {
    const std::string& name = x.cls->def.name;
    std::size_t at = tavp::kAnsEnumSize;
    std::size_t name_at = at + 20 * handles.size();
    std::uint8_t* rec = client_record(x, static_cast<std::uint32_t>(round8(name_at + name.size() + 1)), err);
    if (rec) {
      put_handle(rec, tavp::kAnsHandle, x.cls->class_handle);
      put32(rec, tavp::kAnsClassName, static_cast<std::uint32_t>(name_at));
      put32(rec, tavp::kAnsEnumCount, static_cast<std::uint32_t>(handles.size()));
      put32(rec, tavp::kAnsEnumHandles, handles.empty() ? tavp::kAbsent : static_cast<std::uint32_t>(at));
      for (std::size_t i = 0; i < handles.size(); ++i) put_handle(rec, at + 20 * i, handles[i]);
      std::memcpy(rec + name_at, name.c_str(), name.size() + 1);
    }
  }
  complete(x);
  return 0;
}

int tavrsp_define(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  kz_resource_handle_t h{};
  std::uint32_t err_off = rmp::kNone;
  if (!rmp::read_define_rsp(r, &h, &err_off)) return rmp::kRejEnumErrorWithHandles;
  entry_error err = error_at(r, err_off);
  if (!err.ok) return refuse_bad_record(x, rm, "error area");
  if (std::uint8_t* rec = named_record(x, tavp::kAnsDefineSize, err, x.cls->class_handle)) {
    put_handle(rec, tavp::kAnsDefineHandle, h);
  }
  complete(x);
  return 0;
}

int tavrsp_simple(rsrc_mgr_ctrl* rm, const rmp::View& r, int expect, bool named) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, expect, &x)) return result(rc);
  entry_error err = error_at(r, r.u32(40));
  if (!err.ok) return refuse_bad_record(x, rm, "error area");
  if (named) named_record(x, tavp::kAnsRefreshSize, err, x.cls->class_handle);
  else if (std::uint8_t* rec = client_record(x, tavp::kAnsHandleSize, err)) put_handle(rec, tavp::kAnsHandle, x.handle());
  complete(x);
  return 0;
}
int tavrsp_refresh_cfg(rsrc_mgr_ctrl* rm, const rmp::View& r) { return tavrsp_simple(rm, r, rmp::kTargetClass, true); }
int tavrsp_online(rsrc_mgr_ctrl* rm, const rmp::View& r) { return tavrsp_simple(rm, r, rmp::kTargetResource, false); }

int tavrsp_validate_hndls(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  std::vector<rmp::ValidateRspEntry> entries;
  if (!rmp::read_validate_rsp(r, &entries)) return rmp::kRejMalformedBody;
  for (const rmp::ValidateRspEntry& e : entries)
    if (!error_at(r, e.err).ok) return refuse_bad_record(x, rm, "error area");
  // The daemon's validation for a command answers that command; a peer's
  // (made for a command there) answers the peer, its last record final.
  bool own = !(x.ctb->ctb_flags & CTB_INTERNAL);
  cmd_trkng_blk* answered = (x.ctb->ctb_flags & CTB_VALIDATE) && !own ? parent_of(x.ctb) : x.ctb;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const rmp::ValidateRspEntry& e = entries[i];
    if (!answered || answered->ctb_rsp_pending <= 0) break;
    entry_error err = error_at(r, e.err);
    bool final = own ? i + 1 == entries.size() && x.final() : count_answer(answered, 0);
    std::vector<std::uint8_t> ced = err.code && !err.area.dflt.empty() ? manager_ced(answered, err.area)
                                    : err.code ? mcp_make_ced(block_locale(answered), kMsgInternal, "iis", 0, 0, "validate")
                                               : std::vector<std::uint8_t>{};
    std::uint8_t* rec = mcprsp_d_common(answered, 0, answered->ctb_rsp_pending + 1, tavp::kAnsHandleSize, err.code, ced,
                                        slot_code_word(answered, 0));
    if (rec) {
      put_handle(rec, tavp::kAnsHandle, e.handle);
      if (final) set_final_flag(rec);
    }
  }
  if (answered && answered != x.ctb) free_block(answered);
  complete(x);
  return 0;
}

int tavrsp_invoke_action(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::uint32_t err_off = rmp::kNone;
  std::vector<rmp::ActionRspEntry> entries;
  if (!rmp::read_action_rsp(r, &err_off, &entries)) return rmp::kRejMalformedBody;
  entry_error err = error_at(r, err_off);
  if (!err.ok) {
    return refuse_bad_record(x, rm, "error area");
  }
  std::vector<const rmp::ActionRspEntry*> results;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> failed;
  for (const rmp::ActionRspEntry& e : entries) {
    if (e.has_result) results.push_back(&e);
    else failed.emplace_back(e.w0, e.w1);
  }
  // Every result checked before any answer is made.
  std::vector<rmp::Bytes> areas(results.size());
  std::vector<rmp::Slot> slots(results.size());
  for (std::size_t i = 0; i < results.size(); ++i)
    if (!rmp::copy_value(results[i]->result, KZ_SD_PTR, rmp::Slot{static_cast<std::uint64_t>(results[i]->result.size()) << 32},
                         &areas[i], &slots[i])) {
      return refuse_bad_record(x, rm, "action result");
    }
  // The error goes with failed entries; a manager that answers with no entry at
  // all and an error failed the action as a whole, which must not read as done.
  entry_error first_err = !failed.empty() || entries.empty() ? err : entry_error{};
  std::size_t n = results.empty() ? 1 : results.size();
  bool last = x.last();
  const std::string& name = x.cls->def.name;
  // From protocol level 17 the answer names the node that ran the action (in a
  // peer domain the client hears from several).
  std::string node = x.ctb->ctb_version >= 0x11 ? answering_node_name(x.ctb) : std::string();
  bool extension = x.ctb->ctb_version > 0x10;  // word 28 is the level-16 word before
  std::string pd = extension && x.klass() && x.ctb->ctb_version >= 0x14 ? (cluster_name == "IW" ? pd_name_sub : cluster_name)
                                                                        : std::string();
  for (std::size_t i = 0; i < n; ++i) {
    // Only the final answer of the slot carries the final bit.
    x.h.flags = static_cast<std::uint16_t>(i + 1 == n && last ? x.h.flags | rmp::kRspLast : x.h.flags & ~rmp::kRspLast);
    std::size_t area_at = tavp::kAnsActionSize;
    std::size_t area_len = results.empty() ? 0 : areas[i].size();
    std::size_t name_at = area_at + round8(area_len);
    std::size_t node_at = name_at + name.size() + 1;
    std::size_t pd_at = node.empty() ? node_at : node_at + node.size() + 1;
    std::size_t ext_at = round8(pd.empty() ? pd_at : pd_at + pd.size() + 1);
    // The first answer lists the manager's failed entries in its extension
    // (answer_records.h).
    const std::size_t listed = i == 0 ? failed.size() : 0;
    std::size_t failed_at = ext_at + tavp::kActionExtSize;
    std::size_t end = extension ? failed_at + 8 * listed : ext_at;
    std::uint8_t* rec = client_record(x, static_cast<std::uint32_t>(round8(end)), i == 0 ? first_err : entry_error{});
    if (!rec) continue;
    put_handle(rec, tavp::kAnsHandle, x.klass() ? x.cls->class_handle : x.handle());
    put32(rec, tavp::kAnsClassName, static_cast<std::uint32_t>(name_at));
    std::memcpy(rec + name_at, name.c_str(), name.size() + 1);
    if (!node.empty()) std::memcpy(rec + node_at, node.c_str(), node.size() + 1);
    put32(rec, tavp::kAnsActionNode,
          x.ctb->ctb_version == 0x10 ? 0 : node.empty() ? tavp::kAbsent : static_cast<std::uint32_t>(node_at));
    if (extension) {
      if (!pd.empty()) std::memcpy(rec + pd_at, pd.c_str(), pd.size() + 1);
      put32(rec, tavp::kOffRspFlags, load_u32(rec + tavp::kOffRspFlags, kHostOrder) | tavp::kRspActionExtension);
      put32(rec, tavp::kOffRspActionExt, static_cast<std::uint32_t>(ext_at));
      put32(rec, ext_at + tavp::kActionExtPd, pd.empty() ? 0 : static_cast<std::uint32_t>(pd_at));
      put32(rec, ext_at + tavp::kActionExtFailedCount, static_cast<std::uint32_t>(listed));
      put32(rec, ext_at + tavp::kActionExtFailed, listed ? static_cast<std::uint32_t>(failed_at) : tavp::kAbsent);
      put32(rec, ext_at + 12, 0);
      for (std::size_t k = 0; k < listed; ++k) {
        put32(rec, failed_at + 8 * k, failed[k].first);
        put32(rec, failed_at + 8 * k + 4, failed[k].second);
      }
    }
    if (results.empty()) {
      put32(rec, tavp::kAnsActionType, KZ_NONE);
      continue;
    }
    put32(rec, tavp::kAnsActionType, KZ_SD_PTR);
    std::memcpy(rec + area_at, areas[i].data(), area_len);
    rmp::write_slot(rec + tavp::kAnsActionValue, KZ_SD_PTR, slots[i], kHostOrder);
    put32(rec, tavp::kOffRspRmdataOff, static_cast<std::uint32_t>(area_at));
    put32(rec, tavp::kOffRspRmdataLen, static_cast<std::uint32_t>(area_len));
  }
  x.h.flags = static_cast<std::uint16_t>(last ? x.h.flags | rmp::kRspLast : x.h.flags & ~rmp::kRspLast);
  complete(x);
  return 0;
}

int tavrsp_get_attr(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::vector<rmp::ValueRspEntry> entries;
  rmp::View area;
  if (!rmp::read_value_rsp(r, &entries, &area)) return rmp::kRejMalformedBody;
  // What the command asked of the daemon's own attributes (the mark of its record).
  std::uint32_t asked = 0;
  if (const xmit_cb* cx = x.ctb->ctb_xcb; cx && static_cast<std::uint32_t>(x.slot) + 1 < cx->used)
    asked = query_attrs_asked(cx->slots[x.slot + 1].addr, cx->slots[x.slot + 1].length);
  std::vector<answer_value> values;
  std::list<std::vector<std::uint8_t>> names_kept;  // NodeNameList values the answer points into
  int failed = 0;
  std::string pd_text = cluster_name == "IW" ? "" : cluster_name;
  rmp::View pd_view(reinterpret_cast<const std::uint8_t*>(pd_text.c_str()), pd_text.size() + 1, kHostOrder);
  auto peer_domain = [&] {
    answer_value a;
    a.name = "ActivePeerDomain";
    a.id = kActivePeerDomain;
    a.type = KZ_CHAR_PTR;
    a.area = pd_view;
    a.slot = rmp::Slot{static_cast<std::uint64_t>(pd_view.size()) << 32};
    return a;
  };
  for (const rmp::ValueRspEntry& e : entries) {
    entry_error err = error_at(r, e.err);
    if (!err.ok) {
      return refuse_bad_record(x, rm, "error area");
    }
    // The attribute that only named the resources, and a manager's answer for
    // an attribute the daemon makes (a record of another daemon may still name
    // it): the daemon's own values stand.
    if ((asked & QA_CARRIER) && !x.klass()) continue;
    if (!x.klass() && (e.id == kActivePeerDomain || e.id == kNodeNameListId)) {
      if (e.id == kActivePeerDomain && !(asked & QA_PEER_DOMAIN)) values.push_back(peer_domain());
      continue;
    }
    answer_value a;
    a.id = e.id;
    a.name = attr_name_p(x.cls, x.klass(), e.id);
    if (err.code) {
      if (err.code == rmp::kErrNotSupported) continue;
      log_err(LOG_DEST_STDERR, TAVD_HERE, x.klass() ? kMsgClassPattrError : kMsgRsrcPattrError, err.code, e.id,
              x.cls->def.name.c_str(), rm->rm_name.c_str());
      ++failed;
      continue;
    }
    if (!rmp::type_is_value(e.type) && e.type != KZ_NONE) {
      return refuse_bad_record(x, rm, "value type");
    }
    a.type = e.type;
    a.area = area;
    a.slot = e.slot();
    if (type_is_pointer_value(a.type)) {
      rmp::Bytes scratch;
      rmp::Slot out;
      if (!rmp::copy_value(area, a.type, a.slot, &scratch, &out)) {
        return refuse_bad_record(x, rm, "value outside its area");
      }
    } else if (rmp::type_is_32bit(a.type)) {
      a.slot.bits &= 0xFFFFFFFFu;
    }
    if ((x.ctb->ctb_flags & CTB_NODE_NAMES) && !x.klass() && e.id == x.cls->nodeids_attr_id &&
        a.type == KZ_UINT64_ARRAY) {
      // The node ids the client asked to see as names: the generated NodeNameList
      // (beside the ids themselves when it named both).
      if (asked & QA_NODE_IDS_TOO) values.push_back(a);
      rmp::View v(area.data() + std::min<std::size_t>(a.slot.off(), area.size()),
                  a.slot.off() <= area.size() ? std::min<std::size_t>(a.slot.len(), area.size() - a.slot.off()) : 0,
                  kHostOrder);
      std::uint32_t n = v.u32(0);
      std::vector<std::uint64_t> ids;
      for (std::uint32_t k = 0; k < n && v.has(8 + 8ull * k, 8); ++k) ids.push_back(v.u64(8 + 8ull * k));
      names_kept.push_back(xlate_node_ID_to_NNL(x.ctb, ids.data(), static_cast<std::uint32_t>(ids.size())));
      const std::vector<std::uint8_t>& names = names_kept.back();
      a.name = "NodeNameList";
      a.id = kNodeNameListId;
      a.type = KZ_CHAR_PTR_ARRAY;
      a.area = rmp::View(names.data(), names.size(), kHostOrder);
      a.slot = rmp::Slot{static_cast<std::uint64_t>(names.size()) << 32};
    }
    values.push_back(std::move(a));
  }
  if ((asked & QA_PEER_DOMAIN) && !x.klass()) values.push_back(peer_domain());
  std::uint32_t error = 0;
  std::vector<std::uint8_t> ced;
  if (failed) {
    error = kErrAttrFailed;
    ced = mcp_make_ced(block_locale(x.ctb), kMsgAttrFailed, "i", failed);
  }
  build_query_answer(x.ctb, x.slot, x.klass() ? x.cls->class_handle : x.handle(), error, ced, values, x.final(), 0);
  complete(x);
  return 0;
}

int tavrsp_set_attr(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::vector<rmp::IndexEntry> entries;
  if (!rmp::read_index_entries(r, &entries)) return rmp::kRejMalformedBody;
  struct refused {
    std::string name, text;
    std::uint32_t code;
  };
  std::vector<refused> out;
  entry_error first;
  for (const rmp::IndexEntry& e : entries) {
    entry_error err = error_at(r, e.err);
    if (!err.ok) {
      return refuse_bad_record(x, rm, "error area");
    }
    if (!err.code) continue;
    if (!first.code) first = err;
    std::string text = text_of(manager_ced(x.ctb, err.area));
    if (text.size() > 4096) text.resize(4096);
    out.push_back({attr_name_p(x.cls, x.klass(), static_cast<std::int32_t>(e.id)), text, err.code});
  }
  const std::string& name = x.cls->def.name;
  std::size_t entries_at = tavp::kAnsSetSize;
  std::size_t text_at = entries_at + tavp::kAnsSetEntry * out.size();
  std::string texts;
  auto text = [&](const std::string& t) {
    std::uint32_t at = static_cast<std::uint32_t>(text_at + texts.size());
    texts += t;
    texts.push_back('\0');
    return at;
  };
  std::uint32_t class_at = text(name);
  bool pd = x.klass() && x.ctb->ctb_version >= 0x14;
  std::uint32_t pd_at = pd ? text(cluster_name == "IW" ? pd_name_sub : cluster_name) : 0;
  std::vector<std::uint32_t> name_at, msg_at;
  for (const refused& f : out) {
    name_at.push_back(text(f.name));
    msg_at.push_back(text(f.text));
  }
  std::uint8_t* rec = client_record(x, static_cast<std::uint32_t>(round8(text_at + texts.size())), first);
  if (rec) {
    put_handle(rec, tavp::kAnsHandle, x.klass() ? x.cls->class_handle : x.handle());
    put32(rec, tavp::kAnsClassName, class_at);
    put32(rec, tavp::kAnsSetNode, 0);
    put32(rec, tavp::kAnsSetPd, pd_at);
    put32(rec, tavp::kAnsSetCount, static_cast<std::uint32_t>(out.size()));
    put32(rec, tavp::kAnsSetEntries, out.empty() ? tavp::kAbsent : static_cast<std::uint32_t>(entries_at));
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::size_t at = entries_at + tavp::kAnsSetEntry * i;
      put32(rec, at, name_at[i]);
      put32(rec, at + 4, out[i].code);
      put32(rec, at + 8, msg_at[i]);
      put32(rec, at + 12, 0);
    }
    std::memcpy(rec + text_at, texts.data(), texts.size());
  }
  complete(x);
  return 0;
}

// ---- caching and monitoring

// The instance a caching or monitoring answer is for.
rsrc_inst* answered_inst(rsp_ctx& x) {
  ctb_exec* e = exec_if(x.ctb);
  if (!e) return nullptr;
  std::size_t i = x.klass() ? 0 : x.position;
  return i < e->batch_insts.size() ? e->batch_insts[i] : nullptr;
}

void wake_if_cached(rsrc_class_ctrl* cls) {
  if (cls->pattr_caching == 0) sched_wakeup(reinterpret_cast<std::uintptr_t>(cls), static_cast<std::uintptr_t>(-1), 0);
}

int tavrsp_enable_pattr_not(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::vector<rmp::ValueRspEntry> entries;
  rmp::View area;
  if (!rmp::read_value_rsp(r, &entries, &area)) return rmp::kRejMalformedBody;
  if (entries.empty()) return rmp::kRejEmptyList;
  rsrc_inst* ri = answered_inst(x);
  if (!ri) {
    complete(x);
    return 0;
  }
  bool moved = ri->flags & RI_REDIRECTED;
  std::vector<std::int32_t> disable;
  var_inst* chain = nullptr;
  var_inst* redirect = nullptr;
  for (const rmp::ValueRspEntry& e : entries) {
    std::uint32_t code = 0;
    if (!rmp::read_error_code(r, e.err, &code)) return rmp::kRejMalformedBody;
    if (code && code != rmp::kErrOnOtherNode && code != rmp::kErrNotSupported && !(code == rmp::kErrNotMonitored && !x.klass()))
      return rmp::kRejErrorNotAllowed;
    cached_pattr* c = e.id >= 0 && static_cast<std::size_t>(e.id) < ri->cached.size() ? ri->cached[static_cast<std::size_t>(e.id)] : nullptr;
    if (!c || !(c->flags & CPA_ENABLE_OUT)) continue;
    if (inst_complete_pattr_caching(ri, c, code)) disable.push_back(e.id);
    else if (!code && !moved && do_pattr_update(c, e.type, e.slot(), area, &chain))
      tavd_trace(TRC_RMCTRL, 0, 43, "rmctrl: %s: cached value of %d does not fit\n", rm->rm_name.c_str(), e.id);
    if ((code == rmp::kErrNotSupported || code == rmp::kErrOnOtherNode || moved) && c->var && c->var->preds) {
      c->var->chain = redirect;
      redirect = c->var;
    }
  }
  if (!disable.empty()) cmdu_enable_disable_pattr_notify(false, nullptr, x.cls, ri, disable);
  if (redirect && moved) {
    reg_redirect(redirect, nullptr, 0);
  } else if (redirect) {
    // No node to follow: its registrations hear the attribute's state here
    // (not supported, or watched elsewhere) rather than lose it.
    var_inst* tail = redirect;
    while (tail->chain) tail = tail->chain;
    tail->chain = chain;
    chain = redirect;
  }
  if (chain) evgen_eval(chain, -1, 0);
  wake_if_cached(x.cls);
  complete(x);
  return 0;
}

int tavrsp_disable_pattr_not(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::vector<rmp::IndexEntry> entries;
  if (!rmp::read_index_entries(r, &entries)) return rmp::kRejMalformedBody;
  if (entries.empty()) return rmp::kRejEmptyList;
  rsrc_inst* ri = answered_inst(x);
  std::vector<std::int32_t> enable;
  for (const rmp::IndexEntry& e : entries) {
    std::uint32_t code = 0;
    if (!rmp::read_error_code(r, e.err, &code)) return rmp::kRejMalformedBody;
    if (code && !(code == rmp::kErrNotMonitored && !x.klass())) return rmp::kRejErrorNotAllowed;
    if (!ri) continue;
    std::int32_t id = static_cast<std::int32_t>(e.id);
    cached_pattr* c = id >= 0 && static_cast<std::size_t>(id) < ri->cached.size() ? ri->cached[static_cast<std::size_t>(id)] : nullptr;
    if (!c || !(c->flags & CPA_DISABLE_OUT)) continue;
    if (inst_complete_stop_pattr_caching(ri, c, code)) enable.push_back(id);
  }
  if (ri && !enable.empty()) {
    cmdu_enable_disable_pattr_notify(true, nullptr, x.cls, ri, enable);
    x.cls->pattr_caching += static_cast<std::uint32_t>(enable.size());
  }
  complete(x);
  return 0;
}

var_inst* answered_var(rsrc_inst* ri, std::int32_t id) {
  if (!ri || id < 0 || static_cast<std::size_t>(id) >= ri->vars.size()) return nullptr;
  return ri->vars[static_cast<std::size_t>(id)];
}

int tavrsp_start_monitor(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::vector<rmp::MonitorRspEntry> entries;
  rmp::View area;
  if (!rmp::read_start_monitor_rsp(r, &entries, &area)) return rmp::kRejMalformedBody;
  rsrc_inst* ri = answered_inst(x);
  seg_ctrl* seg = shm_seg_of(rm);
  var_inst* stops = nullptr;
  var_inst* chain = nullptr;
  int nstops = 0;
  bool moved = ri && (ri->flags & RI_REDIRECTED);
  for (const rmp::MonitorRspEntry& e : entries) {
    entry_error err = error_at(r, e.err);
    if (!err.ok) return rmp::kRejMalformedBody;
    var_inst* v = answered_var(ri, e.id);
    if (!v || !(v->state & VAR_START_OUT)) continue;
    std::uint32_t code = err.code;
    if (code && code != rmp::kErrOnOtherNode) {
      log_err(LOG_DEST_STDERR, TAVD_HERE, x.klass() ? kMsgClassDattrError : kMsgRsrcDattrError, code,
              v->dattr ? v->dattr->name.c_str() : "", x.cls->def.name.c_str(), rm->rm_name.c_str());
      if (r.order() == kHostOrder && e.err != rmp::kNone) log_rm_error(r.data() + e.err, r.data(), r.size());
    }
    int delivery = (e.flags & rmp::kMonValueLater) ? 2 : (e.flags & rmp::kMonInShm) ? 1 : 0;
    bool shm_var = v->var_type == kz::cdef::kCounter || v->var_type == kz::cdef::kQuantity;
    if (!code && shm_var && (!seg || !shm_slot_ok(seg, e.shm_offset, v->data_type))) {
      // A value the daemon cannot read where the manager says it is.
      tavd_trace(TRC_RMCTRL, 0, 44, "rmctrl: %s: value of %d at an unusable offset %u\n", rm->rm_name.c_str(), e.id,
                 e.shm_offset);
      code = rmp::kErrNotSupported;
      delivery = 0;
    }
    if (inst_complete_monitor_var(v, e.shm_offset, code, code ? 0 : delivery)) {
      v->chain = stops;
      stops = v;
      ++nstops;
      continue;
    }
    // An error (0x10015 too) leaves the variable without data and wakes its
    // query; its registrations are not redirected. 0x10015 is what the managers
    // answer for an attribute their resource does not have: the resource is
    // still here, and sending its registrations after it would drop their
    // predicates with no node to go to. The other variables stay monitored.
    if (code || moved) {
      v->state |= VAR_NO_DATA;
      ri->set_ready(e.id);
      continue;
    }
    if (v->var_type == kz::cdef::kState && delivery == 0) {
      if (do_dattr_obsv(ri, e.id, e.type, e.slot(), area, &chain))
        tavd_trace(TRC_RMCTRL, 0, 45, "rmctrl: %s: first value of %d does not fit\n", rm->rm_name.c_str(), e.id);
    } else if (v->var_type == kz::cdef::kQuantum) {
      v->cur = 0;
      v->cur_buf.clear();
      v->state &= ~VAR_NO_VALUE;
      ri->set_ready(e.id);
    }
  }
  if (ri && ri->anchor.waiters) sched_wakeup_ri(&ri->anchor, 0);
  if (stops) cmdu_start_stop_monitor(false, x.cls, stops, nstops, nullptr);
  if (chain) evgen_eval(chain, -1, 0);
  complete(x);
  return 0;
}

int tavrsp_stop_monitor(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, 0, &x)) return result(rc);
  std::vector<rmp::IndexEntry> entries;
  if (!rmp::read_index_entries(r, &entries)) return rmp::kRejMalformedBody;
  rsrc_inst* ri = answered_inst(x);
  var_inst* starts = nullptr;
  int n = 0;
  // An entry's error does not end the handling of the others: their variables
  // would keep their stop outstanding for good (none of them is asked again).
  for (const rmp::IndexEntry& e : entries) {
    std::uint32_t code = 0;
    if (!rmp::read_error_code(r, e.err, &code)) return rmp::kRejMalformedBody;
    var_inst* v = answered_var(ri, static_cast<std::int32_t>(e.id));
    if (!v || !(v->state & VAR_STOP_OUT)) continue;
    if (inst_complete_stop_monitor_var(v, code)) {
      v->chain = starts;
      starts = v;
      ++n;
    }
  }
  if (starts) cmdu_start_stop_monitor(true, x.cls, starts, n, nullptr);
  complete(x);
  return 0;
}

int tavrsp_start_monitor_match(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  std::uint32_t err_off = rmp::kNone;
  std::vector<kz_resource_handle_t> handles;
  if (!rmp::read_handles_rsp(r, &err_off, &handles)) return rmp::kRejMalformedBody;
  std::uint32_t code = 0;
  if (!rmp::read_error_code(r, err_off, &code)) return rmp::kRejMalformedBody;
  if (x.h.flags & rmp::kRspRedirected) code = rmp::kErrOnOtherNode;
  else if (check_filter_rh(&handles, x.cls)) return rmp::kRejForeignEnumHandle;
  ctb_exec* e = exec_if(x.ctb);
  if (e)
    sami_match_rsp(e->parent_index, e->parent_seq, handles, (x.ctb->ctb_flags & CTB_REENABLE) ? 4 : 1,
                   code == rmp::kErrOnOtherNode ? 4 : code ? 2 : 0, x.h.node_id);
  complete(x);
  return 0;
}

int tavrsp_stop_monitor_match(rsrc_mgr_ctrl* rm, const rmp::View& r) {
  rsp_ctx x;
  if (int rc = val_rccp_rcp_rsp(rm, r, rmp::kTargetClass, &x)) return result(rc);
  std::uint32_t code = 0;
  if (!rmp::read_error_code(r, r.u32(40), &code)) return rmp::kRejMalformedBody;
  if (code && code != rmp::kErrNotMonitored) return rmp::kRejErrorNotAllowed;
  complete(x);
  return 0;
}

}  // namespace

void register_notification_handlers();

void tavd_rmrsp_register() {
  register_notification_handlers();
  rm_set_response_handler(rmp::kCmdValidateHandles, tavrsp_validate_hndls);
  rm_set_response_handler(rmp::kCmdBindRccp, tavrsp_bind_rccp);
  rm_set_response_handler(rmp::kCmdEnumRsrc, tavrsp_enum_rsrc);
  rm_set_response_handler(rmp::kCmdEnumSelectRsrc, tavrsp_enum_rsrc);
  rm_set_response_handler(rmp::kCmdBindRcp, tavrsp_bind_rcp);
  rm_set_response_handler(rmp::kCmdUnbindRcp, tavrsp_unbind_rcp);
  rm_set_response_handler(rmp::kCmdDefineRsrc, tavrsp_define);
  rm_set_response_handler(rmp::kCmdUndefineRsrc, tavrsp_define);
  rm_set_response_handler(rmp::kCmdRefreshConfig, tavrsp_refresh_cfg);
  rm_set_response_handler(rmp::kCmdInvokeAction, tavrsp_invoke_action);
  rm_set_response_handler(rmp::kCmdGetAttrValue, tavrsp_get_attr);
  rm_set_response_handler(rmp::kCmdSetAttrValue, tavrsp_set_attr);
  rm_set_response_handler(rmp::kCmdOnline, tavrsp_online);
  rm_set_response_handler(rmp::kCmdOffline, tavrsp_online);
  rm_set_response_handler(rmp::kCmdReset, tavrsp_online);
  rm_set_response_handler(rmp::kCmdEnablePattrNot, tavrsp_enable_pattr_not);
  rm_set_response_handler(rmp::kCmdDisablePattrNot, tavrsp_disable_pattr_not);
  rm_set_response_handler(rmp::kCmdStartMonitor, tavrsp_start_monitor);
  rm_set_response_handler(rmp::kCmdStopMonitor, tavrsp_stop_monitor);
  rm_set_response_handler(rmp::kCmdStartMonitorMatch, tavrsp_start_monitor_match);
  rm_set_response_handler(rmp::kCmdStopMonitorMatch, tavrsp_stop_monitor_match);
}
