// Formatting validated commands into the daemon's internal commands: the tracking
// block's kind, class, flags and target, and the record that local processing executes
// or sends to a resource manager.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/cmd_functions.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/dispatch.h"
#include "tavd/commands/query_attrs.h"
#include "tavd/commands/validation_data.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_selection.h"

namespace {

// Takes 64 bits so that the sum and the added 7 are computed without wrapping at 32 bits; the
// result is narrowed afterwards. 36 becomes 40.
std::uint32_t round8(std::uint64_t n) { return static_cast<std::uint32_t>((n + 7) & ~std::uint64_t{7}); }

// A writer over a buffer that the transmit block or a vector owns. It checks no bounds, so each
// caller must size the buffer for the highest offset it writes. Values go through memcpy, so
// offsets need no alignment.
struct rec {
  std::uint8_t* p;
  void u32(std::size_t off, std::uint32_t v) { std::memcpy(p + off, &v, 4); }
  void u16(std::size_t off, std::uint16_t v) { std::memcpy(p + off, &v, 2); }
  // The test for zero lets callers pass a null source with length 0, as an absent data_area does.
  void bytes(std::size_t off, const void* src, std::size_t n) {
    if (n) std::memcpy(p + off, src, n);
  }
};

// The record the formatter running now made (its segments that follow, a
// select string's copy, are not the record).
const std::uint8_t* g_record = nullptr;

// A resource-manager record: length, code, zero.
rec rm_record(cmd_trkng_blk* ctb, std::uint32_t size, std::uint16_t code, std::uint32_t slots) {
  // The slot count matters on the block's first call alone, when the transmit block is made; it
  // must then cover all commands of the group. Slot 0 stays free for the header that
  // mcp_make_cmd_grp_pkt_hdr builds later. The buffer arrives cleared, so words that a formatter
  // does not write are zero.
  rec r{mcp_get_next_cmd_buf(ctb, size, slots)};
  r.u32(0, size);
  r.u16(4, code);
  g_record = r.p;
  return r;
}

// A record for the daemon's own processing: length, code word, command id.
rec own_record(cmd_trkng_blk* ctb, std::uint32_t size, const cmd_view& c, std::uint32_t slots = 1) {
  // Unlike a manager's record, the code word takes all of bytes 4 to 7 and the command id follows,
  // so a formatter's own fields start at 12 instead of 8.
  rec r{mcp_get_next_cmd_buf(ctb, size, slots)};
  r.u32(0, size);
  r.u32(4, c.code_word());
  r.u32(8, c.id());
  g_record = r.p;
  return r;
}

// Trace point 64: the finished record.
void trace_record(cmd_trkng_blk* ctb) {
  // The pointer is cleared before any return, so a later formatter cannot match a record of an
  // earlier one. The slots are searched because the slot knows the record's length.
  const std::uint8_t* record = g_record;
  g_record = nullptr;
  if (!traced(TRC_MCP, 1) || !ctb->ctb_xcb || !record) return;
  for (std::uint32_t i = 0; i < ctb->ctb_xcb->used; ++i) {
    const xcb_slot& s = ctb->ctb_xcb->slots[i];
    if (s.addr == record) tavd_trace_data(TRC_MCP, 1, 64, s.addr, s.length);
  }
}

// The client's data area (copied unchanged into every record that carries one).
struct data_area {
  // Points into the client's group, which mcp_process_client_cmds frees when it returns;
  // formatters must copy the bytes and never keep the pointer. Without a data area the pointer is
  // null and the length is forced to 0.
  const std::uint8_t* p = nullptr;
  std::uint32_t len = 0;
  explicit data_area(const cmd_view& c) {
    std::uint32_t off;
    if (c.data_area(&off, &len)) p = c.p + off;
    else len = 0;
  }
};

// Has to be asked before the formatter makes its record. A new transmit block counts slot 0 as
// used, so one used slot means no command yet; after the first record the count is 2 and the
// answer turns false.
bool first_slot(const cmd_trkng_blk* ctb) { return !ctb->ctb_xcb || ctb->ctb_xcb->used <= 1; }

void sorted(std::vector<std::int32_t>* ids) { std::sort(ids->begin(), ids->end()); }

// The target of the class and select commands, set on the block's first slot.
void shared_target(const cmd_view& c, vd_target* d, cmd_trkng_blk* ctb) {
  // Runs after set_first, since it reads the scope and routing flags collected in the block. In a
  // subdivided class the target is one node, a node list or, for some codes without a list, a node
  // chosen here. A globalized class in the DM scope also gets a peer-domain tracking block.
  std::uint32_t code = c.code();
  if (ctb->ctb_flags & CTB_SUBDIVIDED) {
    node_list_ptr& list = d->sel.scope.list;
    // A list that holds exactly one node becomes a plain node number: a single range 5 to 5 sets
    // ctb_node to 5, while 5 to 6 or two ranges keep the list.
    if (list && list->ranges.size() == 1 && list->ranges[0].first == list->ranges[0].last) {
      ctb->ctb_node = list->ranges[0].first;
      ctb->ctb_flags |= CTB_SINGLE_NODE;
    } else if (list) {
      // The ranges must be looked at before the list is released on the next line, which leaves
      // the pointer null. From then on the block owns the list.
      if (code == 9 && list->ranges.empty()) ctb->ctb_flags |= CTB_LOCAL_AGAIN | CTB_PRESTEP;
      ctb->ctb_nodes = list.release();
    } else if ((code == 0xe || code == 0xf || code == 0x3a || code == 0x3b || code == 0x20) &&
               !(ctb->ctb_flags & CTB_SCOPE_LOCAL)) {
      // No list and not the local scope: the SR scope has its own node number, else node_number_DD
      // is taken when it is set, and as a last resort a node is looked up for the class.
      if (ctb->ctb_flags & CTB_SCOPE_SR) ctb->ctb_node = static_cast<std::uint16_t>(node_number_SR);
      else if (node_number_DD) ctb->ctb_node = node_number_DD;
      else ctb->ctb_node = find_first_node_in_map_DD(d->class_id);
      ctb->ctb_flags |= CTB_SINGLE_NODE;
    }
  }
  // Both bits must be set, hence the comparison with the whole mask; a plain test would pass with
  // one of them.
  if ((ctb->ctb_flags & (CTB_GLOBALIZED | CTB_SCOPE_DM)) == (CTB_GLOBALIZED | CTB_SCOPE_DM)) {
    peer_domain_trkng_blk* p = d->sel.scope.ptb ? d->sel.scope.ptb : alloc_ptb(d->class_id);
    // Ownership moves to the block. The validation data is released right after formatting, so the
    // pointer left there is cleared; otherwise both would refer to the same tracking block.
    d->sel.scope.ptb = nullptr;
    p->ctb = ctb;
    ctb->ctb_ptb = p;
  }
}

void assign_handle(const cmd_view& c, cmd_trkng_blk* ctb) {
  // The handle goes through the hook declared in dispatch.h. Formatters of ordered groups call
  // this for each command, since each one names its own resource.
  kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
  fmt_assign_handle(ctb, h);
}

// Called once per block, by its first command. Flags are added and not assigned, because new_block
// has already stored the client mark and the routing bits that shared_target depends on.
void set_first(cmd_trkng_blk* ctb, std::uint8_t kind, std::uint16_t class_id, std::uint32_t flags) {
  ctb->ctb_kind = kind;
  ctb->ctb_class = class_id;
  ctb->ctb_flags |= flags;
}

// The select string of a kind-4 block: shared data of its command group.
void share_select(cmd_trkng_blk* ctb, const std::string& select) {
  // The group header builder copies this data behind its offset table, ahead of the first record.
  // It is terminated and padded to a multiple of 8: a string of 3 characters takes 8 bytes, one of
  // 8 characters takes 16, and an empty one still takes 8.
  cmd_parts* p = parts_of(ctb);
  p->shared.assign(select.begin(), select.end());
  p->shared.push_back(0);
  while (p->shared.size() % 8) p->shared.push_back(0);
}

}  // namespace

