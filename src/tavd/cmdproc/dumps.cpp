/*
 * Writes snapshots of the daemon's state to the trace on request. trace_dump maps a selector word
 * to one dump: observation lists, cached configuration tables, event registrations or command
 * tracking blocks. The two block dumps share each_block, which walks the tracking-block index, and
 * split its blocks by whether reg_of finds a registration. They write binary trace_data records
 * told apart by record id, so the order and width of the appended fields are the format a reader
 * depends on. The configuration tables go out as formatted text instead. The dumps only read the
 * structures they walk.
 */
#include "tavd/cmdproc/dumps.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "proto/tav_client/command_records.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/index_table.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_data.h"
#include "tavd/core/services.h"
#include "tavd/events/events.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/obsv/obsv.h"
#include "tavd/rsrc/inst_dump.h"
#include "tavd/rsrc/rsrc.h"

namespace {

// One-time dumps: written whatever the category's level.
constexpr int kAlways = -1;

// Keeps only the low 32 bits, to match the 0x%08x formats below. Where pointers are 64 bits wide,
// 0x7f0012345678 prints as 0x12345678, so two different addresses can look alike.
unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// The top byte is masked off on both sides, so code words that differ only there get the same
// text.
const char* registration_kind(std::uint32_t code_word) {
  switch (code_word & 0xFFFFFF) {
    case tavp::MC_PMSG_CMD_REG_CLASS & 0xFFFFFF: return "Register Class Event";
    case tavp::MC_PMSG_CMD_REG_HANDLE & 0xFFFFFF: return "Register Event using Resource Handle";
    case tavp::MC_PMSG_CMD_REG_SELECT & 0xFFFFFF: return "Register Event using Attribute Selection";
    default: return "unknown event registration command";
  }
}

// Both bits set (0x6) give both names, each followed by a space. Other bits add nothing, and with
// neither set the text is empty.
std::string options_text(std::uint32_t opts) {
  std::string s;
  if (opts & 0x2) s += "MC_REG_OPTS_IMMED_EVAL ";
  if (opts & 0x4) s += "MC_REG_OPTS_REARM_EVENT ";
  return s;
}

// The client of a block: "peer" and the peer's node name, or the local
// client's program (text), process id (u32) and user (text).
void client_fields(trace_data& d, const cmd_trkng_blk* ctb) {
  // The number of fields varies with the case: one without a session, two for a peer, three for a
  // local client. A reader tells them apart by the first text.
  const log_conn_cb* s = ctb->ctb_session;
  if (!s) {
    d.text("none");
    return;
  }
  // A negative descriptor marks a peer's session. ctb_origin is then the node's number within the
  // session's domain, so the name is looked up in that domain.
  if (s->lccb_fd < 0) {
    const char* n = get_node_name_from_number(s->lccb_domain, static_cast<std::uint32_t>(ctb->ctb_origin));
    d.text("peer").text(n ? n : kUnknownNodeName);
    return;
  }
  acl_identity who;
  std::string user = "?";
  // The parsed identity is read only after the parse succeeded. Without an identity, or with an
  // empty network name, the user stays "?".
  if (ctb->ctb_identity && acl_parse_identity(ctb->ctb_identity, ctb->ctb_identity_len, &who) && !who.network.empty())
    user = who.network;
  d.text(s->lccb_client_string ? s->lccb_client_string : "?").u32(s->lccb_client_pid).text(user);
}

// Takes 20 bytes of a record: two 16-bit fields and four 32-bit ones.
void handle_field(trace_data& d, const kz_resource_handle_t& h) {
  d.u16(h.header).u16(h.location).u32(h.id1).u32(h.id2).u32(h.id3).u32(h.id4);
}

template <class Fn>
void each_block(Fn fn) {
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  // highest is itself a valid index, hence <=. Without a table the loop does not run.
  for (std::uint32_t i = 0; t && i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    // Indexes can be vacant, and the eye-catcher confirms that the entry is a tracking block
    // before fn sees it.
    if (c && c->eye == kEyeCtb) fn(c);
  }
}

const char* table_heading(std::uint32_t type) {
  switch (type) {
    case DCFG_NODE_GROUP: return "Node Group Name Table";
    case DCFG_MANAGED_NODE: return "Managed Node Table";
    case DCFG_MCP: return "Management Control Point Table";
    case DCFG_PEER_NODE: return "Shared Resource Cluster Node Table";
    default: return "Unknown Table";
  }
}

}  // namespace

