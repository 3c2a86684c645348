// Building and reloading the class-definition database.
#include "tavd/cdef/cdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"
#include "proto/cdef/mdef_reader.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cdef/cdef_paths.h"
#include "tavd/cdef/class_ids.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/tavd_state.h"
#include "tavd/log/log.h"

// Turns .cdef files into the in-memory class database: one table of class records indexed by class
// id and one of manager records indexed by manager id. Start-up goes through load_cdefs, which
// walks three directories, and a single definition is loaded or replaced through load_cdef. Both
// end in read_reloc_cdef, which decodes a file and passes a LoadContext to the handlers for
// managers, class, variable classes and maps, in that order, because each later handler uses what
// the earlier ones left there. The two tables own their records, while the name-sorted list and
// the list of managers with special properties only borrow pointers. After a load, after_load
// rebuilds what is derived from the tables.
std::vector<rsrc_class_ctrl*> rsrc_class_ctrl_ptrs;
std::uint16_t CDB_max_class_id = 0;
std::uint32_t CDB_number_classes = 0, CDB_number_global_classes = 0;
// Borrowed pointers in name order. The list is stale from the moment a class record is replaced
// until mk_sorted_rsrc_class_list runs again.
std::vector<rsrc_class_ctrl*> sorted_rsrc_class_ctrl_ptrs;
std::vector<rsrc_mgr_ctrl*> rsrc_mgr_ctrl_ptrs;
// 0xFFFF means that no manager exists yet. Adding 1 wraps the 16-bit value to 0, so the first
// manager gets id 0 without a special case.
std::uint16_t CDB_max_rm_id = 0xFFFF;
rsrc_mgr_ctrl* rsrc_mgr_spec_prop_list = nullptr;
// Entry points of other modules. The code here tests that a hook is set before calling it, so the
// database also loads with none of them installed.
cdb_hooks_t cdb_hooks;

