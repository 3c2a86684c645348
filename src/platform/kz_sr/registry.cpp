// The sr_* calls: handles, mount points, and table changes as whole-table commits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/kz_sr/selection.h"
#include "platform/kz_sr/sr.h"
#include "platform/kz_sr/table_file.h"
#include "platform/kz_sr/table_store.h"
#include "platform/kz_sr/value_codec.h"

namespace kz::sr {
namespace {

// Implements the C calls for opening, mounting, reading and changing registry tables, where a
// table is held in memory as one whole image and written back as one whole image. A call turns its
// handle into a shared object under g_mu, releases that lock, then works under the object's own
// mutex. Paths go through the mounts of a tree to a directory and file name, and reads are
// answered from the image loaded into the handle. Changes go through mutate, which reloads the
// file, applies the change and commits before the handle sees it. Selections produce read-only
// tables that are closed together with the table they came from.
struct Mount {
  std::string dir;
  bool writable = false;
};

// mu guards both members. tables holds the handles opened or created through this tree, so that
// closing the tree can close them; select results are tracked by their source table instead.
struct Tree {
  std::mutex mu;
  std::map<std::string, Mount> mounts;
  std::set<sr_opaque_handle_t> tables;
};

// One open handle's view of a table, or the outcome of a selection. dir, file and path are copies,
// so a later unmount does not disturb an open table. mu guards the image, the value blocks and the
// result set.
struct Table {
  std::mutex mu;
  sr_opaque_handle_t tree = 0;
  sr_opaque_handle_t parent = 0;  // for select results
  std::string dir, file, path;
  bool writable = false;
  TableImage image;
  // Keyed by row number and column index, which have a meaning only for the current image. Every
  // replacement of the image must therefore be preceded by retire_blocks.
  std::map<std::pair<std::uint32_t, std::size_t>, void*> blocks;  // values handed out
  std::vector<void*> retired;                                      // from older images
  std::set<sr_opaque_handle_t> results;

