// The class-definition database: the daemon's model of every resource class and
// resource manager it knows, built at start-up from the class-definition files, a
// single class reloaded when a newer definition arrives, and a per-manager class
// database file written for each manager after every load. Main thread only.
//
// A class record holds its decoded definition (proto/cdef/cdef_model.h) with two
// persistent resource attributes the daemon adds: NodeNameList (id 0x7FFFFFFF, only
// with a NodeIDs attribute of type uint64 array) and ActivePeerDomain (id
// 0x7FFFFFFE). The class id 0x1FFF stands for no class, or every class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/cdef/cdef_model.h"
#include "tavd/rst/rst.h"

inline constexpr std::uint16_t kNoClass = 0x1FFF;
inline constexpr std::int32_t kNodeNameListId = 0x7FFFFFFF;
inline constexpr std::int32_t kActivePeerDomainId = 0x7FFFFFFE;

// Class properties (mc_rsrc_class_props_t).
enum : std::uint32_t {
  MC_RSRC_CLASS_HAS_RSRC_INSTS = 0x2,
  MC_RSRC_CLASS_HAS_CTRL_INTERFACE = 0x4,
  MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE = 0x8,
  MC_RSRC_CLASS_MTYPE_SUBDIVIDED = 0x2000,
  MC_RSRC_CLASS_MTYPE_CENTRALIZED = 0x4000,
  MC_RSRC_CLASS_MTYPE_GLOBALIZED = 0x8000,
};
// Persistent attribute properties.
enum : std::uint32_t {
  MC_RSRC_PATTR_READ_ONLY = 0x1,
  MC_RSRC_PATTR_REQD_FOR_DEFINE = 0x2,
  MC_RSRC_PATTR_INVAL_FOR_DEFINE = 0x4,
  MC_RSRC_PATTR_OPTION_FOR_DEFINE = 0x8,
  MC_RSRC_PATTR_SELECTABLE = 0x10,
  MC_RSRC_PATTR_PUBLIC = 0x20,
};

// Load flags passed with every file.
enum : std::uint32_t { CDEF_LOAD_FETCHED = 0, CDEF_LOAD_INSTALLED = 1, CDEF_LOAD_LOCAL = 2, CDEF_LOAD_RELOAD = 4 };

// tavd_flags bits this part sets.
enum : std::uint32_t {
  TAVD_F_CDEFS_LOADED = 0x400000,
  TAVD_F_RM_IP_STAT = 0x4000000,
  TAVD_F_RM_NODE_STAT = 0x40000000,
};

struct node_map;
struct acl;
struct rsrc_class_ctrl;

// rsrc_mgr_ctrl: one resource manager. Ids are given in load order, never reused.
struct rsrc_mgr_ctrl {
  std::uint32_t rm_cbID = 0;
  std::uint16_t rm_props = 0, rm_ID = 0, rm_start_time = 0, rm_classkey = 0;
  std::string rm_name, rm_start_cmd, rm_user_name, rm_condition_name;  // the stop command is not kept
  bool has_definition = false;
  rsrc_mgr_ctrl* next_spec_prop = nullptr;  // rsrc_mgr_spec_prop_list
  std::uint16_t rm_flags = 0;               // 0x1 serves counters or quantities, 0x1000 a global class
  int conn_fd = -1, output_fd = -1;
  void* rm_state = nullptr;                 // the resource-manager layer's own state
};
enum : std::uint16_t { RM_F_COUNTERS = 0x1, RM_F_GLOBAL = 0x1000 };

// A group of dynamic attributes observed together; its count of bound attributes
// doubles as a reference count.
struct var_class_rec {
  kz::cdef::VarClassSection def;
  void* obsv_lists = nullptr;  // the observation code's lists
  std::uint32_t bound = 0;
};

struct class_map_entry {
  std::uint16_t class_id, rm_id, first_key, last_key;
};