namespace {

// load_cdef's answer for a class in use.
constexpr int kClassBusy = 3;

// Last element of rsrc_mgr_spec_prop_list, kept so that managers are appended in load order. It
// must be reset together with the head.
rsrc_mgr_ctrl* spec_prop_tail = nullptr;
// Inclusive bound: a class whose highest variety is 64 loads, one that names 65 is refused.
constexpr int kMaxVariety = 64;

// What a file being loaded carries from one handler to the next.
struct LoadContext {
  std::string path;
  std::uint16_t class_id;
  std::uint32_t flags;
  // A map section names its manager by position in this vector, not by manager id, so one entry is
  // pushed for each manager section even when the manager was already known.
  std::vector<std::uint16_t> current_rm_ids;  // managers of the file's sections, in anchor order
  // Null until load_rsrc_class has entered the new record in the class table; the variable-class
  // and map handlers assert that it is set.
  rsrc_class_ctrl* cls = nullptr;
  struct stat st {};
};

// True when either of the two lowest load flags is set. Only such loads read manager definitions
// and bind a class to its manager.
bool local(std::uint32_t flags) { return (flags & 3) != 0; }

// "2610-218 Internal error. Error data %1$d %2$d %3$s." on standard error.
void internal_error(int d1, long d2, const std::string& text) {
  log_err(LOG_DEST_STDERR, TAVD_HERE, 137, d1, static_cast<int>(d2), text.c_str());
}

// A definition file that cannot be used: 2610-218 with the test, the value
// and the path (what the test found goes to the trace).
void refuse_file(const std::string& path, int test, std::uint64_t value, const std::string& what) {
  // The logged value is narrowed to int, while the trace below prints all 64 bits: 0x100000001
  // appears as 1 in the log and as 4294967297 in the trace.
  internal_error(test, static_cast<long>(value), path);
  tavd_trace(TRC_CONFIG, 0, 0, "cfgdata: %s: test %d at %llu: %s\n", path.c_str(), test,
             static_cast<unsigned long long>(value), what.c_str());
}

void syscall_failed(const char* call, const std::string& path) {
  // Saved first, since the logging calls may change errno.
  int e = errno;
  log_err(LOG_DEST_STDERR, TAVD_HERE, 35, call, e, std::strerror(e));
  tavd_trace(TRC_CONFIG, 0, 0, "cfgdata: %s: %s failed\n", path.c_str(), call);
}

// Makes rsrc_class_ctrl_ptrs[id] a valid slot. Growth may move the table, so no reference to a
// slot may be held across this call.
void grow_class_table(std::uint16_t id) {
  if (id < rsrc_class_ctrl_ptrs.size()) return;
  // An empty table starts with 32 slots for ids below 32; otherwise it grows to 8 slots past the
  // id's own index. Id 10 on an empty table gives 32 slots, and id 32 on that table then gives 40.
  // New slots are null, which means no class.
  std::size_t cap = rsrc_class_ctrl_ptrs.empty() && id < 32 ? 32 : static_cast<std::size_t>(id) + 8;
  rsrc_class_ctrl_ptrs.resize(cap, nullptr);
}

// Registers the manager of one section, or reuses the record when an earlier file already brought
// the same name. It returns 0 even if the manager's definition cannot be read: that is logged, and
// the manager is still entered, without a definition. Managers entered here stay registered if a
// later handler refuses the file.
int load_rsrc_manager(const kz::cdef::RsrcMgrSection& s, LoadContext* ctx) {
  int existing = cdbi_get_rm_id(s.name.c_str());
  if (existing >= 0) {
    ctx->current_rm_ids.push_back(static_cast<std::uint16_t>(existing));
    return 0;
  }
  std::uint16_t id = static_cast<std::uint16_t>(CDB_max_rm_id + 1);
  TAVD_ASSERT(id >= rsrc_mgr_ctrl_ptrs.size() || !rsrc_mgr_ctrl_ptrs[id], id, 0, "manager id in use");
  CDB_max_rm_id = id;
  ctx->current_rm_ids.push_back(id);
  // Rounds up to the next multiple of four above the id: id 0 gives 4 slots, id 4 gives 8.
  if (id >= rsrc_mgr_ctrl_ptrs.size()) rsrc_mgr_ctrl_ptrs.resize((id / 4 + 1) * 4, nullptr);
  auto* m = new rsrc_mgr_ctrl;
  m->rm_name = s.name;
  if (local(ctx->flags)) {
    std::unique_ptr<kz::cdef::RmDef> def;
    kz::cdef::MdefError err;
    // The definition is looked for in the installed directory whichever directory the .cdef came
    // from. An answer of 0 with no definition is accepted silently.
    int rc = kz::cdef::read_mdef(cdef_paths::rmdefs_installed(), s.name, &def, &err);
    if (rc) {
      std::string name = s.name.substr(0, 79);
      log_entry(TAVD_EL_RMDEF, TAVD_HERE, {rc, err.sys_errno, static_cast<int>(err.line), static_cast<int>(err.position), name.c_str()});
    } else if (def) {
      m->has_definition = true;
      m->rm_props = def->props;
      m->rm_start_time = def->start_time;
      m->rm_classkey = def->classkey;
      m->rm_start_cmd = def->start_cmd;
      m->rm_user_name = def->user_name;
      if (!def->condition_name.empty()) {
        m->rm_condition_name = def->condition_name;
        // A condition name containing "online" sets kStartOnline, and the test below then drops
        // kAutoStart whether or not the path exists. Any other condition keeps kAutoStart only if
        // its path exists at the time of this load.
        if (m->rm_condition_name.find("online") != std::string::npos) m->rm_props |= kz::cdef::kStartOnline;
        struct stat st;
        bool exists = ::stat(m->rm_condition_name.c_str(), &st) == 0;
        if (!exists || (m->rm_props & kz::cdef::kStartOnline)) m->rm_props &= static_cast<std::uint16_t>(~kz::cdef::kAutoStart);
      }
    }
  }
  // A manager asking for at least one of these status properties joins the special list once. The
  // tavd_flags bits are only added here, so they gather the needs of all managers loaded so far.
  if (m->rm_props & (kz::cdef::kReqClCfgStat | kz::cdef::kReqIPStat | kz::cdef::kReqPeerNodeStat |
                     kz::cdef::kReqManagedNodeStat | kz::cdef::kReqMCPNodeStat)) {
    if (spec_prop_tail) spec_prop_tail->next_spec_prop = m;
    else rsrc_mgr_spec_prop_list = m;
    spec_prop_tail = m;
    if (m->rm_props & kz::cdef::kReqIPStat) tavd_flags |= TAVD_F_RM_IP_STAT;
    if (m->rm_props & (kz::cdef::kReqPeerNodeStat | kz::cdef::kReqManagedNodeStat | kz::cdef::kReqMCPNodeStat))
      tavd_flags |= TAVD_F_RM_NODE_STAT;
  }
  m->rm_cbID = s.cb_id;
  m->rm_ID = id;
  rsrc_mgr_ctrl_ptrs[id] = m;
  return 0;
}

// Builds the class record from the decoded file and enters it in the table only after the variety
// check, so a refused file leaves no class record behind. It must run after the manager sections
// and before the variable classes and maps, which work on ctx->cls.
int load_rsrc_class(const kz::cdef::CdefFile& f, LoadContext* ctx) {
  grow_class_table(ctx->class_id);
  // The first definition of an id wins. A reload gets past this test because load_cdef has emptied
  // the slot beforehand.
  if (rsrc_class_ctrl_ptrs[ctx->class_id]) return 1;
  auto* c = new rsrc_class_ctrl;
  c->def = f.cls;
  // The id found by the caller replaces whatever id the file carries.
  c->def.class_id = ctx->class_id;
  c->cdef_checksum = f.checksum;
  c->dsect_length = f.class_section_length;
  c->source_path = ctx->path;
  if (local(ctx->flags)) c->flags |= CLASS_F_LOCAL;
  if (ctx->flags & CDEF_LOAD_LOCAL) c->flags |= CLASS_F_ADDED_HERE;
  c->class_handle = kz_resource_handle_t{static_cast<std::uint16_t>(ctx->class_id & 0x1FFF), 0xFFFF, 0xFFFFFFFF,
                                         0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Holds until load_class_mgr_map binds the class to a manager.
  c->class_entry_flags = kClassEntryRmUnavailable;
  rst_init(&c->rh_tree, 1);
  // One counter or quantity among the dynamic attributes of the resource or of the class is
  // enough. The flag must be set before the maps are handled, as binding passes it on to the
  // manager.
  for (const auto* list : {&c->def.dattrs, &c->def.dattrs_c})
    for (const kz::cdef::Dattr& d : *list)
      if (d.var_type == kz::cdef::kCounter || d.var_type == kz::cdef::kQuantity) c->flags |= CLASS_F_COUNTERS;
  // The highest variety any resource attribute names, persistent or dynamic.
  std::uint32_t highest = 0;
  // An attribute without a variety list adds nothing, so the result stays 0 when no attribute
  // names a variety.
  auto raise = [&highest](const std::optional<std::vector<kz::cdef::VarietyRange>>& v) {
    if (v)
      for (const auto& r : *v) highest = std::max(highest, r.high);
  };
  for (const kz::cdef::Pattr& a : c->def.pattrs) raise(a.varieties);
  for (const kz::cdef::Dattr& a : c->def.dattrs) raise(a.varieties);
  if (highest > kMaxVariety) {
    // The file came from outside the daemon: refused, never an assertion.
    refuse_file(ctx->path, 4, highest, "a variety above 64");
    // Plain delete is enough: the record is not in the table yet and no variable-class group is
    // bound to it.
    delete c;
    return 1;
  }
  c->highest_variety = static_cast<std::uint16_t>(highest);
  // A class with a NodeIDs attribute gets a generated NodeNameList beside it. The numeric
  // attribute loses its public property and the name list receives it, with the same group and
  // varieties. Both name and type must match, and the search stops at the first match. Only the
  // record's own copy of the definition changes.
  for (kz::cdef::Pattr& a : c->def.pattrs) {
    if (a.name != "NodeIDs" || a.data_type != KZ_UINT64_ARRAY) continue;
    a.dscr_msgid = 179;
    a.disp_msgid = 178;
    a.props &= ~MC_RSRC_PATTR_PUBLIC;
    kz::cdef::Pattr& n = c->node_name_list;
    n.cb_id = kz::cdef::kGeneratedAttrCbId;
    n.name = "NodeNameList";
    n.attr_id = kNodeNameListId;
    n.data_type = KZ_CHAR_PTR_ARRAY;
    n.props = a.props | MC_RSRC_PATTR_PUBLIC;
    n.dscr_msgid = 181;
    n.disp_msgid = 180;
    n.group_msgid = a.group_msgid;
    n.group_id = a.group_id;
    n.dflt.type = KZ_CHAR_PTR_ARRAY;
    n.varieties = a.varieties;
    c->has_node_name_list = true;
    c->nodeids_attr_id = a.attr_id;
    break;
  }
  // A global class is the one the definition file marks with 0x8000: that is
  // the mark of the class-definition format (and of the count of global
  // classes). Bit 31 of the properties, which the attribute's rule also names,
  // is set by no definition: read as the mark, every class, the format's
  // global ones too, would get 53.
  bool global = c->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED;
  kz::cdef::Pattr& p = c->active_peer_domain;
  p.cb_id = kz::cdef::kGeneratedAttrCbId;
  p.name = "ActivePeerDomain";
  p.attr_id = kActivePeerDomainId;
  p.data_type = KZ_CHAR_PTR;
  // This is an addition, not an OR. Bit 0x4 is already set in 0x35, so the carry clears it and
  // sets 0x8: 0x35 + 0x4 is 0x39, whereas an OR would leave 0x35 for global classes too.
  p.props = global ? 0x35 + 0x4 : 0x35;
  p.dscr_msgid = 198;
  p.disp_msgid = 197;
  p.group_msgid = 199;
  p.group_id = 0;
  p.dflt = kz::cdef::Value::text("");
  // A class whose attributes name no variety still has resources of variety
  // 1: a range of 1 to 0 would hide the attribute from all of them.
  p.varieties = std::vector<kz::cdef::VarietyRange>{{1, std::max<std::uint32_t>(1, highest)}};
  // One slot per dynamic attribute, at the attribute's position in the definition; null means it
  // belongs to no variable class. The slots must exist before load_rsrc_variable_class indexes
  // them.
  c->dattr_vclass.assign(c->def.dattrs.size(), nullptr);
  c->dattr_c_vclass.assign(c->def.dattrs_c.size(), nullptr);
  CDB_max_class_id = std::max(CDB_max_class_id, ctx->class_id);
  rsrc_class_ctrl_ptrs[ctx->class_id] = c;
  // load_cdef takes a replaced global class out of this count before the load, so it is counted
  // again here. The total number of classes is not lowered for a reload and therefore must not
  // rise.
  if (global) ++CDB_number_global_classes;
  if (!(ctx->flags & CDEF_LOAD_RELOAD)) ++CDB_number_classes;
  ctx->cls = c;
  return 0;
}

// Creates one group and stores it in the slot of each member. The slots share the group, and bound
// counts how many point to it, which is how free_class knows when to delete it. An empty section
// creates nothing.
int load_rsrc_variable_class(const kz::cdef::VarClassSection& s, LoadContext* ctx) {
  if (s.members.empty()) return 0;
  rsrc_class_ctrl* c = ctx->cls;
  TAVD_ASSERT(c, ctx->class_id, 0, "variable class without its class");
  auto* vc = new var_class_rec;
  vc->def = s;
  // Each word selects an attribute by position: the class bit chooses the table and the low 15
  // bits the index, so a word of 3 without the class bit means the fourth resource attribute. A
  // member listed twice still counts once, as the second pass lowers bound before raising it.
  for (std::uint32_t w : s.members) {
    bool klass = w & kz::cdef::varclass::kClassAttrBit;
    std::uint32_t i = w & 0x7FFF;
    auto& slots = klass ? c->dattr_c_vclass : c->dattr_vclass;
    TAVD_ASSERT(i < slots.size(), static_cast<long>(i), static_cast<long>(slots.size()), "variable class member");
    if (slots[i]) --slots[i]->bound;  // a later group takes the attribute over
    slots[i] = vc;
    ++vc->bound;
  }
  if (cdb_hooks.rvo_init_obsv_lists) cdb_hooks.rvo_init_obsv_lists(vc);
  return 0;
}

// Records a key range for a manager and, where it applies, binds the class to that manager. A
// manager index outside the file's own sections is reported and that entry skipped, but the class
// still loads.
int load_class_mgr_map(const kz::cdef::CmmapSection& s, LoadContext* ctx) {
  rsrc_class_ctrl* c = ctx->cls;
  TAVD_ASSERT(c, ctx->class_id, 0, "map without its class");
  if (s.rm_index >= ctx->current_rm_ids.size()) {
    internal_error(s.rm_index, static_cast<long>(ctx->current_rm_ids.size()), ctx->path);
    return 0;
  }
  std::uint16_t rm_id = ctx->current_rm_ids[s.rm_index];
  rsrc_mgr_ctrl* m = rm_id < rsrc_mgr_ctrl_ptrs.size() ? rsrc_mgr_ctrl_ptrs[rm_id] : nullptr;
  TAVD_ASSERT(m, rm_id, 0, "map entry of a missing manager");
  c->maps.push_back({ctx->class_id, rm_id, s.first_key, s.last_key});
  // The range is inclusive at both ends: with keys 10 to 20, a manager whose class key is 20
  // serves the class and one with 21 does not. An entry that fails the test stays in maps without
  // binding. At most one entry may bind, as the assertion below demands.
  if (m->rm_classkey < s.first_key || m->rm_classkey > s.last_key || !local(ctx->flags)) return 0;
  TAVD_ASSERT(!c->rm, rm_id, c->rm ? c->rm->rm_ID : 0, "a class already bound to a manager");
  c->rm = m;
  c->class_entry_flags &= ~kClassEntryRmUnavailable;
  c->catalog = s.msg_file ? *s.msg_file : "";
  c->dscr_msg_set = s.dscr_msg_set;
  if (c->flags & CLASS_F_COUNTERS) m->rm_flags |= RM_F_COUNTERS;
  if (c->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) m->rm_flags |= RM_F_GLOBAL;
  return 0;
}

// Frees a class record and its groups. A group can sit in several slots, so it is collected only
// when its last slot lets go and is then deleted once. The hooks run before the deletes because
// they still need the records. The class table is not touched: the caller must clear or overwrite
// the slot.
void free_class(rsrc_class_ctrl* c) {
  std::vector<var_class_rec*> groups;
  for (auto* list : {&c->dattr_vclass, &c->dattr_c_vclass})
    for (var_class_rec*& vc : *list) {
      if (!vc) continue;
      if (--vc->bound == 0) groups.push_back(vc);
      vc = nullptr;
    }
  for (var_class_rec* vc : groups) {
    if (cdb_hooks.rvo_free_obsv_lists) cdb_hooks.rvo_free_obsv_lists(vc);
    delete vc;
  }
  if (cdb_hooks.free_class_parts) cdb_hooks.free_class_parts(c);
  delete c;
}

// Hands the live state of the old record to the new one and frees the old.
void copy_and_free_cct(rsrc_class_ctrl* n, rsrc_class_ctrl* o) {
  TAVD_ASSERT(!o->pending_class_cmds && !o->pattr_caching && !(o->flags & CLASS_F_REMOVAL), o->pending_class_cmds,
              o->pattr_caching, "reloaded class still in use");
  // These two bits describe the running class and come from the old record; the other flags come
  // from the newly read definition.
  n->flags = static_cast<std::uint16_t>((n->flags & ~(CLASS_F_2 | CLASS_F_4)) | (o->flags & (CLASS_F_2 | CLASS_F_4)));
  n->rh_tree = o->rh_tree;
  // The old record is left with an empty tree and, below, with null pointers, so that free_class
  // cannot release what the new record has just taken over.
  rst_init(&o->rh_tree, 1);
  n->class_acl = o->class_acl;
  o->class_acl = nullptr;
  n->pn_row = o->pn_row;
  o->pn_row = nullptr;
  for (int i = 0; i < 4; ++i) {
    n->parts[i] = o->parts[i];
    o->parts[i] = nullptr;
  }
  n->class_instance = o->class_instance;
  free_class(o);
}

bool ends_with_cdef(const std::string& name) {
  // The name needs at least one character before the suffix: "a.cdef" passes, ".cdef" alone does
  // not.
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".cdef") == 0;
}

// Loads every definition of one directory; the number loaded, or -1 when it cannot be read.
int load_directory(const std::string& dir, std::uint32_t flags, bool must_exist) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int e = errno;
    // An absent optional directory is no error and is not logged, though the answer is still -1.
    // Other failures to open are logged.
    if (must_exist || e != ENOENT) {
      log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "opendir", dir.c_str(), e, std::strerror(e));
    }
    return -1;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (ends_with_cdef(n)) names.push_back(n);
  }
  ::closedir(d);
  // readdir returns names in no fixed order, and manager ids are handed out in load order. Sorting
  // gives the same files the same ids at each start.
  std::sort(names.begin(), names.end());
  int loaded = 0;
  for (const std::string& n : names) {
    std::string cls = n.substr(0, n.size() - 5);
    std::uint16_t id = class_id_cache_lookup(cls);
    if (id == kNoClass) {
      tavd_trace(TRC_CONFIG, 0, 31, "cfgdata: %s/%s is not in the class id files\n", dir.c_str(), n.c_str());
      continue;
    }
    // A file that fails does not stop the directory; it is just not counted.
    if (read_reloc_cdef(dir + "/" + n, id, flags) == 0) ++loaded;
  }
  return loaded;
}

