/*
 * Shares reference-counted table objects among the users of a mounted directory, and builds class
 * and resource tables from attribute definitions. The open_ map, keyed by full mounted path, is
 * where two openers meet on one object; the map, the reference counts and mounts_ change under
 * mu_. The creating functions at the end turn definitions into columns, open or create the table,
 * then add the columns an older table lacks. closeTable drops an object with its last reference.
 */
#include "platform/norq_rmf/rm_tree.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/norq_rmf/rm_errors.h"

namespace norq_rmf {

namespace {
std::atomic<unsigned> g_mounts{0};
std::atomic<int> g_open_trees{0};

// For "/a/b" this calls mkdir on "/a" and then on "/a/b"; starting at 1 skips the leading slash. A
// level that already exists makes mkdir fail, which is ignored.
void make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0750);
  }
}

[[noreturn]] void fail(const char* function, const char* op, int rc) { RMMapErrorToException(function, op, rc); throw 0; }

const sr_sd_def_t* fallback_sd_def() {
  static sr_sd_def_t def = {1, {{KZ_CHAR_PTR, const_cast<char*>("Value")}}};
  return &def;
}
}  // namespace

RMTree::RMTree(const char* directory) : dir_(directory ? directory : "") {
  make_dirs(dir_);
  // A number per process gives each tree its own mount point, "/rmt1" then "/rmt2", so two trees
  // on one directory still have different full paths.
  mount_ = "/rmt" + std::to_string(++g_mounts);
  int rc = sr_open_tree_1(&tree_, 0, 0, 0);
  if (rc != 0) fail("RMTree::RMTree", "sr_open_tree_1", rc);
  rc = sr_mount_local_tree_1(tree_, mount_.c_str(), dir_.c_str(), SR_MOUNT_READ_WRITE);
  if (rc != 0) {
    // A constructor that throws never gets its destructor run, so the tree handle is closed here.
    // For the same reason g_open_trees is raised only after the last step that can fail.
    sr_close_tree_1(tree_);
    fail("RMTree::RMTree", "sr_mount_local_tree_1", rc);
  }
  ++g_open_trees;
}

int RMTree::openTrees() { return g_open_trees.load(); }

bool RMTree::inUse() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mounts_ > 0 || !open_.empty();
}

RMTree::~RMTree() {
  std::map<std::string, RMTable*> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the map over first lets the tables be destroyed without mu_ held. They go before
    // sr_close_tree_1 because their handles were opened in that tree.
    open.swap(open_);
  }
  for (auto& t : open) delete t.second;
  sr_close_tree_1(tree_);
  --g_open_trees;
}

void RMTree::mountTree() {
  std::lock_guard<std::mutex> lock(mu_);
  ++mounts_;
}

void RMTree::unmountTree() {
  std::lock_guard<std::mutex> lock(mu_);
  if (mounts_ > 0) --mounts_;
}

int RMTree::getMountCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mounts_;
}

bool RMTree::isOpen(const char* path) const {
  std::string full = fullPath(path);
  std::lock_guard<std::mutex> lock(mu_);
  return open_.count(full) != 0;
}

// "ZEQ/Test" and "/ZEQ/Test" both give "/rmt1/ZEQ/Test" in the first tree, so either spelling
// finds the same open_ entry. No lock is taken here, so callers may hold mu_.
std::string RMTree::fullPath(const char* path) const {
  std::string p = path ? path : "";
  if (p.empty() || p[0] != '/') p = "/" + p;
  return mount_ + p;
}

bool RMTree::tableExists(const char* path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_.count(fullPath(path))) return true;
  }
  sr_opaque_handle_t h = 0;
  if (sr_open_table_1(tree_, fullPath(path).c_str(), SR_MODE_READ, &h) != 0) return false;
  sr_close_table_1(h);
  return true;
}

RMTable* RMTree::openServerTable(const char* path, int mode) {
  std::string full = fullPath(path);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = open_.find(full);
  if (it != open_.end()) {
    ++it->second->refs_;
    return it->second;
  }
  sr_opaque_handle_t h = 0;
  // A read request is raised to write because the object is shared: a later opener that asks for
  // write access gets this same handle.
  int rc = sr_open_table_1(tree_, full.c_str(), mode == SR_MODE_READ ? SR_MODE_WRITE : mode, &h);
  if (rc == SR_NO_SUCH_TABLE || rc == SR_TABLE_UNREADABLE) throw RMNoTable("RMTree::openServerTable", __LINE__, __FILE__, path);
  if (rc != 0) fail("RMTree::openServerTable", "sr_open_table_1", rc);
  auto* t = new RMTable(this, full, h, false);
  open_[full] = t;
  return t;
}

