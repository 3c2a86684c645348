// Validation of each command against the loaded class definitions and its session,
// and the release of the validation data.
#include <algorithm>
#include <cstring>

#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/cmd_functions.h"
#include "tavd/commands/validation_data.h"
#include "tavd/log/log.h"
#include "tavd/nodes/node_selection.h"

namespace {

// Passes at once unless v.dm() holds. Otherwise it refuses a class that no node could serve: its
// nlm[1] list is missing or empty, or it is globalized without a locator (0xFFFF) while no peer
// entry has pd set. The class id must already be resolved, since the class pointer is used without
// a null test.
int check_for_nodes_in_cluster(const session_view& v, std::uint16_t class_id, ced_t* ced) {
  if (!v.dm()) return 0;
  const rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  std::size_t in_pds = 0;
  for (const mn_peer_entry& e : mn_peer_entry_array)
    if (e.pd) ++in_pds;
  bool none = !c->nlm[1] || c->nlm[1]->count == 0;
  bool unreachable = (c->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) && c->def.locator == 0xFFFF && in_pds == 0;
  if (none || unreachable) {
    *ced = make_ced(v, 145, "");
    return 0x30046;
  }
  return 0;
}

// The peer-domain name list of the version-0x14 class commands, when one is given.
int peer_domain_list(const session_view& v, const cmd_view& c, std::uint16_t class_id, node_scope* scope, ced_t* ced) {
  // A clear flag and a count of zero both mean that no list was given. The scope then stays as the
  // command target left it, and the caller goes on as for the commands without a list.
  if (!(c.u32(tavp::kOffCmdFlags) & tavp::kCmdFlagPeerDomains)) return 0;
  std::uint32_t pd = c.u32(tavp::kOffCmdPdListOff);
  // The list lies at byte offset pd inside the command, so its count and its name offsets are both
  // found relative to pd and not at fixed places.
  std::uint32_t n = c.u32(pd + tavp::kOffPdListCount);
  if (n == 0) return 0;
  if (!v.dm()) {
    *ced = make_ced(v, 191, "");
    return 0x3004E;
  }
  if (!(cdbi_class_checked(class_id)->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED)) {
    *ced = make_ced(v, 189, "");
    return 0x3004C;
  }
  std::vector<std::string> names = names_at(c, n, pd + tavp::kOffPdListNames);
  std::string failing;
  peer_domain_trkng_blk* ptb = mcp_make_ptb_from_names(class_id, names, &failing);
  if (!ptb) {
    *ced = make_ced(v, 190, "s", failing.c_str());
    return 0x3004D;
  }
  // The target may already have given the scope a block, so that one is released before its
  // pointer is overwritten. Dropping the node list as well leaves the peer domains as the only
  // restriction in the scope.
  free_ptb(scope->ptb);
  scope->ptb = ptb;
  scope->list.reset();
  return 0;
}

// Frees the partly filled validation data and hands the code through, so an error exit is one
// statement. The validators store into *data only at their successful end, so a deleted object is
// never handed out.
template <typename T>
int fail(T* d, int rc) {
  delete d;
  return rc;
}

// Adds the attributes a query can name beyond the class's own: one if the class has a node name
// list, and one in any case. With 12 in pattrs and a node name list the result is 14; a class that
// defines none still gives at least 1.
std::uint32_t resource_pattr_count(const rsrc_class_ctrl* c) {
  return static_cast<std::uint32_t>(c->def.pattrs.size() + (c->has_node_name_list ? 1 : 0) + 1);
}

// Refuses with 0x3001E, naming the class, when the property asked for in bit is not set. Callers
// resolve class_id first.
int need_control(const session_view& v, std::uint16_t class_id, std::uint32_t bit, ced_t* ced) {
  const rsrc_class_ctrl* c = cdbi_class_checked(class_id);
  if (!(c->def.props & bit)) {
    *ced = make_ced(v, 79, "s", c->def.name.c_str());
    return 0x3001E;
  }
  return 0;
}

// Node names of an online or class action command: the local node's alone outside a
// domain, else names of the domain.
int node_ids_of_names(const session_view& v, const cmd_view& c, int message, std::vector<std::uint64_t>* ids, ced_t* ced) {
  std::uint32_t n = c.u32(tavp::kOffCmdNodeCount);
  // Ids are appended in the order of the names. At the first name that fails the loop stops with
  // the earlier ids still in the vector, which the caller discards together with its data.
  for (const std::string& name : names_at(c, n, tavp::kOffCmdNodeOffs)) {
    // Outside a domain there is no table to search, so each name must be that of the local node
    // and yields node_ID.
    if (!v.domain) {
      if (name.empty() || cmp_local_node_name(name.c_str()) != 0) {
        *ced = make_ced(v, message, "s", name.c_str());
        return 0x30045;
      }
      ids->push_back(node_ID);
      continue;
    }
    dcfg_entry* e = find_node_by_name(v.domain, name.c_str());
    if (!e) {
      *ced = make_ced(v, message, "s", name.c_str());
      return 0x30045;
    }
    ids->push_back(e->node_id);
  }
  return 0;
}

}  // namespace