// Brings derived data up to date with the tables. load_cdefs passes kNoClass after a full load,
// load_cdef the id of the one class it changed.
void after_load(std::uint16_t class_id) {
  mk_sorted_rsrc_class_list();
  tavd_flags |= TAVD_F_CDEFS_LOADED;
  mk_rm_cdbs(class_id);
  if (cdb_hooks.assign_class_nodes) cdb_hooks.assign_class_nodes(class_id);
}

}  // namespace

// Returns 0 on success, 1 for a failed system call or a class record that cannot be made, and 2
// for a file that does not decode. It does not undo what the handlers did before a failure;
// load_cdef restores a replaced class itself.
int read_reloc_cdef(const std::string& path, std::uint16_t class_id, std::uint32_t load_flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    syscall_failed("open", path);
    return 1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    syscall_failed("fstat", path);
    ::close(fd);
    return 1;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of 0, so an empty file ends here as a failed mmap and never reaches the
  // decoder.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    syscall_failed("mmap", path);
    ::close(fd);
    return 1;
  }
  // The handlers read this after the mapping has been removed, so the decoded form must own its
  // data and not point into the file.
  kz::cdef::CdefFile f;
  kz::cdef::DecodeError err;
  bool ok = kz::cdef::decode_cdef(static_cast<const std::uint8_t*>(map), size, &f, &err);
  ::munmap(map, size);
  ::close(fd);
  if (!ok) {
    refuse_file(path, err.test, err.value, err.what);
    return 2;
  }
  LoadContext ctx{path, class_id, load_flags, {}, nullptr, st};
  for (const auto& m : f.managers)
    if (int rc = load_rsrc_manager(m, &ctx)) return rc;
  if (int rc = load_rsrc_class(f, &ctx)) return rc;
  for (const auto& v : f.var_classes)
    if (int rc = load_rsrc_variable_class(v, &ctx)) return rc;
  for (const auto& m : f.maps)
    if (int rc = load_class_mgr_map(m, &ctx)) return rc;
  tavd_trace(TRC_CONFIG, 0, 32, "cfgdata: loaded %s as class %u, flags %u\n", path.c_str(), class_id, load_flags);
  return 0;
}