void dump_reg_events() {
  each_block([&](cmd_trkng_blk* c) {
    event_reg* reg = reg_of(c);
    if (!reg || c->ctb_kind != 1) return;
    trace_data kind;
    kind.text(registration_kind(reg->rec.code_word)).text(options_text(reg->rec.opts));
    kind.write(TRC_REG, kAlways, 0x176);
    trace_data exprs;
    // An empty text stands in for a missing rearm expression, so the record keeps two fields.
    exprs.text(reg->rec.expr).text(reg->rec.has_rearm ? reg->rec.rearm : "");
    exprs.write(TRC_REG, kAlways, 0x177);
    trace_data client;
    client_fields(client, c);
    client.write(TRC_REG, kAlways, 0x178);
    // The resources may form a ring, so the walk ends on returning to the head, on a null link, or
    // after count entries. With a count of 3, guard reaches 3 after the third record and stops the
    // loop even if the links never lead back to the head.
    if (event_rsrc_cb* e = reg->head) {
      std::uint32_t guard = 0;
      do {
        trace_data r;
        handle_field(r, e->rh ? e->rh->handle : kz_resource_handle_t{});
        r.write(TRC_REG, kAlways, 0x179);
        e = e->next;
      } while (e && e != reg->head && ++guard < reg->count);
    }
  });
}

// Uses two record ids: record_id for the list's head and record_id + 1 for each entry. Called with
// 0x191, it writes entries as 0x192.
void dump_rhs(int record_id, const rhcl* list) {
  if (!list) return;
  trace_data head;
  head.address(list).u32(static_cast<std::uint32_t>(list->e.size())).u32(list->sent).u32(list->done);
  head.write(TRC_CMDPROC, kAlways, record_id);
  for (const rhcl_entry& e : list->e) {
    // The handle's 36-byte record (handle, manager tag, holders, flags,
    // class, serving node), then the list entry's slot, flags, node and hops.
    trace_data r;
    // An entry without a resource is written from a value-initialized one, so the record keeps its
    // length and the entry's own fields stay at the same offsets.
    const rsrc_handle_cb none{};
    const rsrc_handle_cb& rh = e.rh ? *e.rh : none;
    handle_field(r, rh.handle);
    r.u64(rh.tag).u16(rh.refs).u16(rh.flags).u16(rh.class_id).u16(rh.node);
    r.u16(e.slot).u16(e.flags).u16(e.node).u16(e.hops);
    r.write(TRC_CMDPROC, kAlways, record_id + 1);
  }
}

void dump_ctbs() {
  each_block([&](cmd_trkng_blk* c) {
    if (reg_of(c)) return;  // the registrations have their own dump
    trace_data cmd;
    cmd.u16(c->ctb_index).u32(c->ctb_seq).u16(c->ctb_kind).u16(c->ctb_class).u32(c->ctb_flags).u16(c->ctb_version);
    cmd.write(TRC_CMDPROC, kAlways, 0x182);
    trace_data session;
    client_fields(session, c);
    session.write(TRC_CMDPROC, kAlways, 0x183);
    trace_data rsp;
    // Signed values are written as their 32-bit patterns: an origin of -1 reads as 0xFFFFFFFF.
    rsp.u32(static_cast<std::uint32_t>(c->ctb_rsp_pending)).u32(static_cast<std::uint32_t>(c->ctb_nslots))
        .u32(static_cast<std::uint32_t>(c->ctb_origin));
    rsp.write(TRC_CMDPROC, kAlways, 0x184);
    for (int i = 0; i < c->ctb_nslots; ++i) {
      trace_data slot;
      slot.u32(static_cast<std::uint32_t>(i)).u32(c->ctb_slots[i].slot_cmd_code)
          .u32(static_cast<std::uint32_t>(c->ctb_slots[i].slot_pending)).u32(c->ctb_slots[i].slot_flags);
      slot.write(TRC_CMDPROC, kAlways, 0x185);
    }
    // The flag decides which target form is written: one node number, or the range list only when
    // the flag is clear. A block with neither gets no node record.
    if (c->ctb_flags & CTB_SINGLE_NODE) {
      trace_data node;
      node.u16(c->ctb_node);
      node.write(TRC_CMDPROC, kAlways, 0x186);
    } else if (c->ctb_nodes) {
      trace_data nodes;
      // The range count leads because the record's length depends on it; a first and a last node
      // number follow for each range.
      nodes.u32(static_cast<std::uint32_t>(c->ctb_nodes->ranges.size()));
      for (const node_range& r : c->ctb_nodes->ranges) nodes.u16(r.first).u16(r.last);
      nodes.write(TRC_CMDPROC, kAlways, 0x187);
    }
    if (c->ctb_ptb)
      for (const ptb_entry& e : c->ctb_ptb->entries) {
        trace_data pd;
        pd.u16(e.pd_index).u16(e.pref_node).u16(e.count).u16(e.flags);
        pd.write(TRC_CMDPROC, kAlways, 0x188);
      }
    if (const ctb_exec* x = exec_if(c)) {
      // Both lists use the same ids, the local one first. A null list writes nothing.
      dump_rhs(0x191, x->local);
      dump_rhs(0x191, x->remote);
    }
  });
}