  // Runs when the last shared_ptr goes, so a call still working on the table in another thread
  // finishes before its blocks are freed.
  ~Table() {
    for (auto& b : blocks) std::free(b.second);
    for (void* p : retired) std::free(p);
  }
  // Pointers already given to callers must outlive a change of the image, so the blocks are set
  // aside rather than freed. They accumulate until the table object is destroyed.
  void retire_blocks() {
    for (auto& b : blocks) retired.push_back(b.second);
    blocks.clear();
  }
};

// Guards the two handle maps and g_next. It is held only for lookups and map changes and never
// together with a tree or table mutex; keep it so, since that leaves no lock order among the three
// to get wrong.
std::mutex g_mu;
std::map<sr_opaque_handle_t, std::shared_ptr<Tree>> g_trees;
std::map<sr_opaque_handle_t, std::shared_ptr<Table>> g_tables;
// Trees and tables draw from the same counter, so a tree handle passed as a table handle finds
// nothing. It starts at 1, which leaves 0 free to mean no handle, as in Table::parent.
sr_opaque_handle_t g_next = 1;

// Returns a shared_ptr so that the tree outlives the lock even if another thread closes the handle
// meanwhile; null means the handle is not open.
std::shared_ptr<Tree> find_tree(sr_opaque_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_trees.find(h);
  return it == g_trees.end() ? nullptr : it->second;
}

std::shared_ptr<Table> find_table(sr_opaque_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_tables.find(h);
  return it == g_tables.end() ? nullptr : it->second;
}

int bad_handle() { return sr_error(SR_BAD_HANDLE, "The registry handle is not open."); }
int bad_argument() { return sr_error(SR_INVALID_ARGUMENT, "A required argument of a registry call is missing or out of range."); }

sr_opaque_handle_t add_table(std::shared_ptr<Table> t) {
  std::lock_guard<std::mutex> lock(g_mu);
  sr_opaque_handle_t h = g_next++;
  g_tables.emplace(h, std::move(t));
  return h;
}

// Closes a table handle and the results selected from it.
void drop_table(sr_opaque_handle_t h) {
  // Holding a reference past the erase keeps the table alive for the steps below and lets its
  // destructor run outside g_mu.
  std::shared_ptr<Table> t;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_tables.find(h);
    if (it == g_tables.end()) return;
    t = it->second;
    g_tables.erase(it);
  }
  std::set<sr_opaque_handle_t> results;
  {
    std::lock_guard<std::mutex> lock(t->mu);
    // Taking the set out first means t->mu is not held while the results are dropped, each of
    // which takes locks of its own.
    results.swap(t->results);
  }
  // A result may itself have been selected from, so this recurses. The children no longer find
  // their parent, which has left g_tables already, and skip the unlinking below.
  for (auto r : results) drop_table(r);
  // Matters when a result is closed on its own: its source must forget the handle. A table that
  // was opened directly has parent 0, which finds nothing.
  if (auto parent = find_table(t->parent)) {
    std::lock_guard<std::mutex> lock(parent->mu);
    parent->results.erase(h);
  }
  // Finds nothing when sr_close_tree_1 is the caller, as the tree is out of the map by then. For a
  // select result the erase has no effect, since only opened and created tables are entered there.
  if (auto tree = find_tree(t->tree)) {
    std::lock_guard<std::mutex> lock(tree->mu);
    tree->tables.erase(h);
  }
}

// A table path split into where the file lies and the cleaned-up path used in messages, copied out
// so that it can be used after the tree's lock is released.
struct Resolved {
  std::string dir, file, path;
  bool writable = false;
};

// Finds the mount point a table path lies under (the longest that fits).
int resolve(Tree& tree, const char* path_in, Resolved* out) {
  if (!path_in || !*path_in) return sr_error(SR_BAD_PATH, "No table path was given.");
  std::string path;
  // Runs of slashes collapse to one, so "/a//b" and "/a/b" name the same table.
  for (const char* p = path_in; *p; ++p)
    if (!(*p == '/' && !path.empty() && path.back() == '/')) path.push_back(*p);
  std::lock_guard<std::mutex> lock(tree.mu);
  const std::pair<const std::string, Mount>* best = nullptr;
  for (const auto& m : tree.mounts) {
    const std::string& mp = m.first;
    // The slash test keeps a mount at "/a" from claiming "/ab/t", and the size test demands at
    // least one character after that slash. With mounts "/a" and "/a/b", the path "/a/b/t" goes to
    // "/a/b" with the rest "t", while "/a/bc" goes to "/a" with the rest "bc".
    if (path.size() > mp.size() + 1 && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/' &&
        (!best || mp.size() > best->first.size()))
      best = &m;
  }
  if (!best) return sr_error(SR_BAD_PATH, "The table path %1$s is not under a mounted tree.", path.c_str());
  std::string rel = path.substr(best->first.size() + 1);
  // An empty file name is how file_name_for reports a relative path that cannot be stored.
  out->file = file_name_for(rel);
  if (out->file.empty()) return sr_error(SR_BAD_PATH, "The table path %1$s is not valid.", path.c_str());
  out->dir = best->second.dir;
  out->path = best->first + "/" + rel;
  out->writable = best->second.writable;
  return SR_SUCCESS;
}

// Accepts 1 to kMaxNameBytes bytes with no space, control character or DEL. Bytes from 0x80 up
// pass, so names may hold non-ASCII text.
bool valid_column_name(const char* n) {
  if (!n || !*n) return false;
  // Looking one byte past the limit is enough to tell a name that just fits from one that is too
  // long, without scanning an unbounded string.
  std::size_t len = strnlen(n, kMaxNameBytes + 1);
  if (len > kMaxNameBytes) return false;
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Both qualifiers mark the key column; only SR_PRIMARY_KEY makes the row calls refuse duplicate
// values.
bool is_key_qualifier(std::uint32_t q) { return q == SR_PRIMARY_KEY || q == SR_PRIMARY_KEY_NOCHECK; }

// Checks new column descriptors against each other and the existing columns.
int build_columns(const sr_column_struct_t* cols, std::uint32_t count, const std::vector<Column>& existing,
                  bool creating, std::vector<Column>* out) {
  if (count > 0 && !cols) return bad_argument();
  if (existing.size() + count > kMaxColumns)
    return sr_error(SR_BAD_COLUMN, "A table may have at most %1$d columns.", static_cast<int>(kMaxColumns));
  std::set<std::string> names;
  // Seeding the set with the existing names lets one insert catch both a clash with the table and
  // a repeat within the new columns.
  for (const auto& c : existing) names.insert(c.name);
  int keys = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const sr_column_struct_t& d = cols[i];
    if (!valid_column_name(d.name))
      return sr_error(SR_BAD_COLUMN, "Column %1$d has no valid name.", static_cast<int>(i + 1));
    if (!names.insert(d.name).second)
      return sr_error(SR_DUPLICATE_COLUMN, "The column name %1$s is given more than once.", d.name);
    std::uint32_t type = static_cast<std::uint32_t>(d.data_type);
    if (!cu_is_value_type_1(static_cast<int>(type)))
      return sr_error(SR_BAD_COLUMN, "The column %1$s has the data type %2$d, which is not valid.", d.name, static_cast<int>(type));
    std::uint32_t q = static_cast<std::uint32_t>(d.qualifier);
    // The cast to unsigned turns a negative qualifier into a huge number, so this one comparison
    // rejects both ends of the range.
    if (q > SR_PRIMARY_KEY_NOCHECK)
      return sr_error(SR_BAD_COLUMN, "The column %1$s has the qualifier %2$d, which is not valid.", d.name, static_cast<int>(q));
    if (is_key_qualifier(q)) {
      ++keys;
      // When columns are added to a table, even a single key column is refused, because the key is
      // fixed at creation.
      if (!creating || keys > 1)
        return sr_error(SR_DUPLICATE_KEY, "More than one primary key column is given.");
      if (!is_fixed_type(type) && type != KZ_CHAR_PTR && type != KZ_RSRC_HANDLE_PTR)
        return sr_error(SR_BAD_COLUMN, "The primary key column %1$s must be a number, a text or a resource handle.", d.name);
    }
    Column c;
    c.name = d.name;
    c.type = type;
    c.qualifier = q;
    c.properties = d.properties;
    if (type == KZ_SD_PTR || type == KZ_SD_PTR_ARRAY) {
      const sr_sd_def_t* def = d.sd_definition;
      // The field count is checked before the loop below uses it to index the caller's array.
      if (!def || def->number_of_fields == 0 || def->number_of_fields > kMaxSdFields)
        return sr_error(SR_BAD_COLUMN, "The structured-data column %1$s has no valid definition.", d.name);
      for (std::uint32_t f = 0; f < def->number_of_fields; ++f) {
        std::uint32_t ft = static_cast<std::uint32_t>(def->fields[f].data_type);
        // Structured data cannot nest: a field may have any other valid value type but not another
        // structured-data type.
        if (!valid_column_name(def->fields[f].name) || !cu_is_value_type_1(static_cast<int>(ft)) ||
            ft == KZ_SD_PTR || ft == KZ_SD_PTR_ARRAY)
          return sr_error(SR_BAD_COLUMN, "Field %1$d of the structured-data column %2$s is not valid.",
                          static_cast<int>(f + 1), d.name);
        c.sd.push_back(SdField{ft, def->fields[f].name});
      }
    }
    if (!cell_from_value(type, d.default_value, &c.dflt))
      return sr_error(SR_BAD_COLUMN, "The default value of the column %1$s cannot be stored.", d.name);
    // The key goes to the front whatever its place in the caller's list: columns a, b (key), c are
    // stored as b, a, c. The others keep their order.
    if (is_key_qualifier(q)) out->insert(out->begin(), std::move(c));
    else out->push_back(std::move(c));
  }
  if (creating && keys == 0) return sr_error(SR_NO_PRIMARY_KEY, "No primary key column is given.");
  return SR_SUCCESS;
}

// Finds the key by its qualifier rather than assuming index 0, and gives -1 when no column is a
// key.
int key_index(const TableImage& img) {
  for (std::size_t i = 0; i < img.columns.size(); ++i)
    if (is_key_qualifier(img.columns[i].qualifier)) return static_cast<int>(i);
  return -1;
}

// Runs one change against the table as it is on disk now and commits it. `change`
// returns 0 to commit, kNoChange to leave the table as it is, or a code.
constexpr int kNoChange = -1;

// The change runs on a copy freshly loaded from disk, not on t.image, so commits made through
// other handles are built upon instead of overwritten. Any error drops the copy and leaves the
// handle's image as it was. After success the handle also shows what others committed in between,
// so row numbers may have moved.
int mutate(Table& t, const std::function<int(TableImage&)>& change) {
  std::lock_guard<std::mutex> lock(t.mu);
  if (!t.writable)
    return sr_error(SR_PERMISSION_DENIED, "The table %1$s is not open for changes.", t.path.c_str());
  // Stays in force until return, covering load, change and commit as one step; releasing it in
  // between would let another writer's commit be lost.
  WriteLock wl(t.dir);
  if (wl.rc()) return wl.rc();
  TableImage fresh;
  int rc = load_table(t.dir, t.file, t.path, &fresh);
  if (rc) return rc;
  rc = change(fresh);
  // Nothing is written and the counter stays put, but the handle also keeps its older image.
  if (rc == kNoChange) return SR_SUCCESS;
  if (rc) return rc;
  // Counts on from the value on disk: if the handle loaded the table at 3 and others have brought
  // it to 7, this commit writes 8.
  fresh.change_counter++;
  rc = commit_table(t.dir, t.file, t.path, fresh);
  if (rc) return rc;
  // Only after the commit has succeeded, and before the image is replaced, because the cached
  // blocks describe rows of the old one.
  t.retire_blocks();
  t.image = std::move(fresh);
  return SR_SUCCESS;
}

// The copy comes from malloc because the matching release functions use free; null when memory
// runs out.
char* dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

int no_memory() { return sr_error(SR_NO_MEMORY, "The registry library ran out of memory."); }

// Also releases a partly built structure, which works because every block is allocated zeroed and
// free ignores null. The default value is a pointer to free only for types that are not fixed; for
// the others the same storage holds the value itself.
void free_metadata(sr_table_metadata_t* md) {
  if (!md) return;
  std::free(md->table_name);
  // number_of_columns is filled in even when the caller asked for no column definitions, so the
  // array has to be tested before the count is used.
  if (md->column_definitions) {
    for (std::uint32_t i = 0; i < md->number_of_columns; ++i) {
      sr_column_struct_t& c = md->column_definitions[i];
      std::free(c.name);
      if (c.sd_definition) {
        for (std::uint32_t f = 0; f < c.sd_definition->number_of_fields; ++f) std::free(c.sd_definition->fields[f].name);
        std::free(c.sd_definition);
      }
      if (!is_fixed_type(static_cast<std::uint32_t>(c.data_type))) std::free(c.default_value.ptr);
    }
    std::free(md->column_definitions);
  }
  std::free(md);
}

// Converts the caller's name/value pairs into (column, cell) pairs.
int collect(const TableImage& img, const char* const* names, const kz_value_t* const* values, std::uint32_t count,
            std::vector<std::pair<std::size_t, Cell>>* out) {
  if (count > 0 && (!names || !values)) return bad_argument();
  std::set<std::size_t> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!names[i] || !values[i]) return bad_argument();
    int c = img.column_index(names[i]);
    if (c < 0) return sr_error(SR_COLUMN_NOT_FOUND, "The table has no column named %1$s.", names[i]);
    std::size_t ci = static_cast<std::size_t>(c);
    // Compares column indexes rather than the caller's strings, so two names that lead to the same
    // column count as a repeat.
    if (!seen.insert(ci).second) return sr_error(SR_DUPLICATE_COLUMN, "The column %1$s is given more than once.", names[i]);
    Cell cell;
    if (!cell_from_value(img.columns[ci].type, *values[i], &cell))
      return sr_error(SR_BAD_COLUMN, "The value for the column %1$s cannot be stored.", names[i]);
    out->emplace_back(ci, std::move(cell));
  }
  return SR_SUCCESS;
}