// Full load at start-up. Both class id files are cached and sorted before a directory is read,
// since load_directory skips a definition whose name has no id. The installed id file and
// directory are required and their absence ends the daemon; the local and fetched ones are
// optional.
void load_cdefs(int /*reload*/) {
  if (cache_class_ids_from_file(cdef_paths::class_ids_installed()) != 0) {
    syscall_failed("fopen", cdef_paths::class_ids_installed());
    tavd_exit(1);
  }
  if (cache_class_ids_from_file(cdef_paths::class_ids_local()) != 0 && errno != ENOENT)
    syscall_failed("fopen", cdef_paths::class_ids_local());
  sort_class_id_cache();
  // The order sets precedence: load_rsrc_class keeps the first definition of an id, so an
  // installed class hides a local one, and a local one hides a fetched one.
  const struct {
    std::string dir;
    std::uint32_t flags;
  } dirs[] = {{cdef_paths::rmdefs_installed(), CDEF_LOAD_INSTALLED},
              {cdef_paths::rmdefs_local(), CDEF_LOAD_LOCAL},
              {cdef_paths::rmdefs_fetched(), CDEF_LOAD_FETCHED}};
  int loaded = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    int n = load_directory(dirs[i].dir, dirs[i].flags, i == 0);
    if (n < 0 && i == 0) tavd_exit(1);
    if (n > 0) loaded += n;
  }
  TAVD_ASSERT(loaded > 0, loaded, 0, "no class definition loaded");
  after_load(kNoClass);
  if (cdb_hooks.acl_refresh) {
    // The call with 1 is the fallback, tried only when the normal refresh fails.
    if (cdb_hooks.acl_refresh(0) != 0) TAVD_ASSERT(cdb_hooks.acl_refresh(1) == 0, 1, 0, "fallback ACLs");
  }
}

