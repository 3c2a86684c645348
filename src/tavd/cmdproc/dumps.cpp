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

std::string hex_handle(const kz_resource_handle_t& h) {
  char b[64];
  std::snprintf(b, sizeof b, "%04x.%04x.%08x.%08x.%08x.%08x", h.header, h.location, h.id1, h.id2, h.id3, h.id4);
  return b;
}

unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

const char* registration_kind(std::uint32_t code_word) {
  switch (code_word & 0xFFFFFF) {
    case tavp::MC_PMSG_CMD_REG_CLASS & 0xFFFFFF: return "Register Class Event";
    case tavp::MC_PMSG_CMD_REG_HANDLE & 0xFFFFFF: return "Register Event using Resource Handle";
    case tavp::MC_PMSG_CMD_REG_SELECT & 0xFFFFFF: return "Register Event using Attribute Selection";
    default: return "unknown event registration command";
  }
}

std::string options_text(std::uint32_t opts) {
  std::string s;
  if (opts & 0x2) s += "MC_REG_OPTS_IMMED_EVAL ";
  if (opts & 0x4) s += "MC_REG_OPTS_REARM_EVENT ";
  return s;
}

std::string client_text(const cmd_trkng_blk* ctb) {
  const log_conn_cb* s = ctb->ctb_session;
  if (!s) return "none";
  if (s->lccb_fd < 0) {
    const char* n = get_node_name_from_number(s->lccb_domain, static_cast<std::uint32_t>(ctb->ctb_origin));
    return std::string("peer ") + (n ? n : kUnknownNodeName);
  }
  acl_identity who;
  const char* user = "?";
  if (ctb->ctb_identity && acl_parse_identity(ctb->ctb_identity, ctb->ctb_identity_len, &who) && !who.network.empty())
    user = who.network.c_str();
  char b[320];
  std::snprintf(b, sizeof b, "%s pid %u user %s", s->lccb_client_string ? s->lccb_client_string : "?",
                s->lccb_client_pid, user);
  return b;
}

template <class Fn>
void each_block(Fn fn) {
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; t && i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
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
  int n = 0;
  each_block([&](cmd_trkng_blk* c) {
    event_reg* reg = reg_of(c);
    if (!reg || c->ctb_kind != 1) return;
    ++n;
    const rsrc_class_ctrl* cls = cdbi_class(c->ctb_class);
    tavd_trace(TRC_REG, kAlways, 0x176, "reg: block %u id %u %s, class %s, options %s(0x%x), %s\n", c->ctb_index,
               reg->rec.reg_id, registration_kind(reg->rec.code_word), cls ? cls->def.name.c_str() : "?",
               options_text(reg->rec.opts).c_str(), reg->rec.opts, (c->ctb_flags & CTB_REGISTERED) ? "registered" : "ending");
    tavd_trace(TRC_REG, kAlways, 0x177, "reg:   %c%d expression \"%s\" re-arm \"%s\"\n", reg->rec.kind, reg->rec.attr_id,
               reg->rec.expr.c_str(), reg->rec.has_rearm ? reg->rec.rearm.c_str() : "");
    tavd_trace(TRC_REG, kAlways, 0x178, "reg:   client %s, %u resources, %zu predicates\n", client_text(c).c_str(),
               reg->count, reg->preds.size());
    if (event_rsrc_cb* e = reg->head) {
      std::uint32_t guard = 0;
      do {
        tavd_trace(TRC_REG, kAlways, 0x179, "reg:     resource %s state 0x%02x node %u generation %u\n",
                   e->rh ? hex_handle(e->rh->handle).c_str() : "?", e->state, e->node, e->generation);
        e = e->next;
      } while (e && e != reg->head && ++guard < reg->count);
    }
  });
  if (!n) tavd_trace(TRC_REG, kAlways, 0x176, "reg: no event registrations\n");
}

void dump_rhs(int record_id, const rhcl* list, const char* which) {
  if (!list) return;
  tavd_trace(TRC_CMDPROC, kAlways, record_id, "cmdproc:   %s list: %zu entries, %u sent, %u done\n", which,
             list->e.size(), list->sent, list->done);
  for (const rhcl_entry& e : list->e)
    tavd_trace(TRC_CMDPROC, kAlways, record_id + 1, "cmdproc:     %s slot %u flags 0x%04x node %u hops %u\n",
               e.rh ? hex_handle(e.rh->handle).c_str() : "?", e.slot, e.flags, e.node, e.hops);
}