// A linear scan of all rows. except is compared by address, so a row being updated is not taken
// for its own duplicate; null compares against every row.
bool key_taken(const TableImage& img, std::size_t key, const Cell& value, const std::vector<Cell>* except) {
  for (const auto& row : img.rows)
    if (&row != except && row[key] == value) return true;
  return false;
}

}  // namespace
}  // namespace kz::sr

using namespace kz::sr;

const char* sr_default_tree_directory_1(void) {
  // An empty variable counts as unset. The string belongs to the environment or is a literal, so
  // callers must not free it.
  const char* v = std::getenv("KZ_SR_FS_HOME");
  return v && *v ? v : "/var/kz/IW/registry/local_tree";
}

int sr_open_tree_1(sr_opaque_handle_t* tree, int, int, int) {
  if (!tree) return bad_argument();
  std::lock_guard<std::mutex> lock(g_mu);
  *tree = g_next++;
  g_trees.emplace(*tree, std::make_shared<Tree>());
  return SR_SUCCESS;
}

int sr_close_tree_1(sr_opaque_handle_t tree) {
  std::shared_ptr<Tree> t;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_trees.find(tree);
    if (it == g_trees.end()) return bad_handle();
    t = it->second;
    g_trees.erase(it);
  }
  // The handles are taken out under the lock and closed after it is released, because drop_table
  // takes locks itself.
  std::set<sr_opaque_handle_t> tables;
  {
    std::lock_guard<std::mutex> lock(t->mu);
    tables.swap(t->tables);
  }
  for (auto h : tables) drop_table(h);
  return SR_SUCCESS;
}