// A reload frees the record, and whatever still points into it would then
// read freed memory: an instance's class, a variable's or a cached attribute's
// definition, a select-and-monitor record's class. So every entry with an
// instance makes the class busy, one served through another node (0x1000)
// too, whose instance points into the record all the same; and so do the
// class's own instance and records, which are not in the tree. Moving every
// such pointer instead would not do: a variable of a changed definition may
// have no attribute of its id, or one of another type, to point to.
int check_class_busy(rsrc_class_ctrl* cls) {
  if (cls->pending_class_cmds || cls->pattr_caching || (cls->flags & CLASS_F_REMOVAL)) return 1;
  if (cdb_hooks.class_busy && cdb_hooks.class_busy(cls)) return 1;
  // Without this hook the resource tree is not examined, and the class counts as free once the
  // tests above have passed.
  if (!cdb_hooks.entry_busy) return 0;
  return rst_visit_rc(&cls->rh_tree, [](void* entry, void*) { return cdb_hooks.entry_busy(entry); }, nullptr);
}

// Loads one definition, replacing the class if it exists. The old record is taken out of the table
// but kept until the new one is complete, so a refused file can put it back. A busy class is left
// untouched and answered with kClassBusy, a value distinct from the 1 and 2 of read_reloc_cdef.
int load_cdef(const std::string& path, std::uint16_t class_id, std::uint32_t load_flags) {
  rsrc_class_ctrl* old = class_id < rsrc_class_ctrl_ptrs.size() ? rsrc_class_ctrl_ptrs[class_id] : nullptr;
  if (old) {
    if (check_class_busy(old)) {
      tavd_trace(TRC_CONFIG, 0, 33, "cfgdata: Cannot load .cdef %s, iflag=%d, class is busy\n", path.c_str(),
                 static_cast<int>(load_flags));
      return kClassBusy;
    }
    rsrc_class_ctrl_ptrs[class_id] = nullptr;
    load_flags |= CDEF_LOAD_RELOAD;
    if (old->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) --CDB_number_global_classes;
  }
  // Adds back the class just subtracted, giving the count before the call. With 3 global classes,
  // one of them being reloaded, the count drops to 2 and this is 3; if the new definition is
  // global again the count returns to 3 and pnc_new_classes is not called.
  std::uint32_t globals_before = CDB_number_global_classes + (old && (old->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) ? 1 : 0);
  int rc = read_reloc_cdef(path, class_id, load_flags);
  if (rc) {
    if (rsrc_class_ctrl_ptrs.size() > class_id && rsrc_class_ctrl_ptrs[class_id] && old) {
      // A class record was made before a later handler failed: the old one returns.
      free_class(rsrc_class_ctrl_ptrs[class_id]);
    }
    if (old) {
      rsrc_class_ctrl_ptrs[class_id] = old;
      if (old->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) ++CDB_number_global_classes;
    }
    internal_error(class_id, rc, path);
    return rc;
  }
  // Must precede after_load, so that the new record already has its tree and instance when the
  // derived data is rebuilt. Until that rebuild the sorted list still holds the pointer to the
  // freed record.
  if (old) copy_and_free_cct(rsrc_class_ctrl_ptrs[class_id], old);
  after_load(class_id);
  // Unlike at start-up, a failed refresh is only reported here, and the new definition stays
  // loaded.
  if (cdb_hooks.acl_refresh && cdb_hooks.acl_refresh(0) != 0) internal_error(0, 0, cdef_paths::acl_file());
  if (CDB_number_global_classes > globals_before && cdb_hooks.pnc_new_classes) cdb_hooks.pnc_new_classes();
  return 0;
}