// The domain indexes the array unchecked, so it must be below DOMAIN_COUNT. A domain without a
// table is skipped.
void dump_cached_table(int domain) {
  const cluster_domain& d = cluster_domain_info[domain];
  const dcfg_table* t = d.table;
  if (!t) return;
  // The entries keep their own address and name lists: the parts shown are
  // the first entry's.
  const void* addresses = !t->entries.empty() ? t->entries[0].addresses.data() : nullptr;
  const void* strings = !t->entries.empty() ? t->entries[0].names.data() : nullptr;
  // The size covers the entry array alone, not the names and addresses that the entries hold
  // separately. For an empty table the last two pointers are null and print as zeros.
  tavd_trace(TRC_DCFG, kAlways, 0,
             "Configuration Table Anchor  cfgtp = 0x%08x\n\ttable type = %d  seq_no = %d  size = %d  count = %d\n"
             "\tbase=0x%08x  nptrs=0x%08x  IPaddrs=0x%08x  strings=0x%08x\n",
             low32(t), static_cast<int>(t->type), static_cast<int>(t->seqno),
             static_cast<int>(t->entries.size() * sizeof(dcfg_entry)), static_cast<int>(t->entries.size()),
             low32(t->entries.data()), low32(d.by_number.data()), low32(addresses), low32(strings));
  tavd_trace(TRC_DCFG, kAlways, 0, "%s\n", table_heading(t->type));
  for (const dcfg_entry& e : t->entries) {
    std::string names, ips;
    for (const std::string& n : e.names) names += " " + n;
    for (std::uint32_t a : e.addresses) {
      char b[INET_ADDRSTRLEN] = {};
      in_addr ia{};
      // Copied without a byte swap because inet_ntop expects network byte order: the bytes 10, 0,
      // 0, 1 in memory print as 10.0.0.1.
      ia.s_addr = a;
      ::inet_ntop(AF_INET, &ia, b, sizeof b);
      ips += std::string(" ") + b;
    }
    tavd_trace(TRC_DCFG, kAlways, 0,
               "\tnode %u  id 0x%016llx  status 0x%04x  level %u  flags 0x%04x\n\t  names:%s\n\t  addresses:%s\n",
               e.node_number, static_cast<unsigned long long>(e.node_id), e.status, e.func_level, e.flags,
               names.c_str(), ips.empty() ? " none" : ips.c_str());
  }
  if (t->type == DCFG_MANAGED_NODE || t->type == DCFG_MCP)
    for (const node_group_rec* g : d.group_list) {
      std::string m;
      // A member without a table entry is still listed, but marked: members a (with an entry) and
      // b (without) give " a b(unknown)".
      for (const auto& [name, entry] : g->members) m += " " + name + (entry ? "" : "(unknown)");
      tavd_trace(TRC_DCFG, kAlways, 0, "Node Group Name Table\n\tgroup %s:%s\n", g->name_text.c_str(), m.c_str());
    }
}

void dump_cached_tables() {
  for (int d = 0; d < DOMAIN_COUNT; ++d) dump_cached_table(d);
}

// The match is exact and case-sensitive. A null selector, like an unknown word, writes nothing.
void trace_dump(const char* selector) {
  std::string what = selector ? selector : "";
  if (what == "olists") {
    dump_obsv_lists();
  } else if (what == "dcfgs") {
    dump_cached_tables();
  } else if (what == "regs") {
    dump_reg_events();
  } else if (what == "ctbs") {
    dump_ctbs();
  }
}