RMTable* RMTree::createTable(const char* path, const sr_column_struct_t* columns, unsigned count) {
  std::string full = fullPath(path);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = open_.find(full);
  if (it != open_.end()) {
    ++it->second->refs_;
    return it->second;
  }
  sr_opaque_handle_t h = 0;
  int rc = sr_create_table_1(tree_, full.c_str(), columns, count, SR_MODE_WRITE, &h);
  // An existing table is opened with the columns it already has and `columns` has no effect on it;
  // callers that need newer ones follow with addMissingColumns.
  if (rc == SR_TABLE_EXISTS) rc = sr_open_table_1(tree_, full.c_str(), SR_MODE_WRITE, &h);
  if (rc != 0) fail("RMTree::createTable", "sr_create_table_1", rc);
  auto* t = new RMTable(this, full, h, false);
  open_[full] = t;
  return t;
}

RMCachedTable* RMTree::openCachedTable(const char* path, const sr_column_struct_t* columns, unsigned count,
                                       const char* rowFilter, int flag) {
  std::string full = fullPath(path);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = open_.find(full);
  if (it != open_.end()) {
    // An open cached object keeps the filter and flag of its first open. A plain RMTable fails the
    // cast, and a second handle is opened below.
    if (auto* c = dynamic_cast<RMCachedTable*>(it->second)) {
      ++c->refs_;
      return c;
    }
  }
  sr_opaque_handle_t h = 0;
  int rc = sr_open_table_1(tree_, full.c_str(), SR_MODE_WRITE, &h);
  if (rc == SR_NO_SUCH_TABLE) {
    rc = sr_create_table_1(tree_, full.c_str(), columns, count, SR_MODE_WRITE, &h);
    if (rc == SR_TABLE_EXISTS) rc = sr_open_table_1(tree_, full.c_str(), SR_MODE_WRITE, &h);
  }
  if (rc != 0) fail("RMTree::openCachedTable", "sr_open_table_1", rc);
  auto* t = new RMCachedTable(this, full, h, rowFilter, flag);
  // A plain object of this table that is open stays with its users; the cached
  // one becomes the shared entry (both write through to the same file).
  open_[full] = t;
  return t;
}

// Columns are matched by name only: a table with Variety and A, given Variety, A and B, gains just
// B. A column whose type differs stays as it is, and a primary key is never added.
void RMTree::addMissingColumns(RMTable* table, const sr_column_struct_t* columns, unsigned count) {
  RMTableMetadata* m = table->getMetadata(1);
  std::vector<sr_column_struct_t> add;
  for (unsigned i = 0; i < count; ++i) {
    bool have = false;
    for (unsigned c = 0; m && c < m->number_of_columns; ++c)
      if (std::strcmp(m->column_definitions[c].name, columns[i].name) == 0) have = true;
    if (!have && columns[i].qualifier != SR_PRIMARY_KEY) add.push_back(columns[i]);
  }
  RMTable::freeMetadata(m);
  if (add.empty()) return;
  // Locked only now, because getMetadata takes the same non-recursive mutex and would deadlock.
  std::lock_guard<std::mutex> lock(table->mu_);
  int rc = sr_add_columns_1(table->h_, add.data(), static_cast<std::uint32_t>(add.size()));
  if (rc != 0) fail("RMTree::addMissingColumns", "sr_add_columns_1", rc);
}

void RMTree::deleteTable(const char* path) {
  std::string full = fullPath(path);
  RMTable* t = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = open_.find(full);
    if (it != open_.end()) {
      t = it->second;
      open_.erase(it);
    }
  }
  delete t;
  int rc = sr_delete_table_1(tree_, full.c_str());
  if (rc != 0 && rc != SR_NO_SUCH_TABLE) fail("RMTree::deleteTable", "sr_delete_table_1", rc);
}