// The class is resolved first because routing, node and property checks all need its id. The
// selection string comes last, when the class is known to have resource instances at all.
TAVD_VALIDATOR(mcpval_enumerate) {
  session_view v = view_of(s);
  auto* d = new vd_target;
  std::uint16_t id;
  if (int rc = resolve_class(v, c, tavp::kOffCmdClassOff, &id, ced)) return fail(d, rc);
  if (int rc = mcp_get_routing_type(v, id, &d->routing, ced)) return fail(d, rc);
  if (int rc = check_for_nodes_in_cluster(v, id, ced)) return fail(d, rc);
  const rsrc_class_ctrl* cls = cdbi_class_checked(id);
  if (!(cls->def.props & MC_RSRC_CLASS_HAS_RSRC_INSTS)) {
    *ced = make_ced(v, 96, "s", cls->def.name.c_str());
    return fail(d, 0x3002F);
  }
  // mcp_validate_select is handed out, so the class and routing are stored in it before that call.
  out->class_id = d->class_id = id;
  out->routing = d->routing;
  const char* select = c.text(tavp::kOffCmdSelectOff);
  // A command without selection text is validated as one with an empty string, not refused here.
  if (int rc = mcp_validate_select(v, select ? select : "", out, false, &d->sel, ced)) return fail(d, rc);
  *data = d;
  return 0;
}

TAVD_VALIDATOR(mcpval_register) {
  session_view v = view_of(s);
  std::uint32_t code = c.code();
  // These two codes register for attributes of the class itself, so names are looked up as kind
  // 'P'; the other codes use 'p'.
  bool klass = code == 5 || code == 0x38;
  auto* d = new vd_register;
  if (int rc = mcp_val_cmd_target(v, c, out, &d->sel, ced)) return fail(d, rc);
  // mcp_val_cmd_target reports the class and routing through out. They are copied here because all
  // later checks work from d.
  d->class_id = out->class_id;
  d->routing = out->routing;
  // This must follow the target check, since a list given here replaces the scope that check
  // produced.
  if (code == 0x38)
    if (int rc = peer_domain_list(v, c, d->class_id, &d->sel.scope, ced)) return fail(d, rc);
  // The flag is needed next to the copy because a selection that is present but empty also counts
  // as given. Only code 3 keeps the text.
  if (const char* sel = c.text(tavp::kOffCmdSelectOff); sel && code == 3) {
    d->has_select_copy = true;
    d->select_copy = sel;
  }
  if (int rc = mcp_validate_exprs(v, c, d->class_id, klass, tavp::kOffCmdExprOff, tavp::kOffCmdRearmOff, &d->expr, ced))
    return fail(d, rc);
  d->kind = d->expr.kind;
  std::uint32_t count = c.u32(tavp::kOffCmdRegAttrCount);
  if (count) {
    if (int rc = mcp_validate_attrs(v, c, klass ? 'P' : 'p', d->class_id, count, tavp::kOffCmdRegAttrOffs, false,
                                    attr_purpose::kRegister, &d->node_name, &d->ids, ced))
      return fail(d, rc);
  }
  // Bit 0 of the options is refused, whatever the other bits say. The test stands after the
  // expression and attribute checks, so their errors are reported first.
  if (c.u32(tavp::kOffCmdRegOpts) & 0x1) {
    *ced = make_ced(v, 87, "");
    return fail(d, 0x30026);
  }
  // The attribute an expression tests must be among those registered, even if the client did not
  // list it. With ids {4, 7} and an expression on 9 the list becomes {4, 7, 9}; an expression on 7
  // leaves it unchanged. This has to run after mcp_validate_attrs has filled the ids.
  if ((d->expr.kind == 'p' || d->expr.kind == 'P') &&
      std::find(d->ids.begin(), d->ids.end(), d->expr.attr_id) == d->ids.end())
    d->ids.push_back(d->expr.attr_id);
  *data = d;
  return 0;
}

// Accepts the command without a check of its own. The null data is part of the contract, as the
// matching release function asserts it; the next two validators work the same way.
TAVD_VALIDATOR(mcpval_unreg) {
  (void)s, (void)c, (void)ced, (void)out;
  *data = nullptr;
  return 0;
}
TAVD_VALIDATOR(mcpval_qevent) {
  (void)s, (void)c, (void)ced, (void)out;
  *data = nullptr;
  return 0;
}
TAVD_VALIDATOR(mcpval_val_rsrc_handles) {
  (void)s, (void)c, (void)ced, (void)out;
  *data = nullptr;
  return 0;
}