// Mounting at a point already in use replaces the earlier entry. Tables opened before keep the
// directory and write access they were opened with.
int sr_mount_local_tree_1(sr_opaque_handle_t tree, const char* mount_point, const char* directory, int flag) {
  auto t = find_tree(tree);
  if (!t) return bad_handle();
  if (!mount_point || !directory) return bad_argument();
  std::string mp = mount_point;
  while (mp.size() > 1 && mp.back() == '/') mp.pop_back();
  // The root alone is refused, since at least one name is needed after the slash. Inner double
  // slashes are refused too: resolve collapses them in table paths, so such a mount could never
  // match.
  if (mp.size() < 2 || mp[0] != '/' || mp.find("//") != std::string::npos)
    return sr_error(SR_BAD_PATH, "The mount point %1$s is not valid.", mount_point);
  struct stat st;
  if (::stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
    return sr_error(SR_BAD_PATH, "The registry directory %1$s does not exist or is not a directory.", directory);
  std::lock_guard<std::mutex> lock(t->mu);
  // Any flag other than SR_MOUNT_READ_WRITE gives a read-only mount.
  t->mounts[mp] = Mount{directory, flag == SR_MOUNT_READ_WRITE};
  return SR_SUCCESS;
}

// Affects later path lookups only; open tables hold their own copy of the directory and go on
// working.
int sr_unmount_local_tree_1(sr_opaque_handle_t tree, const char* mount_point) {
  auto t = find_tree(tree);
  if (!t) return bad_handle();
  if (!mount_point) return bad_argument();
  std::string mp = mount_point;
  while (mp.size() > 1 && mp.back() == '/') mp.pop_back();
  std::lock_guard<std::mutex> lock(t->mu);
  if (!t->mounts.erase(mp)) return sr_error(SR_BAD_PATH, "Nothing is mounted at %1$s.", mount_point);
  return SR_SUCCESS;
}

// Shared last step of open and create: wraps the image in a new Table, gives it a handle and
// enters that in the tree, so that closing the tree closes the table as well.
static int open_resolved(sr_opaque_handle_t tree_h, Tree& tree, const Resolved& r, bool writable, TableImage image,
                         sr_opaque_handle_t* table) {
  auto t = std::make_shared<Table>();
  t->tree = tree_h;
  t->dir = r.dir;
  t->file = r.file;
  t->path = r.path;
  t->writable = writable;
  t->image = std::move(image);
  *table = add_table(t);
  std::lock_guard<std::mutex> lock(tree.mu);
  tree.tables.insert(*table);
  return SR_SUCCESS;
}

int sr_open_table_1(sr_opaque_handle_t tree, const char* path, int mode, sr_opaque_handle_t* table) {
  auto t = find_tree(tree);
  if (!t) return bad_handle();
  if (!table || (mode != SR_MODE_READ && mode != SR_MODE_WRITE)) return bad_argument();
  *table = 0;
  Resolved r;
  int rc = resolve(*t, path, &r);
  if (rc) return rc;
  // Write access needs both the mode asked for here and a writable mount; mutate later looks only
  // at the flag stored in the table.
  if (mode == SR_MODE_WRITE && !r.writable)
    return sr_error(SR_PERMISSION_DENIED, "The tree holding %1$s is mounted read-only.", r.path.c_str());
  TableImage image;
  rc = load_table(r.dir, r.file, r.path, &image);
  if (rc) return rc;
  return open_resolved(tree, *t, r, mode == SR_MODE_WRITE, std::move(image), table);
}

int sr_create_table_1(sr_opaque_handle_t tree, const char* path, const sr_column_struct_t* columns,
                      std::uint32_t count, int mode, sr_opaque_handle_t* table) {
  auto t = find_tree(tree);
  if (!t) return bad_handle();
  if (!table) return bad_argument();
  *table = 0;
  Resolved r;
  int rc = resolve(*t, path, &r);
  if (rc) return rc;
  if (!r.writable) return sr_error(SR_PERMISSION_DENIED, "The tree holding %1$s is mounted read-only.", r.path.c_str());
  TableImage image;
  // Columns are checked before the directory is locked, so a bad description costs no lock and
  // leaves nothing on disk.
  rc = build_columns(columns, count, {}, true, &image.columns);
  if (rc) return rc;
  {
    // The existence test and the commit must share one lock, or two creators could both find the
    // name free. The block ends before the handle is made, so the lock is not held longer than the
    // file work needs.
    WriteLock wl(r.dir);
    if (wl.rc()) return wl.rc();
    if (table_exists(r.dir, r.file)) return sr_error(SR_TABLE_EXISTS, "The table %1$s already exists.", r.path.c_str());
    image.change_counter = 1;
    rc = commit_table(r.dir, r.file, r.path, image);
    if (rc) return rc;
  }
  // Any mode but SR_MODE_READ opens the new table for changes, unlike sr_open_table_1, which
  // rejects unknown modes.
  return open_resolved(tree, *t, r, mode != SR_MODE_READ, std::move(image), table);
}

int sr_close_table_1(sr_opaque_handle_t table) {
  if (!find_table(table)) return bad_handle();
  drop_table(table);
  return SR_SUCCESS;
}

// Describes the image held by this handle, which may lag behind the file. The caller owns the
// result and returns it through sr_free_table_metadata_1.
int sr_get_table_metadata_1(sr_opaque_handle_t table, int with_columns, sr_table_metadata_t** metadata) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  if (!metadata) return bad_argument();
  *metadata = nullptr;
  std::lock_guard<std::mutex> lock(t->mu);
  const TableImage& img = t->image;
  // Zeroed memory is required here: if a later step fails, free_metadata walks the members that
  // were not filled in yet and must find null pointers.
  auto* md = static_cast<sr_table_metadata_t*>(std::calloc(1, sizeof(sr_table_metadata_t)));
  if (!md) return no_memory();
  md->number_of_columns = static_cast<std::uint32_t>(img.columns.size());
  md->number_of_rows = static_cast<std::uint32_t>(img.rows.size());
  md->table_change_counter = img.change_counter;
  md->table_name = dup(t->path);
  bool ok = md->table_name != nullptr;
  if (ok && with_columns && !img.columns.empty()) {
    md->column_definitions = static_cast<sr_column_struct_t*>(std::calloc(img.columns.size(), sizeof(sr_column_struct_t)));
    ok = md->column_definitions != nullptr;
    // ok is part of each loop condition, so the first failed allocation ends all the loops and
    // leads to the single clean-up below.
    for (std::size_t i = 0; ok && i < img.columns.size(); ++i) {
      const Column& c = img.columns[i];
      sr_column_struct_t& d = md->column_definitions[i];
      d.data_type = static_cast<kz_data_type_t>(c.type);
      d.qualifier = static_cast<sr_qualifier_t>(c.qualifier);
      d.properties = c.properties;
      ok = (d.name = dup(c.name)) != nullptr && value_from_cell(c.type, c.dflt, &d.default_value);
      if (ok && !c.sd.empty()) {
        d.sd_definition = static_cast<sr_sd_def_t*>(std::calloc(1, SR_SD_DEF_SIZE(c.sd.size())));
        ok = d.sd_definition != nullptr;
        // Set only once the block exists, and before the names are copied, so that a failure
        // midway still frees the names already made.
        if (ok) d.sd_definition->number_of_fields = static_cast<std::uint32_t>(c.sd.size());
        for (std::size_t f = 0; ok && f < c.sd.size(); ++f) {
          d.sd_definition->fields[f].data_type = static_cast<kz_data_type_t>(c.sd[f].type);
          ok = (d.sd_definition->fields[f].name = dup(c.sd[f].name)) != nullptr;
        }
      }
    }
  }
  if (!ok) {
    free_metadata(md);
    return no_memory();
  }
  *metadata = md;
  return SR_SUCCESS;
}