TAVD_FORMATTER(mcpfmt_enumerate) {
  TAVD_ASSERT(commands == 1, commands, 0, "enumerate in a group block");
  auto* d = static_cast<vd_target*>(data);
  set_first(ctb, 4, d->class_id, CTB_CLASS);
  if (d->sel.has_buffer && !d->sel.buffer.empty()) {
    // The string starts at 8 with its terminator, so size + 9 bytes are needed and the 12 leaves
    // some room. A select string of 5 characters gives 17, rounded to 24. Without a string the
    // shorter record below goes out under another code.
    rec r = rm_record(ctb, round8(d->sel.buffer.size() + 12), 0x4007, 1);
    r.bytes(8, d->sel.buffer.c_str(), d->sel.buffer.size() + 1);
  } else {
    rm_record(ctb, 8, 0x4006, 1);
  }
  shared_target(c, d, ctb);
  // This and the next test must come after shared_target, which sets the single-node flag and the
  // peer-domain block they look at.
  if (ctb->ctb_flags & CTB_SINGLE_NODE) ctb->ctb_flags |= 0x18;
  if (ctb->ctb_ptb && ctb->ctb_ptb->entries.empty() && !ctb->ctb_ptb->nodes) ctb->ctb_flags |= 0xA8;
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_register) {
  TAVD_ASSERT(commands == 1, commands, 0, "register in a group block");
  auto* d = static_cast<vd_register*>(data);
  std::uint32_t code = c.code();
  // The capital kinds address the class itself, so the block gets the class flag; the other kinds
  // address resources.
  bool klass = d->expr.kind == 'P' || d->expr.kind == 'D';
  set_first(ctb, 1, d->class_id, 0xA0 | (klass ? std::uint32_t{CTB_CLASS} : 0u));
  sorted(&d->ids);
  std::size_t n = d->ids.size();
  // Both lengths include the terminator. A missing rearm expression counts 0 and is told apart
  // from an empty one, which counts 1.
  std::size_t elen = d->expr.expr.size() + 1, rlen = d->expr.has_rearm ? d->expr.rearm.size() + 1 : 0;
  // Layout: 48 fixed bytes, the sorted ids, the expression, the rearm expression. With 2 ids, an
  // expression of 9 characters and a rearm of 4, the expression is at 56, the rearm at 66, and the
  // 71 bytes are rounded to 72.
  std::uint32_t size = round8(48 + 4 * n + elen + rlen);
  // Code 3 sends two strings behind the record, each in a slot of its own. The transmit block gets
  // its capacity on the first call, so all three must be counted now.
  std::uint32_t slots = code == 3 ? 3 : 1;
  rec r = own_record(ctb, size, c, slots);
  r.u32(12, c.u32(tavp::kOffCmdRegId));
  r.u32(20, ctb->ctb_seq);
  r.u32(24, c.u32(tavp::kOffCmdRegOpts));
  r.p[28] = static_cast<std::uint8_t>(d->expr.kind);  // a byte: peers of the other order read it as it is
  r.u32(32, static_cast<std::uint32_t>(d->expr.attr_id));
  r.u32(36, static_cast<std::uint32_t>(48 + 4 * n));
  r.u32(40, d->expr.has_rearm ? static_cast<std::uint32_t>(48 + 4 * n + elen) : tavp::kAbsent);
  r.u32(44, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) r.u32(48 + 4 * i, static_cast<std::uint32_t>(d->ids[i]));
  r.bytes(48 + 4 * n, d->expr.expr.c_str(), elen);
  if (d->expr.has_rearm) r.bytes(48 + 4 * n + elen, d->expr.rearm.c_str(), rlen);
  // The select string as prepared by validation comes first, then its copy; both with their
  // terminators. They are made after the record, so they take slots 2 and 3, and g_record still
  // names the record for the trace.
  if (code == 3) {
    std::uint8_t* s1 = mcp_get_next_cmd_buf(ctb, static_cast<std::uint32_t>(d->sel.buffer.size() + 1), slots);
    std::memcpy(s1, d->sel.buffer.c_str(), d->sel.buffer.size() + 1);
    std::uint8_t* s2 = mcp_get_next_cmd_buf(ctb, static_cast<std::uint32_t>(d->select_copy.size() + 1), slots);
    std::memcpy(s2, d->select_copy.c_str(), d->select_copy.size() + 1);
  }
  if (d->expr.kind == 'p' || d->expr.kind == 'P') ctb->ctb_req_dfl = 9;
  if (d->node_name) ctb->ctb_flags |= CTB_NODE_NAMES;
  // Code 4 names one resource by its handle; the other codes reach their targets through the class
  // or a selection.
  if (code == 4) assign_handle(c, ctb);
  else shared_target(c, d, ctb);
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_qevent) {
  (void)data;
  TAVD_ASSERT(commands == 1, commands, 0, "query event in a group block");
  set_first(ctb, 11, kNoClass, 0xA0);
  rec r = own_record(ctb, 32, c);
  // mcpgce_qevent reads the id back from offset 12 of this record when the query fails, so the two
  // places must change together.
  r.u32(12, c.u32(tavp::kOffCmdRegId));
  r.p[20] = 'd';
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_unreg) {
  (void)data;
  TAVD_ASSERT(commands == 1, commands, 0, "unregister in a group block");
  // No class is involved in an unregistration; the registration id is the record's sole field
  // after the common ones.
  set_first(ctb, 8, kNoClass, 0x20);
  rec r = own_record(ctb, 24, c);
  r.u32(12, c.u32(tavp::kOffCmdRegId));
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_query_d_attrs) {
  TAVD_ASSERT(commands == 1, commands, 0, "dynamic query in a group block");
  auto* d = static_cast<vd_query*>(data);
  std::uint32_t code = c.code();
  set_first(ctb, 2, d->class_id, (code == 0xb ? 0xA0 : 0) | (d->kind == 'D' ? std::uint32_t{CTB_CLASS} : 0u));
  sorted(&d->ids);
  std::size_t n = d->ids.size();
  // Validation must have turned an empty request into actual ids by now.
  TAVD_ASSERT(n, 0, 0, "dynamic query without attributes");
  // One bit for each attribute defined, in whole words: 40 attributes need 2 words. The map
  // follows the ids, and word 16 gives its offset. With 3 ids and 40 attributes the map is at 36
  // and the record is 44 bytes, rounded to 48.
  std::size_t words = (d->defined + 31) / 32;
  std::uint32_t size = round8(24 + 4 * n + 4 * words);
  rec r = own_record(ctb, size, c, code == 0xb ? 2 : 1);
  r.p[12] = static_cast<std::uint8_t>(d->kind);
  r.u32(16, static_cast<std::uint32_t>(24 + 4 * n));
  r.u32(20, static_cast<std::uint32_t>(n));
  std::vector<std::uint32_t> map(words, 0);
  for (std::size_t i = 0; i < n; ++i) {
    r.u32(24 + 4 * i, static_cast<std::uint32_t>(d->ids[i]));
    std::uint32_t id = static_cast<std::uint32_t>(d->ids[i]);
    // Id 35 sets bit 3 of word 1. An id beyond the map, which includes a negative one after the
    // cast to unsigned, sets no bit but stays in the id list.
    if (id / 32 < words) map[id / 32] |= 1u << (id % 32);
  }
  r.bytes(24 + 4 * n, map.data(), 4 * words);
  // The select string travels in a second slot, which is why the record above was made with room
  // for 2.
  if (code == 0xb) {
    std::uint8_t* s = mcp_get_next_cmd_buf(ctb, static_cast<std::uint32_t>(d->sel.buffer.size() + 1), 2);
    std::memcpy(s, d->sel.buffer.c_str(), d->sel.buffer.size() + 1);
  }
  if (code == 0xd) assign_handle(c, ctb);
  else shared_target(c, d, ctb);
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_query_p_attrs) {
  auto* d = static_cast<vd_query*>(data);
  std::uint32_t code = c.code();
  // Taken before rm_record below, which adds a slot and would make the answer false for the first
  // command too.
  bool first = first_slot(ctb);
  if (first) {
    // Later commands of an ordered group leave kind, class and flags as the first one set them;
    // dispatch has already refused a group that mixes classes.
    set_first(ctb, 4, d->class_id, (code == 0xa ? 0xA0 : 0) | (d->kind == 'P' ? std::uint32_t{CTB_CLASS} : 0u));
  } else {
    TAVD_ASSERT(ctb->ctb_kind == 4 && d->kind != 'P', ctb->ctb_kind, d->kind, "later query of an ordered group");
  }
  sorted(&d->ids);
  TAVD_ASSERT(!d->ids.empty(), 0, 0, "persistent query without attributes");
  // The daemon's own attributes stay out of the manager's list: validation
  // keeps NodeNameList's own id for a query, while the answer step takes the
  // manager's NodeIDs entry for it and reports any other error of an entry as
  // a failed query (0x40006); sent as validated, a query naming NodeNameList
  // would fail on every node. The mark word after the counted ids says which
  // of the daemon's attributes the answer gets. It is one word more than the
  // record's 12 + 4 x count: this record is all a peer node that runs the
  // query receives, and each node must add NodeNameList and ActivePeerDomain
  // to its answers as the client asked; a manager reads only the counted ids.
  manager_query q = split_query_attrs(cdbi_class_checked(d->class_id), d->kind == 'P', d->ids, d->node_name);
  // This count may be 0 although d->ids is not empty, when the daemon supplies all that was asked.
  // The record is then 16 bytes with the mark word at 12; with 2 ids the mark is at 20 and the
  // record is 24 bytes.
  std::size_t n = q.ids.size();
  rec r = rm_record(ctb, round8(16 + 4 * n), 0x4013, static_cast<std::uint32_t>(commands));
  r.u32(8, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) r.u32(12 + 4 * i, static_cast<std::uint32_t>(q.ids[i]));
  r.u32(12 + 4 * n, kQueryAttrsMark | q.asked);
  // Shared data belongs to the whole group and share_select replaces what is there, so the first
  // command alone may set it.
  if (code == 0xa && first) share_select(ctb, d->sel.buffer);
  if (q.node_names) ctb->ctb_flags |= CTB_NODE_NAMES;
  if (code == 0xc) assign_handle(c, ctb);
  else if (first) shared_target(c, d, ctb);
  trace_record(ctb);
}