// Works out which attribute kind the code asks for and how many of that kind the class has, then
// resolves the names given. A count of zero names stands for every attribute of the kind.
TAVD_VALIDATOR(mcpval_query_attrs) {
  session_view v = view_of(s);
  std::uint32_t code = c.code();
  auto* d = new vd_query;
  if (int rc = mcp_val_cmd_target(v, c, out, &d->sel, ced)) return fail(d, rc);
  d->class_id = out->class_id;
  d->routing = out->routing;
  if (int rc = check_for_nodes_in_cluster(v, d->class_id, ced)) return fail(d, rc);
  if (code == 0x3a || code == 0x3b)
    if (int rc = peer_domain_list(v, c, d->class_id, &d->sel.scope, ced)) return fail(d, rc);
  const rsrc_class_ctrl* cls = cdbi_class_checked(d->class_id);
  // The switch fills these together: the number of attributes of the kind, and the code and
  // message to use if that number is zero. A new command code needs all of them set in its case.
  std::uint32_t defined = 0, empty_code = 0;
  int empty_msg = 0;
  switch (code) {
    case 0xe: case 0x3a: d->kind = 'P'; defined = static_cast<std::uint32_t>(cls->def.pattrs_c.size()); empty_code = 0x3002A; empty_msg = 91; break;
    case 0xf: case 0x3b: d->kind = 'D'; defined = static_cast<std::uint32_t>(cls->def.dattrs_c.size()); empty_code = 0x3002B; empty_msg = 92; break;
    case 0xb: case 0xd: d->kind = 'd'; defined = static_cast<std::uint32_t>(cls->def.dattrs.size()); empty_code = 0x30029; empty_msg = 90; break;
    // For resource attributes of kind 'p' the number includes those added by resource_pattr_count,
    // so it is at least 1 even where pattrs is empty.
    default: d->kind = 'p'; defined = resource_pattr_count(cls); empty_code = 0x30028; empty_msg = 89; break;
  }
  d->defined = defined;
  std::uint32_t count = c.u32(tavp::kOffCmdQueryAttrCount);
  // Asking for every attribute of a kind the class has none of; names given are
  // each checked as attributes of the class.
  if (defined == 0 && count == 0) {
    *ced = make_ced(v, empty_msg, "s", cls->def.name.c_str());
    return fail(d, static_cast<int>(empty_code));
  }
  // Dynamic attributes are validated under separate query letters, 'D' as 'Q' and 'd' as 'q',
  // while 'P' and 'p' pass unchanged. d->kind keeps the plain letter.
  char kind = d->kind == 'D' ? 'Q' : d->kind == 'd' ? 'q' : d->kind;
  if (int rc = mcp_validate_attrs(v, c, kind, d->class_id, count, tavp::kOffCmdQueryAttrOffs, false, attr_purpose::kQuery,
                                  &d->node_name, &d->ids, ced))
    return fail(d, rc);
  *data = d;
  return 0;
}

TAVD_VALIDATOR(mcpval_qdef_class) {
  session_view v = view_of(s);
  (void)out;
  auto* d = new vd_qdef;
  const char* name = c.text(tavp::kOffCmdQdefClassOff);
  // A missing or empty name is no error: class_id then keeps the value the new object started
  // with. Only a name that is given and not found is refused.
  if (name && *name) {
    d->class_id = cdbi_get_class_id(name, 0);
    if (d->class_id == kNoClass) {
      *ced = make_ced(v, 51, "s", name);
      return fail(d, 0x30002);
    }
  }
  *data = d;
  return 0;
}