int sr_free_table_metadata_1(sr_table_metadata_t* metadata) {
  free_metadata(metadata);
  return SR_SUCCESS;
}

// Filters the handle's current image into a separate table that later changes to the source do not
// alter. The result never has writable set, so mutate refuses it, and it can be selected from
// again.
int sr_select_bound_1(sr_opaque_handle_t table, const char* const* names, std::uint32_t count,
                      sr_opaque_handle_t* result, const char* selection, const sr_binding_t* bindings,
                      std::uint32_t binding_count) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  if (!result || (count > 0 && !names)) return bad_argument();
  *result = 0;
  auto res = std::make_shared<Table>();
  {
    std::lock_guard<std::mutex> lock(t->mu);
    const TableImage& img = t->image;
    std::vector<std::size_t> cols;
    // No names means all columns in table order; otherwise the result has the columns in the order
    // given.
    if (count == 0) {
      for (std::size_t i = 0; i < img.columns.size(); ++i) cols.push_back(i);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      int c = names[i] ? img.column_index(names[i]) : -1;
      if (c < 0) return sr_error(SR_COLUMN_NOT_FOUND, "The table has no column named %1$s.", names[i] ? names[i] : "");
      cols.push_back(static_cast<std::size_t>(c));
    }
    Selection sel;
    int rc = sel.compile(selection, img, bindings, binding_count);
    if (rc) return rc;
    for (std::size_t c : cols) res->image.columns.push_back(img.columns[c]);
    res->image.change_counter = img.change_counter;
    for (const auto& row : img.rows) {
      int erc = 0;
      // A false return means either no match or an evaluation error, and only erc tells them
      // apart. An error abandons the whole selection rather than skipping the row.
      if (!sel.matches(img, row, &erc)) {
        if (erc) return erc;
        continue;
      }
      std::vector<Cell> out;
      out.reserve(cols.size());
      for (std::size_t c : cols) out.push_back(row[c]);
      res->image.rows.push_back(std::move(out));
    }
    res->tree = t->tree;
    // The parent handle lets drop_table unlink the result from its source; the insert at the end
    // is the other half of that link.
    res->parent = table;
    res->dir = t->dir;
    res->file = t->file;
    res->path = t->path;
  }
  *result = add_table(res);
  std::lock_guard<std::mutex> lock(t->mu);
  t->results.insert(*result);
  return SR_SUCCESS;
}