void dump_ctbs() {
  int n = 0;
  each_block([&](cmd_trkng_blk* c) {
    if (reg_of(c)) return;  // the registrations have their own dump
    ++n;
    tavd_trace(TRC_CMDPROC, kAlways, 0x182, "cmdproc: block %u seq %u kind %u class %u flags 0x%08x version 0x%x\n",
               c->ctb_index, c->ctb_seq, c->ctb_kind, c->ctb_class, c->ctb_flags, c->ctb_version);
    tavd_trace(TRC_CMDPROC, kAlways, 0x183, "cmdproc:   session %s\n", client_text(c).c_str());
    tavd_trace(TRC_CMDPROC, kAlways, 0x184, "cmdproc:   answers pending %d, %u slots, origin %d\n", c->ctb_rsp_pending,
               c->ctb_nslots, c->ctb_origin);
    for (int i = 0; i < c->ctb_nslots; ++i)
      tavd_trace(TRC_CMDPROC, kAlways, 0x185, "cmdproc:     slot %d code %u pending %d flags 0x%x\n", i,
                 c->ctb_slots[i].slot_cmd_code, c->ctb_slots[i].slot_pending, c->ctb_slots[i].slot_flags);
    if (c->ctb_flags & CTB_SINGLE_NODE)
      tavd_trace(TRC_CMDPROC, kAlways, 0x186, "cmdproc:   node %u\n", c->ctb_node);
    else if (c->ctb_nodes)
      for (const node_range& r : c->ctb_nodes->ranges)
        tavd_trace(TRC_CMDPROC, kAlways, 0x187, "cmdproc:   nodes %u-%u\n", r.first, r.last);
    if (c->ctb_ptb)
      for (const ptb_entry& e : c->ctb_ptb->entries)
        tavd_trace(TRC_CMDPROC, kAlways, 0x188, "cmdproc:   peer domain %u node %u count %u flags 0x%x\n", e.pd_index,
                   e.pref_node, e.count, e.flags);
    if (const ctb_exec* x = exec_if(c)) {
      dump_rhs(0x191, x->local, "local");
      dump_rhs(0x191, x->remote, "remote");
    }
  });
  if (!n) tavd_trace(TRC_CMDPROC, kAlways, 0x182, "cmdproc: no command tracking blocks\n");
}

void dump_cached_table(int domain) {
  const cluster_domain& d = cluster_domain_info[domain];
  const dcfg_table* t = d.table;
  if (!t) return;
  std::size_t addresses = 0, strings = 0;
  for (const dcfg_entry& e : t->entries) {
    addresses += e.addresses.size();
    strings += e.names.size();
  }
  tavd_trace(TRC_DCFG, kAlways, 0x189,
             "Configuration Table Anchor  cfgtp = 0x%08x\n\ttable type = %d  seq_no = %d  size = %d  count = %d\n"
             "\tbase=0x%08x  nptrs=0x%08x  IPaddrs=0x%08x  strings=0x%08x\n",
             low32(t), static_cast<int>(t->type), static_cast<int>(t->seqno),
             static_cast<int>(t->entries.size() * sizeof(dcfg_entry)), static_cast<int>(t->entries.size()),
             low32(t->entries.data()), low32(d.by_number.data()), static_cast<unsigned>(addresses),
             static_cast<unsigned>(strings));
  tavd_trace(TRC_DCFG, kAlways, 0x18A, "%s\n", table_heading(t->type));
  for (const dcfg_entry& e : t->entries) {
    std::string names, ips;
    for (const std::string& n : e.names) names += " " + n;
    for (std::uint32_t a : e.addresses) {
      char b[INET_ADDRSTRLEN] = {};
      in_addr ia{};
      ia.s_addr = a;
      ::inet_ntop(AF_INET, &ia, b, sizeof b);
      ips += std::string(" ") + b;
    }
    tavd_trace(TRC_DCFG, kAlways, 0x18B,
               "\tnode %u  id 0x%016llx  status 0x%04x  level %u  flags 0x%04x\n\t  names:%s\n\t  addresses:%s\n",
               e.node_number, static_cast<unsigned long long>(e.node_id), e.status, e.func_level, e.flags,
               names.c_str(), ips.empty() ? " none" : ips.c_str());
  }
  if (t->type == DCFG_MANAGED_NODE || t->type == DCFG_MCP)
    for (const node_group_rec* g : d.group_list) {
      std::string m;
      for (const auto& [name, entry] : g->members) m += " " + name + (entry ? "" : "(unknown)");
      tavd_trace(TRC_DCFG, kAlways, 0x18C, "Node Group Name Table\n\tgroup %s:%s\n", g->name_text.c_str(), m.c_str());
    }
}

void dump_cached_tables() {
  for (int d = 0; d < DOMAIN_COUNT; ++d) dump_cached_table(d);
}

void dump_cached_pattrs() {
  for (rsrc_class_ctrl* cls : sorted_rsrc_class_ctrl_ptrs) {
    if (!cls || !cls->parts[0]) continue;
    std::vector<const rsrc_inst*> insts;
    if (const rsrc_inst* ri = class_entry(cls)->inst) insts.push_back(ri);
    rst_visit(&cls->rh_tree, [](void* e, void* out) {
      auto* rh = static_cast<rsrc_handle_cb*>(e);
      if (rh->inst) static_cast<std::vector<const rsrc_inst*>*>(out)->push_back(rh->inst);
      return 0;
    }, &insts);
    for (const rsrc_inst* ri : insts) {
      std::string owner = cls->def.name + (ri->kind == 'D' ? "" : " " + hex_handle(ri->entry->handle));
      for (const cached_pattr* c : ri->cached)
        if (c) dump_cached_pattr(TRC_INSTS, owner.c_str(), c);
      for (const var_inst* v : ri->vars)
        if (v) dump_instance(TRC_INSTS, v, 0x166);
    }
  }
}

void trace_dump(const char* selector) {
  std::string what = selector ? selector : "";
  if (what == "olists") {
    dump_obsv_lists();
  } else if (what == "dcfgs") {
    dump_cached_tables();
  } else if (what == "regs") {
    dump_reg_events();
    dump_cached_pattrs();
  } else if (what == "ctbs") {
    dump_ctbs();
  }
}