// rsrc_class_ctrl: one resource class.
struct rsrc_class_ctrl {
  kz::cdef::RsrcClass def;  // rc_class_id replaced by the class-id file's id
  std::uint32_t cdef_checksum = 0, dsect_length = 0;
  std::string source_path;  // the file it was loaded from
  rsrc_mgr_ctrl* rm = nullptr;  // the local manager serving the class, or none
  std::uint16_t flags = 0;      // CLASS_F_*
  std::uint16_t dscr_msg_set = 0, highest_variety = 0;
  std::string catalog;          // catalog of the description texts
  std::vector<class_map_entry> maps;
  // The class's own resource entry: its handle and flags (0x4 manager unavailable).
  kz_resource_handle_t class_handle{};
  std::uint32_t class_entry_flags = 0;
  void* class_instance = nullptr;
  rst_tree rh_tree{};           // resource entries by handle (key kind 1)
  node_map* nlm[2] = {nullptr, nullptr};  // nodes supporting it: peer domain, management domain
  acl* class_acl = nullptr;
  std::uint16_t* pn_row = nullptr;  // preferred-node cache row (global classes)
  std::int32_t nodeids_attr_id = -1;
  bool has_node_name_list = false;
  kz::cdef::Pattr node_name_list, active_peer_domain;  // the added attributes
  std::vector<var_class_rec*> dattr_vclass, dattr_c_vclass;  // per dynamic attribute, or none
  // Counts kept by the instance and command parts.
  std::uint32_t pattr_caching = 0, pending_class_cmds = 0;
  void* parts[4] = {nullptr, nullptr, nullptr, nullptr};  // room for later parts' queues
};
enum : std::uint16_t {
  CLASS_F_COUNTERS = 0x1, CLASS_F_2 = 0x2, CLASS_F_4 = 0x4, CLASS_F_LOCAL = 0x8, CLASS_F_ADDED_HERE = 0x10,
  CLASS_F_REMOVAL = 0x40,
};
inline constexpr std::uint32_t kClassEntryRmUnavailable = 0x4;

// The database.
extern std::vector<rsrc_class_ctrl*> rsrc_class_ctrl_ptrs;  // by class id; its size is the capacity
extern std::uint16_t CDB_max_class_id;
extern std::uint32_t CDB_number_classes, CDB_number_global_classes;
extern std::vector<rsrc_class_ctrl*> sorted_rsrc_class_ctrl_ptrs;
extern std::vector<rsrc_mgr_ctrl*> rsrc_mgr_ctrl_ptrs;  // by manager id
extern std::uint16_t CDB_max_rm_id;                     // 0xFFFF before the first manager
extern rsrc_mgr_ctrl* rsrc_mgr_spec_prop_list;

// Hooks of later parts (set before load_cdefs; an empty hook is skipped or answers
// as said).
struct cdb_hooks_t {
  // Non-zero when the resource entry of the class's tree holds an instance (the
  // class-busy test); none: no entry is busy.
  int (*entry_busy)(void* entry) = nullptr;
  // Non-zero when a record of the layers above that is not in the tree points
  // into the class record (the class's own instance, its select-and-monitor
  // records, an open monitor batch, its entries awaiting release); none: never.
  int (*class_busy)(rsrc_class_ctrl* cls) = nullptr;
  // Gives a variable class its observation lists.
  void (*rvo_init_obsv_lists)(var_class_rec* vc) = nullptr;
  // Frees a variable class's observation data (it must observe nothing).
  void (*rvo_free_obsv_lists)(var_class_rec* vc) = nullptr;
  // After a load: the managed-node peer-domain code refreshes its caches.
  void (*pnc_new_classes)() = nullptr;
  // Gives the class (kNoClass: every class) the nodes of both domains' tables.
  void (*assign_class_nodes)(std::uint16_t class_id) = nullptr;
  // Reads the ACL file (mode 0) or loads the fallback ACLs (mode 1): 0 when new ACLs
  // were installed, 1 when the old ones stay. None: the ACLs are not kept.
  int (*acl_refresh)(int mode) = nullptr;
  // Releases what other parts keep in a class record that goes (its node maps,
  // ACL reference); called before the record is freed.
  void (*free_class_parts)(rsrc_class_ctrl* cls) = nullptr;
};
extern cdb_hooks_t cdb_hooks;

// Builds the whole database (start-up). A missing first class-id file or first
// definition directory ends the daemon with exit code 1; no loaded class is an
// assertion.
void load_cdefs(int reload);
// Loads or reloads one class from `path` with `load_flags`; 0 when loaded. A busy class
// is not reloaded; a failed load keeps the previous definition.
int load_cdef(const std::string& path, std::uint16_t class_id, std::uint32_t load_flags);
// Maps, checks and decodes one file and runs the section handlers; 0 or non-zero.
int read_reloc_cdef(const std::string& path, std::uint16_t class_id, std::uint32_t load_flags);
// Non-zero when anything the daemon keeps points into the class record, which a
// reload frees.
int check_class_busy(rsrc_class_ctrl* cls);
void mk_sorted_rsrc_class_list();
// Writes the per-manager class database files of every manager (kNoClass) or of the
// manager of one class.
void mk_rm_cdbs(std::uint16_t class_id);

// The database's version text for the long status report.
const char* cdb_version_text();

// Frees everything (tests).
void cdb_reset_for_testing();