int sr_select_1(sr_opaque_handle_t table, const char* const* names, std::uint32_t count, sr_opaque_handle_t* result,
                const char* selection) {
  return sr_select_bound_1(table, names, count, result, selection, nullptr, 0);
}

// A pointer returned here belongs to the table: the caller must not free it, and it lasts until
// the table is closed, even across changes. sr_get_fields_by_index_1 instead gives the caller
// blocks to free.
int sr_get_field_by_index_1(sr_opaque_handle_t table, std::uint32_t row, const char* name, kz_value_t* value) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  if (!name || !value) return bad_argument();
  std::lock_guard<std::mutex> lock(t->mu);
  const TableImage& img = t->image;
  if (row >= img.rows.size())
    return sr_error(SR_ROW_NOT_FOUND, "The table %1$s has no row %2$u.", t->path.c_str(), row);
  int c = img.column_index(name);
  if (c < 0) return sr_error(SR_COLUMN_NOT_FOUND, "The table has no column named %1$s.", name);
  std::size_t ci = static_cast<std::size_t>(c);
  std::uint32_t type = img.columns[ci].type;
  if (is_fixed_type(type)) return value_from_cell(type, img.rows[row][ci], value) ? SR_SUCCESS : no_memory();
  auto key = std::make_pair(row, ci);
  auto it = t->blocks.find(key);
  // The first read of a cell creates its block and later reads return the same pointer, so
  // repeated reads do not use more memory. After a change the map is empty and the next read makes
  // a new block from the new image.
  if (it == t->blocks.end()) {
    kz_value_t v;
    if (!value_from_cell(type, img.rows[row][ci], &v)) return no_memory();
    it = t->blocks.emplace(key, v.ptr).first;
  }
  // Clears the whole value first, so bytes not covered by the pointer do not keep what the caller
  // had there.
  std::memset(value, 0, sizeof *value);
  value->ptr = it->second;
  return SR_SUCCESS;
}

int sr_get_fields_by_index_1(sr_opaque_handle_t table, std::uint32_t row, const char* const* names,
                             kz_value_t* const* values, std::uint32_t count) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  if (count > 0 && (!names || !values)) return bad_argument();
  std::lock_guard<std::mutex> lock(t->mu);
  const TableImage& img = t->image;
  if (row >= img.rows.size())
    return sr_error(SR_ROW_NOT_FOUND, "The table %1$s has no row %2$u.", t->path.c_str(), row);
  // All names are resolved before any value is written, so an unknown column fails without leaving
  // the caller blocks to free.
  std::vector<std::size_t> cols;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!names[i] || !values[i]) return bad_argument();
    int c = img.column_index(names[i]);
    if (c < 0) return sr_error(SR_COLUMN_NOT_FOUND, "The table has no column named %1$s.", names[i]);
    cols.push_back(static_cast<std::size_t>(c));
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!value_from_cell(img.columns[cols[i]].type, img.rows[row][cols[i]], values[i])) {
      // Undoes the values already made: if the third fails, the first two are visited and those of
      // pointer types are freed and nulled. Fixed types own no memory and keep what was written.
      for (std::uint32_t k = 0; k < i; ++k)
        if (!is_fixed_type(img.columns[cols[k]].type)) {
          std::free(values[k]->ptr);
          values[k]->ptr = nullptr;
        }
      return no_memory();
    }
  }
  return SR_SUCCESS;
}