namespace {

// Common part of the two attribute definition queries. The kind letter comes from two choices:
// dynamic picks 'D' or 'd' over 'P' or 'p', and a nonzero use field picks the upper-case letter
// for the class's own attributes.
int qdef_attrs(log_conn_cb* s, const cmd_view& c, void** data, ced_t* ced, bool dynamic) {
  session_view v = view_of(s);
  auto* d = new vd_qdef;
  if (int rc = resolve_class(v, c, tavp::kOffCmdQdefClassOff, &d->class_id, ced)) return fail(d, rc);
  bool klass = c.u32(tavp::kOffCmdQdefUse) != 0;
  d->kind = dynamic ? (klass ? 'D' : 'd') : (klass ? 'P' : 'p');
  const rsrc_class_ctrl* cls = cdbi_class_checked(d->class_id);
  std::uint32_t count = c.u32(tavp::kOffCmdQdefNameCount);
  // Holds the number of ids the validation must produce: the names given, or with none given the
  // class's total for the kind. The assertion at the end compares against it.
  std::size_t expected = count;
  if (!count) {
    std::size_t n = d->kind == 'P' ? cls->def.pattrs_c.size() : d->kind == 'p' ? resource_pattr_count(cls)
                    : d->kind == 'D' ? cls->def.dattrs_c.size() : cls->def.dattrs.size();
    expected = n;
    if (n == 0) {
      // The table has a row for each of the four kind letters, so the loop below always returns
      // and an empty class never reaches the attribute check.
      static const struct { char k; int code, msg; } kEmpty[] = {{'P', 0x3002A, 91}, {'p', 0x30028, 89}, {'D', 0x3002B, 92}, {'d', 0x30029, 90}};
      for (const auto& e : kEmpty)
        if (e.k == d->kind) {
          *ced = make_ced(v, e.msg, "s", cls->def.name.c_str());
          return fail(d, e.code);
        }
    }
  }
  if (int rc = mcp_validate_attrs(v, c, d->kind, d->class_id, count, tavp::kOffCmdQdefNameOffs, false, attr_purpose::kQdef,
                                  nullptr, &d->ids, ced))
    return fail(d, rc);
  // Names given are distinct (a repeated one is refused above), and all of a
  // kind are the class's count: anything else is the daemon's own fault.
  TAVD_ASSERT(d->ids.size() == expected, static_cast<long>(d->ids.size()), static_cast<long>(expected),
              "definition query attribute count");
  *data = d;
  return 0;
}

// Structured data (sd) and valid values (vv): what each use describes.
struct use_row {
  char kind;       // 'a' attributes, 'A' actions, 'c' a command argument
  char item;       // attribute or action kind, or the command argument
};

// Common part of the structured data and valid value queries. The use number selects a table row,
// and the row decides whether attributes, actions or one command argument is examined; sd picks
// the table and the set of error codes.
int qdef_uses(log_conn_cb* s, const cmd_view& c, void** data, ced_t* ced, bool sd) {
  session_view v = view_of(s);
  auto* d = new vd_qdef;
  if (int rc = resolve_class(v, c, tavp::kOffCmdQdefClassOff, &d->class_id, ced)) return fail(d, rc);
  const rsrc_class_ctrl* cls = cdbi_class_checked(d->class_id);
  std::uint32_t use = c.u32(tavp::kOffCmdQdefUse);
  d->use = use;
  // sd uses 0..13 (8 refused); vv uses 0..11 (6 refused).
  static const use_row kSd[14] = {{'a', 'P'}, {'a', 'p'}, {'a', 'D'}, {'a', 'd'}, {'A', 'i'}, {'A', 'r'}, {'A', 'I'},
                                  {'A', 'R'}, {0, 0},     {'c', 0},   {'c', 1},   {'c', 2},   {'c', 3},   {'c', 4}};
  // This table has no 'r' and 'R' action rows, so the numbers part after use 4: class action input
  // is use 6 for sd but 5 here, and the first command argument is 9 there but 7 here.
  static const use_row kVv[12] = {{'a', 'P'}, {'a', 'p'}, {'a', 'D'}, {'a', 'd'}, {'A', 'i'}, {'A', 'I'},
                                  {0, 0},     {'c', 0},   {'c', 1},   {'c', 2},   {'c', 3},   {'c', 4}};
  // The range is tested before the table is indexed. A number past the end gives a null row and a
  // refused number gives a row with kind 0; the next test catches both.
  const use_row* row = sd ? (use < 14 ? &kSd[use] : nullptr) : (use < 12 ? &kVv[use] : nullptr);
  if (!row || !row->kind) {
    *ced = make_ced(v, sd ? 104 : 112, "");
    return fail(d, sd ? 0x30037 : 0x3003F);
  }
  std::uint32_t count = c.u32(tavp::kOffCmdQdefNameCount);
  d->kind = row->kind;
  d->item_kind = row->item;
  if (row->kind == 'c') {
    // The use number alone already says which command argument is meant, so a list of names has
    // nothing to choose from and is refused.
    if (count) {
      *ced = make_ced(v, 105, "");
      return fail(d, 0x30038);
    }
    // For these rows item is a small number that indexes args, not a letter. The id 0 only marks
    // that a definition exists; without one ids stays empty and is refused below.
    if (cls->def.args[static_cast<int>(row->item)]) d->ids.push_back(0);
  } else if (row->kind == 'a') {
    if (int rc = mcp_validate_attrs(v, c, row->item, d->class_id, count, tavp::kOffCmdQdefNameOffs, sd,
                                    attr_purpose::kOther, nullptr, &d->ids, ced))
      return fail(d, rc);
  } else {
    // Valid values of action inputs are those of actions with an input.
    if (int rc = mcp_validate_actions(v, c, row->item, d->class_id, count, tavp::kOffCmdQdefNameOffs, true, &d->ids, ced))
      return fail(d, rc);
  }
  // Reached from all three branches, so a query that succeeds always carries at least one id.
  if (d->ids.empty()) {
    *ced = make_ced(v, sd ? 106 : 113, "s", cls->def.name.c_str());
    return fail(d, sd ? 0x30039 : 0x30040);
  }
  *data = d;
  return 0;
}

}  // namespace

// This validator and the next differ only in the dynamic flag they pass to qdef_attrs.
TAVD_VALIDATOR(mcpval_qdef_pattr) {
  (void)out;
  return qdef_attrs(s, c, data, ced, false);
}
TAVD_VALIDATOR(mcpval_qdef_dattr) {
  (void)out;
  return qdef_attrs(s, c, data, ced, true);
}
// This validator and the next differ only in the sd flag they pass to qdef_uses, which also
// decides how the use number is read.
TAVD_VALIDATOR(mcpval_qdef_sd) {
  (void)out;
  return qdef_uses(s, c, data, ced, true);
}
TAVD_VALIDATOR(mcpval_qdef_vv) {
  (void)out;
  return qdef_uses(s, c, data, ced, false);
}