namespace {

// Common to all definition queries, which differ in three fields: word 16 (the use value of action
// queries), byte 20 (the attribute kind) and word 24 (the use value of the sd and vv queries). A
// formatter passes 0 for those its command does not have.
void qdef_record(const cmd_view& c, vd_qdef* d, cmd_trkng_blk* ctb, std::uint32_t word16, std::uint8_t kind20,
                 std::uint32_t use24, bool sort) {
  set_first(ctb, 3, d->class_id, 0);
  if (sort) sorted(&d->ids);
  std::size_t n = d->ids.size();
  // Without ids the record is still 40 bytes, the same as with one id (36, rounded up). Three ids
  // give 44, rounded to 48. The count in word 28 tells an empty list from a list of one.
  std::uint32_t size = n ? round8(32 + 4 * n) : 40;
  rec r = own_record(ctb, size, c);
  r.u32(12, c.u32(tavp::kOffCmdQdefOpts));
  r.u32(16, word16);
  r.p[20] = kind20;
  r.u32(24, use24);
  r.u32(28, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) r.u32(32 + 4 * i, static_cast<std::uint32_t>(d->ids[i]));
  trace_record(ctb);
}

}  // namespace

TAVD_FORMATTER(mcpfmt_qdef_class) {
  TAVD_ASSERT(commands == 1, commands, 0, "definition query in a group block");
  qdef_record(c, static_cast<vd_qdef*>(data), ctb, 0, 0, 0, true);
}
TAVD_FORMATTER(mcpfmt_qdef_attr) {
  TAVD_ASSERT(commands == 1, commands, 0, "definition query in a group block");
  auto* d = static_cast<vd_qdef*>(data);
  // For the other definition queries an empty list is allowed and goes out with count 0; here the
  // ids must have been resolved.
  TAVD_ASSERT(!d->ids.empty(), 0, 0, "attribute definitions without attributes");
  qdef_record(c, d, ctb, 0, static_cast<std::uint8_t>(d->kind), 0, true);
}
TAVD_FORMATTER(mcpfmt_qdef_sd) {
  TAVD_ASSERT(commands == 1, commands, 0, "definition query in a group block");
  auto* d = static_cast<vd_qdef*>(data);
  qdef_record(c, d, ctb, 0, 0, d->use, true);
}
TAVD_FORMATTER(mcpfmt_qdef_vv) {
  TAVD_ASSERT(commands == 1, commands, 0, "definition query in a group block");
  auto* d = static_cast<vd_qdef*>(data);
  qdef_record(c, d, ctb, 0, 0, d->use, true);
}
TAVD_FORMATTER(mcpfmt_qdef_action) {
  TAVD_ASSERT(commands == 1, commands, 0, "definition query in a group block");
  auto* d = static_cast<vd_qdef*>(data);
  qdef_record(c, d, ctb, d->use, 0, 0, false);  // actions keep the client's order
}