void RMTree::closeTable(RMTable* table) {
  if (!table) return;
  if (table->result_) {
    delete table;
    return;
  }
  // Runs on every close, not just the last, so rows held back in sync mode are written even while
  // other users keep the table.
  table->flushPending();
  std::lock_guard<std::mutex> lock(mu_);
  if (--table->refs_ > 0) return;
  auto it = open_.find(table->path_);
  // The identity check matters when openCachedTable has replaced a plain object's entry: closing
  // the plain one must leave the cached one in the map.
  if (it != open_.end() && it->second == table) open_.erase(it);
  delete table;
}

// The key moves to the front: with keyName "B", definitions A, B, C give columns B, A, C. Names,
// structure definitions and pointer defaults are borrowed, so what they point to must outlive the
// columns.
std::vector<sr_column_struct_t> rm_columns_of(const RMPersAttrDefs* defs, unsigned count, const char* keyName) {
  std::vector<sr_column_struct_t> cols;
  bool keyed = false;
  for (unsigned i = 0; i < count; ++i) {
    sr_column_struct_t c{};
    c.name = const_cast<char*>(defs[i].pName);
    c.data_type = defs[i].dataType;
    bool key = keyName && std::strcmp(keyName, defs[i].pName) == 0;
    c.qualifier = key ? SR_PRIMARY_KEY : SR_STANDARD;
    keyed |= key;
    c.properties = static_cast<std::int32_t>(defs[i].properties);
    if (defs[i].dataType == KZ_SD_PTR || defs[i].dataType == KZ_SD_PTR_ARRAY)
      c.sd_definition = const_cast<sr_sd_def_t*>(defs[i].pSdDef && defs[i].pSdDef->number_of_fields
                                                     ? defs[i].pSdDef
                                                     : fallback_sd_def());
    c.default_value = defs[i].pDefaultValue && defs[i].numDefaults > 0 ? *defs[i].pDefaultValue
                                                                       : rm_empty_value(defs[i].dataType);
    if (key) cols.insert(cols.begin(), c);
    else cols.push_back(c);
  }
  // When no definition has the key's name, a zeroed unsigned column is put in front, so its
  // default key is 0.
  if (keyName && !keyed) {
    sr_column_struct_t c{};
    c.name = const_cast<char*>(keyName);
    c.data_type = KZ_UINT32;
    c.qualifier = SR_PRIMARY_KEY;
    cols.insert(cols.begin(), c);
  }
  return cols;
}

RMTable* RMCreateClassTable(RMTree* tree, const char* path, const RMPersAttrDefs* defs, unsigned count,
                            const char* keyName) {
  auto cols = rm_columns_of(defs, count, keyName ? keyName : "Variety");
  RMTable* t = tree->createTable(path, cols.data(), static_cast<unsigned>(cols.size()));
  tree->addMissingColumns(t, cols.data(), static_cast<unsigned>(cols.size()));
  // Only an empty table gets a row, so reopening keeps the stored values. cols[0] is the key
  // because rm_columns_of puts it first; the other columns take their defaults.
  if (t->getRowCount() == 0) {
    const char* name = cols[0].name;
    kz_value_t key = cols[0].default_value;
    const kz_value_t* vp = &key;
    t->addRow(&name, &vp, nullptr, 1);
  }
  return t;
}

RMTable* RMCreateClassTable(RMTree* tree, const char* path, const RMPersAttrDef* defs, unsigned count,
                            const char* keyName) {
  return RMCreateClassTable(tree, path, rm_upgrade_defs(defs, count), count, keyName);
}

// Unlike a class table, an empty resource table stays empty here; its rows come later through
// addRow.
RMCachedTable* RMCreateResourceTable(RMTree* tree, const char* path, const RMPersAttrDefs* defs, unsigned count,
                                     const char* keyName, const char* rowFilter, int flag) {
  auto cols = rm_columns_of(defs, count, keyName ? keyName : "ResourceHandle");
  RMCachedTable* t =
      tree->openCachedTable(path, cols.data(), static_cast<unsigned>(cols.size()), rowFilter, flag);
  tree->addMissingColumns(t, cols.data(), static_cast<unsigned>(cols.size()));
  return t;
}

RMCachedTable* RMCreateResourceTable(RMTree* tree, const char* path, const RMPersAttrDef* defs, unsigned count,
                                     const char* keyName, const char* rowFilter, int flag) {
  return RMCreateResourceTable(tree, path, rm_upgrade_defs(defs, count), count, keyName, rowFilter, flag);
}

}  // namespace norq_rmf