TAVD_VALIDATOR(mcpval_qdef_action) {
  (void)out;
  session_view v = view_of(s);
  auto* d = new vd_qdef;
  if (int rc = resolve_class(v, c, tavp::kOffCmdQdefClassOff, &d->class_id, ced)) return fail(d, rc);
  bool klass = c.u32(tavp::kOffCmdQdefUse) != 0;
  // Any nonzero use field is stored as 1, so later code can rely on 0 for resource actions and 1
  // for class actions.
  d->use = klass ? 1 : 0;
  std::uint32_t count = c.u32(tavp::kOffCmdQdefNameCount);
  if (int rc = mcp_validate_actions(v, c, klass ? 'I' : 'i', d->class_id, count, tavp::kOffCmdQdefNameOffs, false, &d->ids, ced))
    return fail(d, rc);
  *data = d;
  return 0;
}


TAVD_VALIDATOR(mcpval_online_0) {
  session_view v = view_of(s);
  // Fills out->class_id, which the property check on the next line reads. Both run before the
  // allocation, so they can return the code directly with nothing to free.
  if (int rc = mcp_val_handle_target(v, c, out, ced)) return rc;
  if (int rc = need_control(v, out->class_id, MC_RSRC_CLASS_HAS_CTRL_INTERFACE, ced)) return rc;
  auto* d = new vd_online;
  d->has_nodes = true;
  std::uint32_t n = c.u32(tavp::kOffCmdNodeNum);
  // The command names its node by number, while node_ids holds IDs. A number the domain does not
  // know, or any number outside a domain, is not refused here but stored as the all-ones ID.
  const dcfg_entry* e = v.domain ? get_entry_from_number(v.domain, n) : nullptr;
  d->node_ids.push_back(e ? e->node_id : 0xFFFFFFFFFFFFFFFFull);
  *data = d;
  return 0;
}

TAVD_VALIDATOR(mcpval_online) {
  session_view v = view_of(s);
  if (int rc = mcp_val_handle_target(v, c, out, ced)) return rc;
  if (int rc = need_control(v, out->class_id, MC_RSRC_CLASS_HAS_CTRL_INTERFACE, ced)) return rc;
  auto* d = new vd_online;
  // A node list is optional. Without one node_ids stays empty and has_nodes is not set, which
  // tells the two cases apart.
  if (c.u32(tavp::kOffCmdNodeCount)) {
    d->has_nodes = true;
    if (int rc = node_ids_of_names(v, c, 144, &d->node_ids, ced)) return fail(d, rc);
  }
  *data = d;
  return 0;
}

// Needs only the handle's class, which travels in out, so no data is allocated. The pointer must
// be null because mcpfvd_offline asserts it.
TAVD_VALIDATOR(mcpval_offline) {
  session_view v = view_of(s);
  if (int rc = mcp_val_handle_target(v, c, out, ced)) return rc;
  if (int rc = need_control(v, out->class_id, MC_RSRC_CLASS_HAS_CTRL_INTERFACE, ced)) return rc;
  *data = nullptr;
  return 0;
}

TAVD_VALIDATOR(mcpval_reset) {
  session_view v = view_of(s);
  if (int rc = mcp_val_handle_target(v, c, out, ced)) return rc;
  if (int rc = need_control(v, out->class_id, MC_RSRC_CLASS_HAS_CTRL_INTERFACE, ced)) return rc;
  *data = nullptr;
  return 0;
}