// Updates every row whose key equals the one given, which can be several under
// SR_PRIMARY_KEY_NOCHECK. An error on a later row discards the earlier updates too, as they were
// made on mutate's copy.
int sr_set_fields_by_key_1(sr_opaque_handle_t table, kz_value_t key, const char* const* names,
                           const kz_value_t* const* values, std::uint32_t count) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  return mutate(*t, [&](TableImage& img) {
    int k = key_index(img);
    if (k < 0) return sr_error(SR_NO_PRIMARY_KEY, "The table has no primary key column.");
    std::size_t ki = static_cast<std::size_t>(k);
    Cell key_cell;
    // For types that are not fixed, an empty key counts as none given; a number such as 0 is a
    // valid key.
    if (!cell_from_value(img.columns[ki].type, key, &key_cell) || (!is_fixed_type(img.columns[ki].type) && key_cell.bytes.empty()))
      return sr_error(SR_KEY_NOT_FOUND, "No key value was given.");
    std::vector<std::pair<std::size_t, Cell>> changes;
    int rc = collect(img, names, values, count, &changes);
    if (rc) return rc;
    bool found = false;
    for (auto& row : img.rows) {
      if (!(row[ki] == key_cell)) continue;
      found = true;
      for (auto& ch : changes) {
        // Only a real change of a checked key is tested. Setting key 5 to 5 passes; changing 5 to
        // 7 fails if another row already has 7, but would pass under SR_PRIMARY_KEY_NOCHECK.
        if (ch.first == ki && img.columns[ki].qualifier == SR_PRIMARY_KEY && !(ch.second == row[ki]) &&
            key_taken(img, ki, ch.second, &row))
          return sr_error(SR_DUPLICATE_KEY, "The new key value is already present in the table.");
        row[ch.first] = ch.second;
      }
    }
    if (!found) return sr_error(SR_KEY_NOT_FOUND, "No row of the table has the key value given.");
    return 0;
  });
}

int sr_add_row_1(sr_opaque_handle_t table, const char* const* names, const kz_value_t* const* values,
                 std::uint32_t count) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  return mutate(*t, [&](TableImage& img) {
    if (img.rows.size() >= kMaxRows) return sr_error(SR_OUT_OF_SPACE, "The table already has the most rows a table may have.");
    std::vector<std::pair<std::size_t, Cell>> changes;
    int rc = collect(img, names, values, count, &changes);
    if (rc) return rc;
    int k = key_index(img);
    std::vector<Cell> row;
    // Each row starts as a full set of defaults, giving one cell per column, and the caller's
    // values then replace some of them.
    for (const auto& c : img.columns) row.push_back(c.dflt);
    bool key_given = false;
    for (auto& ch : changes) {
      // The key must be named by the caller; its column default does not count. For types that are
      // not fixed an empty value is refused as well. The test has to come before the cell is moved
      // into the row.
      if (static_cast<int>(ch.first) == k)
        key_given = is_fixed_type(img.columns[ch.first].type) || !ch.second.bytes.empty();
      row[ch.first] = std::move(ch.second);
    }
    if (k >= 0 && !key_given) return sr_error(SR_NO_PRIMARY_KEY, "A value for the primary key column must be given.");
    if (k >= 0 && img.columns[static_cast<std::size_t>(k)].qualifier == SR_PRIMARY_KEY &&
        key_taken(img, static_cast<std::size_t>(k), row[static_cast<std::size_t>(k)], nullptr))
      return sr_error(SR_DUPLICATE_KEY, "The key value is already present in the table.");
    img.rows.push_back(std::move(row));
    return 0;
  });
}

// Keeps the rows that do not match and replaces the row list with them. It fails with SR_NO_MATCH,
// and commits nothing, when the selection removes no row.
int sr_delete_rows_bound_1(sr_opaque_handle_t table, const char* selection, const sr_binding_t* bindings,
                           std::uint32_t binding_count) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  return mutate(*t, [&](TableImage& img) {
    Selection sel;
    int rc = sel.compile(selection, img, bindings, binding_count);
    if (rc) return rc;
    std::vector<std::vector<Cell>> kept;
    for (auto& row : img.rows) {
      int erc = 0;
      bool m = sel.matches(img, row, &erc);
      if (erc) return erc;
      // Rows are moved, not copied, so img.rows holds hollow entries from here on. An error return
      // midway does no harm, because mutate then throws this image away.
      if (!m) kept.push_back(std::move(row));
    }
    // Moving out of a row does not shorten img.rows, so its size is still the original count and
    // equality means nothing matched.
    if (kept.size() == img.rows.size()) return sr_error(SR_NO_MATCH, "No row matches the selection string.");
    img.rows = std::move(kept);
    return 0;
  });
}

int sr_delete_rows_1(sr_opaque_handle_t table, const char* selection) {
  return sr_delete_rows_bound_1(table, selection, nullptr, 0);
}

int sr_add_columns_1(sr_opaque_handle_t table, const sr_column_struct_t* columns, std::uint32_t count) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  return mutate(*t, [&](TableImage& img) {
    if (count == 0) return kNoChange;
    std::vector<Column> added;
    int rc = build_columns(columns, count, img.columns, false, &added);
    if (rc) return rc;
    // Existing rows are widened with the new defaults so that each keeps one cell per column. This
    // has to precede the next loop, which moves the columns, defaults included, out of added.
    for (auto& row : img.rows)
      for (const auto& c : added) row.push_back(c.dflt);
    for (auto& c : added) img.columns.push_back(std::move(c));
    return 0;
  });
}