TAVD_FORMATTER(mcpfmt_val_rsrc_handles) {
  (void)data;
  TAVD_ASSERT(commands == 1, commands, 0, "validate handles in a group block");
  // The handles of one command may belong to many classes and nodes, so the block has no class of
  // its own. The handles are sorted into groups by node and class, each with a ready manager
  // record, and the rest are set aside as bad. One bad handle does not fail the command.
  set_first(ctb, 9, kNoClass, 0x20);
  session_view v = view_of(ctb->ctb_session);
  cmd_parts* parts = parts_of(ctb);
  std::uint32_t n = c.u32(tavp::kOffCmdHndlCount);
  struct pending {
    std::uint16_t node, class_id;
    std::uint32_t routing;
    std::vector<kz_resource_handle_t> handles;
  };
  // Kept in the order in which each pair of node and class first appears.
  std::vector<pending> groups;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The 64-bit factor keeps the offset of a handle with a large index from wrapping.
    kz_resource_handle_t h = c.handle(tavp::kOffCmdHndls + 20ull * i);
    std::uint16_t id = handle_class_id(h);
    const rsrc_class_ctrl* cls = cdbi_class(id);
    std::uint32_t routing = 0;
    ced_t ignored;
    // The error detail of the routing check is dropped on purpose: the handle is just recorded as
    // bad and the loop goes on.
    if (!cls || mcp_get_routing_type(v, id, &routing, &ignored)) {
      parts->bad_handles.push_back(h);
      continue;
    }
    std::uint16_t node = 0;
    bool bad = false;
    if (routing & kRouteByNode) {
      // A handle with a node id goes to that node if the session's domain knows it. Without a
      // domain the id has to be this node's own, and the node stays 0. A handle without a node id
      // is bad for a subdivided class, since nothing says where the resource lives; for other
      // classes it stays with node 0.
      if (handle_has_node_id(h)) {
        if (v.domain) {
          node = get_node_num_from_ID(v.domain, handle_node_id(h));
          bad = node == kNoNode;
        } else {
          node = 0;
          bad = handle_node_id(h) != node_ID;
        }
      } else if (cls->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) {
        bad = true;
      }
    } else if (v.dm()) {
      // Not routed by node, but in a DM session: a node of the peer domain is picked for the
      // handle, and finding none makes it bad.
      node = get_preferred_node_in_pd(&h, 0, 0xFFFF, nullptr, nullptr);
      bad = node == kNoNode;
    }
    if (bad) {
      parts->bad_handles.push_back(h);
      continue;
    }
    // Handles on nodes 1, 2 and 1 of one class give two groups: the first and third handle
    // together, then the second.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const pending& g) { return g.node == node && g.class_id == id; });
    if (it == groups.end()) {
      groups.push_back({node, id, routing, {}});
      // push_back may move the vector's elements, so the iterator is taken anew.
      it = groups.end() - 1;
    }
    it->handles.push_back(h);
  }
  for (const pending& g : groups) {
    handle_group out{g.node, g.class_id, g.routing, {}};
    // Twelve bytes of header and 20 for each handle: one handle gives 32, two give 52, rounded to
    // 56. These records live in vectors and not in transmit slots, so the length and code are
    // written here and not by rm_record.
    out.record.assign(round8(12 + 20 * g.handles.size()), 0);
    rec r{out.record.data()};
    r.u32(0, static_cast<std::uint32_t>(out.record.size()));
    r.u16(4, 0x4001);
    r.u32(8, static_cast<std::uint32_t>(g.handles.size()));
    for (std::size_t k = 0; k < g.handles.size(); ++k) {
      const kz_resource_handle_t& h = g.handles[k];
      std::size_t o = 12 + 20 * k;
      r.u16(o, h.header);
      r.u16(o + 2, h.location);
      r.u32(o + 4, h.id1);
      r.u32(o + 8, h.id2);
      r.u32(o + 12, h.id3);
      r.u32(o + 16, h.id4);
    }
    parts->groups.push_back(std::move(out));
  }
  // Each group has a 16-byte entry from offset 24: node, class, routing, record size and a pointer
  // word. No group at all gives the same 40 bytes as one group, and the count in word 20 tells
  // them apart.
  std::uint32_t size = groups.empty() ? 40 : static_cast<std::uint32_t>(round8(24 + 16 * groups.size()));
  // The pointer words (16: the bad handles, 36 + 16 x group: the group's
  // record) stay zero: a pointer of this daemon does not fit a 32-bit word.
  // The bad handles and the groups' records are kept with the block's parts,
  // in the same order, where the processing of the block reads them.
  rec r = own_record(ctb, size, c);
  r.u32(12, static_cast<std::uint32_t>(parts->bad_handles.size()));
  r.u32(20, static_cast<std::uint32_t>(groups.size()));
  for (std::size_t k = 0; k < groups.size(); ++k) {
    r.u16(24 + 16 * k, groups[k].node);
    r.u16(26 + 16 * k, groups[k].class_id);
    r.u32(28 + 16 * k, groups[k].routing);
    // Index k means the same group in both lists, because the records were added in the order of
    // the groups. This relies on the block's list having been empty at the start, which holds as
    // the command is alone in its block.
    r.u32(32 + 16 * k, static_cast<std::uint32_t>(parts->groups[k].record.size()));
  }
  trace_record(ctb);
}