// Checks the class, then the attribute values, and from those works out where the resource is to
// be created. A class that is not subdivided is placed by its ActivePeerDomain value if v.dm()
// holds; a subdivided one is placed on the node its locator attribute names.
TAVD_VALIDATOR(mcpval_define_rsrc) {
  session_view v = view_of(s);
  auto* d = new vd_define;
  if (int rc = resolve_class(v, c, tavp::kOffCmdDefineClassOff, &d->class_id, ced)) return fail(d, rc);
  if (int rc = mcp_get_routing_type(v, d->class_id, &d->routing, ced)) return fail(d, rc);
  if (int rc = check_for_nodes_in_cluster(v, d->class_id, ced)) return fail(d, rc);
  if (int rc = need_control(v, d->class_id, MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE, ced)) return fail(d, rc);
  out->class_id = d->class_id;
  out->routing = d->routing;
  std::uint32_t count = c.u32(tavp::kOffCmdDefineAttrCount);
  // With no attributes values stays empty, and the lookups further down report whichever attribute
  // the target needs as missing.
  if (count)
    if (int rc = mcp_validate_attrs_vals(v, c, 'p', d->class_id, count, tavp::kOffCmdDefineAttrVals, &d->values, &d->derived, ced))
      return fail(d, rc);
  const rsrc_class_ctrl* cls = cdbi_class_checked(d->class_id);
  // Returns a pointer into d->values, or null if the attribute was not given. It stays good only
  // while that vector is left unchanged, as it is from here on.
  auto find = [&](std::int32_t id) -> const attr_value* {
    for (const attr_value& a : d->values)
      if (a.id == id) return &a;
    return nullptr;
  };
  if (!(cls->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED)) {
    if (v.dm()) {
      if (!(d->routing & kRouteByPeerDomain)) {
        *ced = make_ced(v, 151, "s", cls->def.name.c_str());
        return fail(d, 0x30049);
      }
      const attr_value* pd = find(kActivePeerDomainId);
      if (!pd) {
        *ced = make_ced(v, 187, "ss", "ActivePeerDomain", cls->def.name.c_str());
        return fail(d, 0x3004A);
      }
      std::uint32_t aoff;
      // The value of a string attribute is a 4-byte offset into the command's data area, not the
      // text. With the area at 200 and 64 bytes long, a value of 16 means the text at 216, and 64
      // or more gives no name.
      std::memcpy(&aoff, pd->value, 4);
      std::uint32_t doff = 0, dlen = 0;
      const char* name = c.data_area(&doff, &dlen) && aoff < dlen ? c.text_at(doff + aoff) : nullptr;
      std::string failing;
      // A name that could not be read and a name that gives no block both leave ptb null and end
      // in the same refusal.
      d->ptb = name ? mcp_make_ptb_from_names(d->class_id, {name}, &failing) : nullptr;
      if (!d->ptb) {
        // The value first: the message reads "The <value> value of the
        // <attribute> attribute ...", which the attribute's name first would
        // turn into nonsense.
        *ced = make_ced(v, 188, "ss", name ? name : "", "ActivePeerDomain");
        return fail(d, 0x3004B);
      }
    }
    *data = d;
    return 0;
  }
  // A subdivided class: the locator names the target node.
  const kz::cdef::Pattr* loc = cls->def.locator != 0xFFFF ? &cls->def.pattrs[cls->def.locator] : nullptr;
  // Null if the class has no locator (0xFFFF) or if the command gave no value for it; both count
  // as a missing target.
  const attr_value* lv = loc ? find(loc->attr_id) : nullptr;
  if (!lv) {
    // A local session may leave the locator out, and node 0 is stored as the target. In other
    // scopes the missing value is an error.
    if (v.local()) {
      d->has_node = true;
      d->node = 0;
      *data = d;
      return 0;
    }
    *ced = make_ced(v, 94, "ss", loc ? loc->name.c_str() : "", cls->def.name.c_str());
    return fail(d, 0x3002D);
  }
  d->has_node = true;
  // A locator that is not an array holds the node number directly in the first two bytes of its
  // value, so no table lookup is needed.
  if (!(loc->data_type >= KZ_INT32_ARRAY && loc->data_type <= KZ_SD_PTR_ARRAY)) {
    std::uint16_t n;
    std::memcpy(&n, lv->value, 2);
    d->node = n;
    *data = d;
    return 0;
  }
  // An array locator holds exactly one element.
  std::uint32_t aoff, alen;
  // For an array the value is again an offset, in its first four bytes. The array itself starts
  // with a 4-byte count, and its first element lies at byte 8.
  std::memcpy(&aoff, lv->value, 4);
  std::memcpy(&alen, lv->value + 4, 4);
  const std::uint8_t* arr = nullptr;
  std::uint32_t avail = 0;
  std::uint32_t doff = 0, dlen = 0;
  // The node ID attribute may refer to derived, whose offsets continue where the data area ends.
  // With a data area of 100 bytes, offset 108 is byte 8 of derived, and an offset below 100 is
  // still in the command.
  bool in_derived = lv->id == cls->nodeids_attr_id && !d->derived.empty() && aoff >= (c.data_area(&doff, &dlen) ? dlen : 0);
  if (in_derived) {
    std::uint32_t base = c.data_area(&doff, &dlen) ? dlen : 0;
    if (aoff - base + 8 <= d->derived.size()) {
      arr = d->derived.data() + (aoff - base);
      avail = static_cast<std::uint32_t>(d->derived.size() - (aoff - base));
    }
  } else if (c.data_area(&doff, &dlen) && aoff <= dlen && dlen - aoff >= 8) {
    // The condition above tests aoff <= dlen first, so dlen - aoff cannot wrap around in the
    // unsigned arithmetic.
    arr = c.p + doff + aoff;
    avail = dlen - aoff;
  }
  std::uint32_t n = 0;
  if (arr) std::memcpy(&n, arr, 4);
  // Sixteen bytes are the 8-byte head and one 8-byte element. An array that was not found, has a
  // count other than 1 or ends too early is refused before the element is read.
  if (!arr || n != 1 || avail < 16) {
    *ced = make_ced(v, 138, "s", loc->name.c_str());
    return fail(d, 0x30041);
  }
  std::uint64_t elem;
  std::memcpy(&elem, arr + 8, 8);
  // Only this attribute holds a node ID, which must be turned into a node number. Elements of
  // other array locators are taken as node numbers already.
  if (lv->id == cls->nodeids_attr_id) {
    std::uint16_t num = kNoNode;
    // Outside a domain only this node's own ID is accepted, and it becomes node number 1.
    if (v.domain) num = get_node_num_from_ID(v.domain, elem);
    else if (elem == node_ID) num = 1;
    if (num == kNoNode) {
      *ced = make_ced(v, 150, "s", loc->name.c_str());
      return fail(d, 0x30048);
    }
    d->node = num;
  } else {
    d->node = static_cast<std::uint16_t>(elem);
  }
  (void)alen;
  *data = d;
  return 0;
}