// Works by path and needs a writable mount but no open table. Handles open on the table are not
// closed and keep the image they loaded.
int sr_delete_table_1(sr_opaque_handle_t tree, const char* path) {
  auto t = find_tree(tree);
  if (!t) return bad_handle();
  Resolved r;
  int rc = resolve(*t, path, &r);
  if (rc) return rc;
  if (!r.writable) return sr_error(SR_PERMISSION_DENIED, "The tree holding %1$s is mounted read-only.", r.path.c_str());
  WriteLock wl(r.dir);
  if (wl.rc()) return wl.rc();
  return remove_table(r.dir, r.file, r.path);
}

// The prefix is compared as text, not by path component: "/x/ta" finds "/x/table". With no match
// under a known mount the call succeeds with a null list and count 0. Otherwise the caller frees
// the sorted list through sr_free_table_list_1.
int sr_list_tables_1(sr_opaque_handle_t tree, const char* prefix, char*** names, std::uint32_t* count) {
  auto t = find_tree(tree);
  if (!t) return bad_handle();
  if (!prefix || !names || !count) return bad_argument();
  *names = nullptr;
  *count = 0;
  std::string pre;
  for (const char* p = prefix; *p; ++p)
    if (!(*p == '/' && !pre.empty() && pre.back() == '/')) pre.push_back(*p);
  // A prefix holding what no table path can hold would only ever match nothing.
  bool valid = !pre.empty() && pre[0] == '/';
  for (unsigned char c : pre) valid = valid && c >= 0x20 && c != 0x7f && c != ',';
  if (!valid) return sr_error(SR_BAD_PATH, "The table prefix %1$s is not valid.", prefix);
  // A copy of the mounts lets the directories be read without holding up other calls on the tree.
  std::map<std::string, Mount> mounts;
  {
    std::lock_guard<std::mutex> lock(t->mu);
    mounts = t->mounts;
  }
  std::vector<std::string> found;
  bool any = false;
  for (const auto& m : mounts) {
    const std::string& mp = m.first;
    // The prefix can lie at or below a mount, or stop short of it. For a mount at "/a/b", "/a/b/x"
    // is under it and "/a" is above it, while "/a/bc" is neither and the mount is skipped.
    bool under = pre.compare(0, mp.size(), mp) == 0 && (pre.size() == mp.size() || pre[mp.size()] == '/');
    bool above = mp.compare(0, pre.size(), pre) == 0;
    if (!under && !above) continue;
    any = true;
    std::vector<std::string> files;
    int rc = list_table_files(m.second.dir, &files);
    if (rc) return rc;
    for (const auto& f : files) {
      std::string full = mp + "/" + path_for_file(f);
      // Needed even for mounts that passed the test above, because a prefix reaching below the
      // mount fits only some of its tables.
      if (full.compare(0, pre.size(), pre) == 0) found.push_back(full);
    }
  }
  if (!any) return sr_error(SR_BAD_PATH, "The table prefix %1$s is not under a mounted tree.", prefix);
  std::sort(found.begin(), found.end());
  if (found.empty()) return SR_SUCCESS;
  char** out = static_cast<char**>(std::calloc(found.size(), sizeof(char*)));
  if (!out) return no_memory();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!(out[i] = dup(found[i]))) {
      // Entries 0 to i - 1 are the ones filled so far, so i is the right count for the release.
      sr_free_table_list_1(out, static_cast<std::uint32_t>(i));
      return no_memory();
    }
  }
  *names = out;
  *count = static_cast<std::uint32_t>(found.size());
  return SR_SUCCESS;
}

// count must be the number sr_list_tables_1 returned, since the array has no end marker. The null
// list of an empty result is accepted.
int sr_free_table_list_1(char** names, std::uint32_t count) {
  if (!names) return SR_SUCCESS;
  for (std::uint32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
  return SR_SUCCESS;
}

// Prints the handle's image to standard output, not the file, so changes committed through other
// handles may be absent. The table stays locked meanwhile, which keeps the listing consistent.
int sr_i_dump_table(sr_opaque_handle_t table) {
  auto t = find_table(table);
  if (!t) return bad_handle();
  std::lock_guard<std::mutex> lock(t->mu);
  const TableImage& img = t->image;
  std::printf("Table %s: %zu columns, %zu rows, change counter %llu\n", t->path.c_str(), img.columns.size(),
              img.rows.size(), static_cast<unsigned long long>(img.change_counter));
  for (const auto& c : img.columns)
    std::printf("  column %s type %u qualifier %u default %s\n", c.name.c_str(), c.type, c.qualifier,
                cell_text(c.type, c.dflt).c_str());
  for (std::size_t r = 0; r < img.rows.size(); ++r) {
    std::printf("  row %zu:", r);
    for (std::size_t c = 0; c < img.columns.size(); ++c)
      std::printf(" %s=%s", img.columns[c].name.c_str(), cell_text(img.columns[c].type, img.rows[r][c]).c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  return SR_SUCCESS;
}