namespace {

// Entries {attribute id, type, 8-byte value} of define and set records.
void value_entries(rec* r, std::size_t at, const std::vector<attr_value>& values, std::int32_t skip_id) {
  // The position moves on just for entries that are written, so a skipped id leaves no gap. The
  // caller must reserve 16 bytes for each entry written and store a count that leaves out the same
  // id.
  for (const attr_value& a : values) {
    if (a.id == skip_id) continue;
    r->u32(at, static_cast<std::uint32_t>(a.id));
    r->u32(at + 4, a.type);
    r->bytes(at + 8, a.value, 8);
    at += 16;
  }
}

}  // namespace

TAVD_FORMATTER(mcpfmt_define_rsrc) {
  TAVD_ASSERT(commands == 1, commands, 0, "define in a group block");
  auto* d = static_cast<vd_define*>(data);
  set_first(ctb, 4, d->class_id, CTB_CLASS);
  data_area da(c);
  // ActivePeerDomain is not sent to the manager. The count must use the same test as
  // value_entries, or the data area would not start where head says.
  std::size_t n = 0;
  for (const attr_value& a : d->values)
    if (a.id != kActivePeerDomainId) ++n;
  std::size_t head = 40 + 16 * n;
  // The client's data comes first, so offsets into it keep their meaning, and the derived bytes
  // follow at once without padding. With 2 values, 10 client bytes and 8 derived ones, the data
  // starts at 72, the derived part at 82, and the 90 bytes are rounded to 96.
  std::uint32_t dlen = static_cast<std::uint32_t>(da.len + d->derived.size());
  rec r = rm_record(ctb, round8(head + dlen), 0x400d, 1);
  r.u32(8, dlen ? static_cast<std::uint32_t>(head) : tavp::kAbsent);
  r.u32(12, dlen);
  r.u32(16, KZ_SD_PTR);
  r.bytes(24, c.p + tavp::kOffCmdDefineArg, 8);
  r.u32(32, static_cast<std::uint32_t>(n));
  value_entries(&r, 40, d->values, kActivePeerDomainId);
  r.bytes(head, da.p, da.len);
  r.bytes(head + da.len, d->derived.data(), d->derived.size());
  // Unlike shared_target, nothing is allocated when validation supplied no peer-domain block; the
  // tracking block then has none. The pointer is cleared as the block is the owner from here on.
  if ((ctb->ctb_flags & (CTB_GLOBALIZED | CTB_SCOPE_DM)) == (CTB_GLOBALIZED | CTB_SCOPE_DM) && d->ptb) {
    d->ptb->ctb = ctb;
    ctb->ctb_ptb = d->ptb;
    d->ptb = nullptr;
  }
  // Validation may have settled the node on which the resource is to be defined; otherwise the
  // target stays open.
  if ((ctb->ctb_flags & CTB_SUBDIVIDED) && d->has_node) {
    ctb->ctb_node = d->node;
    ctb->ctb_flags |= CTB_SINGLE_NODE;
  }
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_undefine_rsrc) {
  TAVD_ASSERT(commands == 1, commands, 0, "undefine in a group block");
  auto* d = static_cast<vd_undefine*>(data);
  set_first(ctb, 4, d->class_id, CTB_CLASS);
  data_area da(c);
  rec r = rm_record(ctb, round8(56 + da.len), 0x400e, 1);
  r.u32(8, da.len ? 56 : tavp::kAbsent);
  r.u32(12, da.len);
  r.u32(16, KZ_SD_PTR);
  r.bytes(24, c.p + tavp::kOffCmdArg56, 8);
  // A handle count of 1, followed by that handle at 36; its 20 bytes end at 56, where the client's
  // data begins.
  r.u32(32, 1);
  r.bytes(36, c.p + tavp::kOffCmdRsrcHndl, 20);
  r.bytes(56, da.p, da.len);
  if (ctb->ctb_flags & CTB_SUBDIVIDED) {
    kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
    // The SR scope is tested first and wins over DM. In neither scope there is no domain to
    // search, and ctb_node keeps the value it already has.
    const cluster_domain* dom = (ctb->ctb_flags & CTB_SCOPE_SR)   ? &cluster_domain_info[DOMAIN_PEER]
                                : (ctb->ctb_flags & CTB_SCOPE_DM) ? &cluster_domain_info[DOMAIN_MGMT]
                                                                  : nullptr;
    // The node id in the handle is translated to a node number of that domain. A handle without
    // one goes to the node that node_number_SR or node_number_DD names, by the domain.
    if (dom && handle_has_node_id(h)) ctb->ctb_node = get_node_num_from_ID(dom, handle_node_id(h));
    else if (dom) ctb->ctb_node = dom->index == DOMAIN_PEER ? static_cast<std::uint16_t>(node_number_SR) : node_number_DD;
    // Set on each path above: an undefine in a subdivided class goes to a single node.
    ctb->ctb_flags |= CTB_SINGLE_NODE;
  }
  if ((ctb->ctb_flags & (CTB_GLOBALIZED | CTB_SCOPE_DM)) == (CTB_GLOBALIZED | CTB_SCOPE_DM) && d->ptb) {
    d->ptb->ctb = ctb;
    ctb->ctb_ptb = d->ptb;
    d->ptb = nullptr;
  }
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_refresh_cfg) {
  TAVD_ASSERT(commands == 1, commands, 0, "refresh in a group block");
  auto* d = static_cast<vd_class*>(data);
  set_first(ctb, 4, d->class_id, CTB_CLASS);
  // The refresh has nothing to pass on, so the record is just its 8-byte header.
  rm_record(ctb, 8, 0x400f, 1);
  (void)c;
  if ((ctb->ctb_flags & (CTB_GLOBALIZED | CTB_SCOPE_DM)) == (CTB_GLOBALIZED | CTB_SCOPE_DM)) {
    // Validation prepares no peer-domain block for this command, so a new one is made here for the
    // class.
    ctb->ctb_ptb = alloc_ptb(d->class_id);
    ctb->ctb_ptb->ctb = ctb;
  }
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_set_attrs) {
  auto* d = static_cast<vd_set*>(data);
  std::uint32_t code = c.code();
  // As for the persistent query, this must be known before the record takes its slot.
  bool first = first_slot(ctb);
  if (first) set_first(ctb, 4, d->class_id, (code == 0x1e ? 0xA0 : 0) | (d->kind == 'P' ? std::uint32_t{CTB_CLASS} : 0u));
  else TAVD_ASSERT(ctb->ctb_kind == 4 && d->kind != 'P', ctb->ctb_kind, d->kind, "later set of an ordered group");
  data_area da(c);
  std::size_t n = d->values.size();
  TAVD_ASSERT(n, 0, 0, "set without attributes");
  // With 3 values the entries end at 72, and the client's data, then the derived bytes, start
  // there. With no data of either kind, word 8 is marked absent.
  std::size_t head = 24 + 16 * n;
  std::uint32_t dlen = static_cast<std::uint32_t>(da.len + d->derived.size());
  rec r = rm_record(ctb, round8(head + dlen), 0x4014, static_cast<std::uint32_t>(commands));
  r.u32(8, dlen ? static_cast<std::uint32_t>(head) : tavp::kAbsent);
  r.u32(12, dlen);
  r.u32(16, static_cast<std::uint32_t>(n));
  // INT32_MIN stands for no id to skip, so the entries written match the count n.
  value_entries(&r, 24, d->values, INT32_MIN);
  r.bytes(head, da.p, da.len);
  r.bytes(head + da.len, d->derived.data(), d->derived.size());
  // Code 0x1e selects its resources by a string, shared once for the group; code 0x1f names one by
  // handle, and each command of the group assigns its own.
  if (code == 0x1e && first) share_select(ctb, d->sel.buffer);
  if (code == 0x1f) assign_handle(c, ctb);
  else if (first) shared_target(c, d, ctb);
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_invoke_action) {
  auto* d = static_cast<vd_action*>(data);
  // The target is told by a flag of the code word, not by the command code.
  bool klass = c.code_word() & tavp::kCmdTargetClass;
  bool first = first_slot(ctb);
  if (first) set_first(ctb, 4, d->class_id, klass ? std::uint32_t{CTB_CLASS} : 0u);
  else TAVD_ASSERT(ctb->ctb_kind == 4, ctb->ctb_kind, 0, "later action of an ordered group");
  data_area da(c);
  rec r = rm_record(ctb, round8(40 + da.len), 0x4011, static_cast<std::uint32_t>(commands));
  r.u32(8, da.len ? 40 : tavp::kAbsent);
  r.u32(12, da.len);
  r.u32(16, static_cast<std::uint32_t>(d->action_id));
  r.u32(24, KZ_SD_PTR);
  r.bytes(32, c.p + tavp::kOffCmdArg56, 8);
  r.bytes(40, da.p, da.len);
  // The slot keeps the action id for the access check.
  std::uint16_t slot = static_cast<std::uint16_t>(ctb->ctb_xcb->used - 2);
  // The used count includes slot 0 and the record just made, so 2 is taken off: the first command
  // gives 0, the third 4 - 2 = 2. This must therefore stay after rm_record.
  if (slot < ctb->ctb_nslots) ctb->ctb_slots[slot].slot_word = static_cast<std::uint32_t>(d->action_id);
  if (klass) {
    // A class action has one target for the whole block, set by the first command. A resource
    // action assigns the handle of its own command each time.
    if (first) shared_target(c, d, ctb);
    if (ctb->ctb_flags & CTB_SINGLE_NODE) ctb->ctb_flags |= 0x18;
  } else {
    assign_handle(c, ctb);
  }
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_online) {
  auto* d = static_cast<vd_online*>(data);
  bool first = first_slot(ctb);
  kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
  // The class comes from the handle, because the validation data may be null for this command.
  if (first) set_first(ctb, 4, handle_class_id(h), 0);
  else TAVD_ASSERT(ctb->ctb_kind == 4, ctb->ctb_kind, 0, "later online of an ordered group");
  data_area da(c);
  std::size_t nodes = d && d->has_nodes ? d->node_ids.size() : 0;
  // Room for one node id is kept even when none is given, so the data starts at 48 for no node and
  // for one; 3 nodes move it to 64. Word 32 holds the real count, 0 when the client named no
  // nodes.
  std::size_t slots = nodes ? nodes : 1;
  std::size_t head = 40 + 8 * slots;
  rec r = rm_record(ctb, round8(head + da.len), 0x4015, static_cast<std::uint32_t>(commands));
  r.u32(8, da.len ? static_cast<std::uint32_t>(head) : tavp::kAbsent);
  r.u32(12, da.len);
  r.u32(16, KZ_SD_PTR);
  r.bytes(24, c.p + tavp::kOffCmdArg56, 8);
  r.u32(32, static_cast<std::uint32_t>(nodes));
  // Each node id is copied as 8 raw bytes; with no nodes the reserved entry stays zero.
  for (std::size_t i = 0; i < nodes; ++i) r.bytes(40 + 8 * i, &d->node_ids[i], 8);
  r.bytes(head, da.p, da.len);
  assign_handle(c, ctb);
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_offline) {
  (void)data;
  bool first = first_slot(ctb);
  kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
  // Validation leaves nothing this formatter needs; class, options and data are read from the
  // client's record again.
  if (first) set_first(ctb, 4, handle_class_id(h), 0);
  else TAVD_ASSERT(ctb->ctb_kind == 4, ctb->ctb_kind, 0, "later offline of an ordered group");
  data_area da(c);
  rec r = rm_record(ctb, round8(40 + da.len), 0x4016, static_cast<std::uint32_t>(commands));
  r.u32(8, da.len ? 40 : tavp::kAbsent);
  r.u32(12, da.len);
  // The offline options take a word that the reset record does not have, which is one reason why
  // the data starts at 40 here and at 32 there.
  r.u32(16, c.u32(tavp::kOffCmdOfflineOpts));
  r.u32(24, KZ_SD_PTR);
  r.bytes(32, c.p + tavp::kOffCmdArg56, 8);
  r.bytes(40, da.p, da.len);
  assign_handle(c, ctb);
  trace_record(ctb);
}

TAVD_FORMATTER(mcpfmt_reset) {
  (void)data;
  bool first = first_slot(ctb);
  kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
  if (first) set_first(ctb, 4, handle_class_id(h), 0);
  else TAVD_ASSERT(ctb->ctb_kind == 4, ctb->ctb_kind, 0, "later reset of an ordered group");
  data_area da(c);
  // With 5 bytes of client data the record is 37 bytes, rounded to 40; without any it is the bare
  // 32 and word 8 is marked absent.
  rec r = rm_record(ctb, round8(32 + da.len), 0x4017, static_cast<std::uint32_t>(commands));
  r.u32(8, da.len ? 32 : tavp::kAbsent);
  r.u32(12, da.len);
  r.u32(16, KZ_SD_PTR);
  r.bytes(24, c.p + tavp::kOffCmdArg56, 8);
  r.bytes(32, da.p, da.len);
  // Also done for later commands of an ordered group, so that the block holds one handle per
  // command; handle_error looks up a command's handle by its slot when its caller names none.
  assign_handle(c, ctb);
  trace_record(ctb);
}