TAVD_VALIDATOR(mcpval_undefine_rsrc) {
  session_view v = view_of(s);
  auto* d = new vd_undefine;
  kz_resource_handle_t h = c.handle(tavp::kOffCmdRsrcHndl);
  // The handle supplies the class id, which every later check needs, so it comes first.
  if (int rc = check_resource_handle(v, h, &d->class_id, ced)) return fail(d, rc);
  if (int rc = mcp_get_routing_type(v, d->class_id, &d->routing, ced)) return fail(d, rc);
  if (int rc = need_control(v, d->class_id, MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE, ced)) return fail(d, rc);
  if (int rc = check_for_nodes_in_cluster(v, d->class_id, ced)) return fail(d, rc);
  // Under peer-domain routing the handle itself tells which domain holds the resource, so the
  // command carries no list. In the other cases ptb is left alone.
  if (v.dm() && (d->routing & kRouteByPeerDomain)) {
    d->ptb = mcp_make_ptb_from_rh(h);
    if (!d->ptb) {
      *ced = make_ced(v, 93, "");
      return fail(d, 0x3002C);
    }
  }
  // Set only once all checks have passed, so a refused command leaves out untouched.
  out->class_id = d->class_id;
  out->routing = d->routing;
  *data = d;
  return 0;
}

// Asks for no class property, unlike define and undefine: a class that resolves, can be routed and
// passes the node check is enough.
TAVD_VALIDATOR(mcpval_refresh_cfg) {
  session_view v = view_of(s);
  auto* d = new vd_class;
  if (int rc = resolve_class(v, c, tavp::kOffCmdClassOff, &d->class_id, ced)) return fail(d, rc);
  if (int rc = mcp_get_routing_type(v, d->class_id, &d->routing, ced)) return fail(d, rc);
  if (int rc = check_for_nodes_in_cluster(v, d->class_id, ced)) return fail(d, rc);
  out->class_id = d->class_id;
  out->routing = d->routing;
  *data = d;
  return 0;
}

TAVD_VALIDATOR(mcpval_set_attrs) {
  session_view v = view_of(s);
  std::uint32_t code = c.code();
  auto* d = new vd_set;
  if (int rc = mcp_val_cmd_target(v, c, out, &d->sel, ced)) return fail(d, rc);
  d->class_id = out->class_id;
  d->routing = out->routing;
  if (int rc = check_for_nodes_in_cluster(v, d->class_id, ced)) return fail(d, rc);
  if (code == 0x3c)
    if (int rc = peer_domain_list(v, c, d->class_id, &d->sel.scope, ced)) return fail(d, rc);
  const rsrc_class_ctrl* cls = cdbi_class_checked(d->class_id);
  bool klass = code == 0x20 || code == 0x3c;
  d->kind = klass ? 'P' : 'p';
  // The class's own attributes: the daemon's two are counted for queries only.
  if (klass ? cls->def.pattrs_c.empty() : cls->def.pattrs.empty()) {
    *ced = make_ced(v, klass ? 91 : 89, "s", cls->def.name.c_str());
    return fail(d, klass ? 0x3002A : 0x30028);
  }
  std::uint32_t count = c.u32(tavp::kOffCmdSetAttrCount);
  // Zero names do not mean every attribute here, as they do in a query: a set command must give at
  // least one value.
  if (count == 0) {
    *ced = make_ced(v, 101, "s", cls->def.name.c_str());
    return fail(d, 0x30034);
  }
  // The mask keeps three bits of props, and the comparison refuses only a class whose bits there
  // equal the subdivided value. Testing the single bit would also catch combinations with the
  // other two.
  if (klass && (cls->def.props & 0xE000) == MC_RSRC_CLASS_MTYPE_SUBDIVIDED) {
    *ced = make_ced(v, 102, "s", cls->def.name.c_str());
    return fail(d, 0x30035);
  }
  if (int rc = mcp_validate_attrs_vals(v, c, d->kind, d->class_id, count, tavp::kOffCmdSetAttrVals, &d->values, &d->derived, ced))
    return fail(d, rc);
  *data = d;
  return 0;
}