void mk_sorted_rsrc_class_list() {
  sorted_rsrc_class_ctrl_ptrs.clear();
  // Both bounds are needed: the table has spare null slots past the highest id, and the highest id
  // is 0 even when the table is empty.
  for (std::size_t i = 0; i <= CDB_max_class_id && i < rsrc_class_ctrl_ptrs.size(); ++i)
    if (rsrc_class_ctrl_ptrs[i]) sorted_rsrc_class_ctrl_ptrs.push_back(rsrc_class_ctrl_ptrs[i]);
  TAVD_ASSERT(sorted_rsrc_class_ctrl_ptrs.size() <= CDB_number_classes, static_cast<long>(sorted_rsrc_class_ctrl_ptrs.size()),
              static_cast<long>(CDB_number_classes), "more class records than classes");
  std::sort(sorted_rsrc_class_ctrl_ptrs.begin(), sorted_rsrc_class_ctrl_ptrs.end(),
            [](const rsrc_class_ctrl* a, const rsrc_class_ctrl* b) { return std::strcmp(a->def.name.c_str(), b->def.name.c_str()) < 0; });
}

const char* cdb_version_text() {
  // The returned pointer refers to this one buffer, and the next call rewrites it.
  static std::string text;
  text = std::to_string(CDB_number_classes) + " classes, " +
         std::to_string(CDB_max_rm_id == 0xFFFF ? 0 : CDB_max_rm_id + 1) + " resource managers";
  return text.c_str();
}

// Returns the database to its state before the first load. Classes go through free_class, so the
// hooks still installed see them released; the hooks themselves are kept.
void cdb_reset_for_testing() {
  for (rsrc_class_ctrl*& c : rsrc_class_ctrl_ptrs) {
    if (c) free_class(c);
    c = nullptr;
  }
  rsrc_class_ctrl_ptrs.clear();
  for (rsrc_mgr_ctrl*& m : rsrc_mgr_ctrl_ptrs) {
    delete m;
    m = nullptr;
  }
  rsrc_mgr_ctrl_ptrs.clear();
  sorted_rsrc_class_ctrl_ptrs.clear();
  CDB_max_class_id = 0;
  CDB_number_classes = CDB_number_global_classes = 0;
  CDB_max_rm_id = 0xFFFF;
  // Head and tail go together: a tail left behind would make the next load append to a deleted
  // manager.
  rsrc_mgr_spec_prop_list = spec_prop_tail = nullptr;
  clear_class_id_cache();
  tavd_flags &= ~(TAVD_F_CDEFS_LOADED | TAVD_F_RM_IP_STAT | TAVD_F_RM_NODE_STAT);
}