namespace {

// Resolves the target and scope first, then any peer-domain or node names that narrow the scope,
// and last the action. Only the action's id is kept, not its definition.
int invoke_action(log_conn_cb* s, const cmd_view& c, void** data, ced_t* ced, val_out* out) {
  session_view v = view_of(s);
  std::uint32_t code = c.code();
  // Whether the class or a resource is the target comes from a flag in the code word, not from the
  // command code, and it later decides which actions are searched.
  bool klass = c.code_word() & tavp::kCmdTargetClass;
  auto* d = new vd_action;
  if (int rc = mcp_val_cmd_target(v, c, out, &d->sel, ced)) return fail(d, rc);
  d->class_id = out->class_id;
  d->routing = out->routing;
  if (int rc = check_for_nodes_in_cluster(v, d->class_id, ced)) return fail(d, rc);
  const rsrc_class_ctrl* cls = cdbi_class_checked(d->class_id);
  bool pd_list = false;
  if (code == 0x3d) {
    if (int rc = peer_domain_list(v, c, d->class_id, &d->sel.scope, ced)) return fail(d, rc);
    pd_list = d->sel.scope.ptb != nullptr;
  }
  // Code 0x3d may carry either kind of list. Once the scope has a peer-domain block, node names in
  // the command are not looked at.
  if ((code == 0x34 || (code == 0x3d && !pd_list)) && c.u32(tavp::kOffCmdNodeCount)) {
    if (!(cls->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED)) {
      *ced = make_ced(v, 147, "");
      return fail(d, 0x30047);
    }
    std::vector<std::string> names = names_at(c, c.u32(tavp::kOffCmdNodeCount), tavp::kOffCmdNodeOffs);
    if (!v.domain) {
      // Without a domain exactly one name is accepted, and it must be the local node's. The list
      // made for it is the single range from 0 to 0.
      if (names.size() != 1 || cmp_local_node_name(names[0].c_str()) != 0) {
        *ced = make_ced(v, 146, "s", names.empty() ? "" : names[0].c_str());
        return fail(d, 0x30045);
      }
      d->sel.scope.list = std::make_unique<node_list>();
      d->sel.scope.list->ranges.push_back({0, 0});
    } else {
      std::string failing;
      // One name that cannot be resolved refuses the whole command, and failing carries it into
      // the message.
      node_list_ptr list = mcp_make_node_list_from_names(v.domain, names, &failing);
      if (!list) {
        *ced = make_ced(v, 146, "s", failing.c_str());
        return fail(d, 0x30045);
      }
      d->sel.scope.list = std::move(list);
    }
  }
  std::vector<std::int32_t> ids;
  std::size_t action_field = tavp::kOffCmdActionOff;
  const char* name = c.text(action_field);
  if (!name || !*name) {
    *ced = make_ced(v, 108, "i", 0);
    return fail(d, 0x3003B);
  }
  // Class actions and resource actions are searched separately, so a name is found only among
  // those that fit the target.
  const kz::cdef::Action* a = cdbi_get_action_p(d->class_id, name, klass ? 'c' : 'r');
  if (!a) {
    *ced = make_ced(v, 109, "is", 0, name);
    return fail(d, 0x3003C);
  }
  d->action_id = a->action_id;
  *data = d;
  return 0;
}

}  // namespace

// Both entry points share one body, which tells the commands apart by their code.
TAVD_VALIDATOR(mcpval_invoke_action_0) { return invoke_action(s, c, data, ced, out); }
TAVD_VALIDATOR(mcpval_invoke_action) { return invoke_action(s, c, data, ced, out); }

// ---- release of validation data

TAVD_RELEASE(mcpfvd_register) { delete static_cast<vd_register*>(data); }
// The pointer arrives untyped, so the cast must name exactly the type the matching validator
// allocated; otherwise delete would run the wrong destructor. Changing a validator's type means
// changing its release here too.
TAVD_RELEASE(mcpfvd_enumerate) { delete static_cast<vd_target*>(data); }
TAVD_RELEASE(mcpfvd_query_attrs) { delete static_cast<vd_query*>(data); }
// One release serves the definition queries, since each of their validators allocates a vd_qdef.
TAVD_RELEASE(mcpfvd_qdef) { delete static_cast<vd_qdef*>(data); }
TAVD_RELEASE(mcpfvd_define_rsrc) { delete static_cast<vd_define*>(data); }
TAVD_RELEASE(mcpfvd_undefine_rsrc) { delete static_cast<vd_undefine*>(data); }
TAVD_RELEASE(mcpfvd_refresh_cfg) { delete static_cast<vd_class*>(data); }
TAVD_RELEASE(mcpfvd_set_attrs) { delete static_cast<vd_set*>(data); }
TAVD_RELEASE(mcpfvd_invoke_action) { delete static_cast<vd_action*>(data); }
TAVD_RELEASE(mcpfvd_online) { delete static_cast<vd_online*>(data); }
// Nothing is freed here. A pointer that is not null would mean that a validator began to allocate
// data without a release to match, and it would leak unnoticed without the assertion.
TAVD_RELEASE(mcpfvd_unreg) { TAVD_ASSERT(!data, 0, 0, "unregister has no validation data"); }
TAVD_RELEASE(mcpfvd_qevent) { TAVD_ASSERT(!data, 0, 0, "query event has no validation data"); }
TAVD_RELEASE(mcpfvd_offline) { TAVD_ASSERT(!data, 0, 0, "offline has no validation data"); }
TAVD_RELEASE(mcpfvd_reset) { TAVD_ASSERT(!data, 0, 0, "reset has no validation data"); }
TAVD_RELEASE(mcpfvd_val_rsrc_handles) { TAVD_ASSERT(!data, 0, 0, "validate handles has no validation data"); }
