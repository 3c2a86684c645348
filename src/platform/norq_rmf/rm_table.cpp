/*
 * Wraps registry table handles: calls run under the table's mutex, and failing return codes become
 * exceptions through fail. A selection yields a further RMTable over the result handle, which is
 * read by row index and closed through the tree. RMCachedTable can hold row additions and updates
 * back as closures in pending_; reads, deletions and refreshes call flushPending first so that
 * they see them. That call must come before mu_ is taken, because running the closures locks mu_
 * again.
 */
#include "platform/norq_rmf/rm_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"

namespace norq_rmf {

namespace {
[[noreturn]] void fail(const char* function, const char* op, int rc) {
  // Throws for every non-zero rc, preferring the error the library left. The throw below is
  // reached only for rc 0 and keeps the [[noreturn]] promise in that case too.
  RMMapErrorToException(function, op, rc);
  throw RMOperError(function, __LINE__, __FILE__, op, rc);
}
}  // namespace

RMTable::RMTable(RMTree* tree, std::string path, sr_opaque_handle_t handle, bool result)
    : tree_(tree), path_(std::move(path)), h_(handle), result_(result) {}

RMTable::~RMTable() { sr_close_table_1(h_); }

// The caller releases the result with freeMetadata. Flushing first makes the row count include
// changes still held back.
RMTableMetadata* RMTable::getMetadata(int withColumns) {
  flushPending();
  std::lock_guard<std::mutex> lock(mu_);
  RMTableMetadata* m = nullptr;
  int rc = sr_get_table_metadata_1(h_, withColumns, &m);
  if (rc != 0) fail("RMTable::getMetadata", "sr_get_table_metadata_1", rc);
  return m;
}

void RMTable::freeMetadata(RMTableMetadata* m) {
  if (m) sr_free_table_metadata_1(m);
}

// Takes the first column marked as primary key, with or without checking; the result is empty when
// there is none. It locks mu_ through getMetadata, so it must not be called with mu_ held.
std::string RMTable::getKeyName() {
  RMTableMetadata* m = getMetadata(1);
  std::string key;
  for (unsigned i = 0; m && i < m->number_of_columns; ++i)
    if (m->column_definitions[i].qualifier == SR_PRIMARY_KEY ||
        m->column_definitions[i].qualifier == SR_PRIMARY_KEY_NOCHECK) {
      key = m->column_definitions[i].name;
      break;
    }
  freeMetadata(m);
  return key;
}

unsigned RMTable::getRowCount() {
  RMTableMetadata* m = getMetadata(0);
  unsigned n = m->number_of_rows;
  freeMetadata(m);
  return n;
}

// The parentheses keep an || inside either part from changing the meaning: filter "A == 1" and
// selection "B == 2 || C == 3" give "(A == 1) && (B == 2 || C == 3)". If only one part is present
// it is used as it stands, and with neither the selection is empty.
std::string RMTable::filtered(const char* selection) const {
  bool has_sel = selection && *selection;
  if (filter_.empty()) return has_sel ? selection : "";
  if (!has_sel) return filter_;
  return "(" + filter_ + ") && (" + selection + ")";
}

RMTable* RMTable::select(const char* const* names, unsigned count, const char* selection,
                         const sr_binding_t* bindings, unsigned nbindings) {
  flushPending();
  std::string sel = filtered(selection);
  std::lock_guard<std::mutex> lock(mu_);
  sr_opaque_handle_t r = 0;
  int rc = nbindings ? sr_select_bound_1(h_, names, count, &r, sel.c_str(), bindings, nbindings)
                     : sr_select_1(h_, names, count, &r, sel.c_str());
  if (rc != 0) fail("RMTable::select", "sr_select_1", rc);
  // The caller closes the new table through the tree, as getHandles does. It is marked as a
  // result, which makes refresh leave it alone.
  return new RMTable(tree_, path_, r, true);
}

void RMTable::getFieldsByIndex(unsigned row, const char* const* names, kz_value_t* const* values, unsigned count) {
  flushPending();
  std::lock_guard<std::mutex> lock(mu_);
  int rc = sr_get_fields_by_index_1(h_, row, names, values, count);
  if (rc != 0) fail("RMTable::getFieldsByIndex", "sr_get_fields_by_index_1", rc);
}

// Expects n pairs of a const char* name and a kz_value_t* to fill, so n = 2 reads four arguments.
// The compiler does not check their types; each must be passed as exactly that pointer type.
void RMTable::getFieldsByIndexV(unsigned row, unsigned n, ...) {
  std::vector<const char*> names(n);
  std::vector<kz_value_t*> values(n);
  va_list ap;
  va_start(ap, n);
  for (unsigned i = 0; i < n; ++i) {
    names[i] = va_arg(ap, const char*);
    values[i] = va_arg(ap, kz_value_t*);
  }
  va_end(ap);
  getFieldsByIndex(row, names.data(), values.data(), n);
}

bool RMTable::getFieldsByKey(const kz_value_t& key, kz_data_type_t keyType, const char* const* names,
                             kz_value_t* const* values, unsigned count) {
  std::string keyName = getKeyName();
  // The key goes in as the bound variable $K, so its value needs no formatting or quoting in the
  // selection text.
  std::string sel = keyName + " == $K";
  sr_binding_t b{"K", keyType, key};
  flushPending();
  std::lock_guard<std::mutex> lock(mu_);
  sr_opaque_handle_t r = 0;
  int rc = sr_select_bound_1(h_, names, count, &r, sel.c_str(), &b, 1);
  if (rc != 0) fail("RMTable::getFieldsByKey", "sr_select_bound_1", rc);
  sr_table_metadata_t* m = nullptr;
  rc = sr_get_table_metadata_1(r, 0, &m);
  bool found = rc == 0 && m && m->number_of_rows > 0;
  if (m) sr_free_table_metadata_1(m);
  if (found) rc = sr_get_fields_by_index_1(r, 0, names, values, count);
  // Closed before any throw below, so the result handle is not left open when reading the row
  // fails.
  sr_close_table_1(r);
  if (found && rc != 0) fail("RMTable::getFieldsByKey", "sr_get_fields_by_index_1", rc);
  return found;
}

bool RMTable::setFieldsByKey(const kz_value_t& key, kz_data_type_t, const char* const* names,
                             const kz_value_t* const* values, unsigned count) {
  std::lock_guard<std::mutex> lock(mu_);
  int rc = sr_set_fields_by_key_1(h_, key, names, values, count);
  // A missing row is an answer, not an error: the caller gets false, and other failures throw.
  if (rc == SR_KEY_NOT_FOUND || rc == SR_NO_MATCH) return false;
  if (rc != 0) fail("RMTable::setFieldsByKey", "sr_set_fields_by_key_1", rc);
  return true;
}

void RMTable::addRow(const char* const* names, const kz_value_t* const* values, const kz_data_type_t*,
                     unsigned count) {
  std::lock_guard<std::mutex> lock(mu_);
  int rc = sr_add_row_1(h_, names, values, count);
  if (rc != 0) fail("RMTable::addRow", "sr_add_row_1", rc);
}

bool RMTable::deleteRows(const char* selection, const sr_binding_t* bindings, unsigned nbindings) {
  std::lock_guard<std::mutex> lock(mu_);
  int rc = nbindings ? sr_delete_rows_bound_1(h_, selection, bindings, nbindings) : sr_delete_rows_1(h_, selection);
  if (rc == SR_NO_MATCH) return false;
  if (rc != 0) fail("RMTable::deleteRows", "sr_delete_rows_1", rc);
  return true;
}

bool RMTable::deleteRowByHandle(const kz_resource_handle_t& handle) {
  std::string sel = getKeyName() + " == $RH";
  kz_value_t v{};
  // The binding points at the caller's handle instead of a copy, which is enough because it is
  // used only during this call. The cast is needed because the union's member is a pointer to
  // non-const.
  v.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
  sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, v};
  return deleteRows(sel.c_str(), &b, 1);
}

// Reads the key column of the matching rows. Rows whose handle is null are skipped, so the result
// can be shorter than the row count.
std::vector<kz_resource_handle_t> RMTable::getHandles(const char* selection) {
  std::string key = getKeyName();
  const char* names[1] = {key.c_str()};
  RMTable* r = select(names, 1, selection);
  std::vector<kz_resource_handle_t> out;
  unsigned n = r->getRowCount();
  for (unsigned i = 0; i < n; ++i) {
    kz_value_t v{};
    kz_value_t* vp = &v;
    try {
      r->getFieldsByIndex(i, names, &vp, 1);
    } catch (...) {
      // The result table belongs to this method, so it is closed before the exception travels on.
      tree_->closeTable(r);
      throw;
    }
    if (v.ptr_rsrc_handle) out.push_back(*v.ptr_rsrc_handle);
    // The field's memory is the caller's to free; the handle was copied by value just before.
    // Starting from a zeroed value keeps both the null test and the free valid.
    std::free(v.ptr);
  }
  tree_->closeTable(r);
  return out;
}

void RMTable::refresh() {
  // A result holds selected rows, while path_ names the table they came from; reopening by path
  // would replace the selection with the whole table.
  if (result_) return;
  flushPending();
  std::lock_guard<std::mutex> lock(mu_);
  sr_opaque_handle_t h = 0;
  int rc = sr_open_table_1(tree_->srTree(), path_.c_str(), SR_MODE_WRITE, &h);
  if (rc != 0) fail("RMTable::refresh", "sr_open_table_1", rc);
  // The old handle is closed only once the new one is open, so a failed open leaves the table
  // usable as it was.
  sr_close_table_1(h_);
  h_ = h;
}

// ---- cached tables

RMCachedTable::RMCachedTable(RMTree* tree, std::string path, sr_opaque_handle_t handle, const char* rowFilter,
                             int flag)
    : RMTable(tree, std::move(path), handle, false), flag_(flag) {
  if (rowFilter) filter_ = rowFilter;
}

// Flushing has to happen here, while the handle is open: the base destructor closes it. Exceptions
// are swallowed because one leaving a destructor would end the process.
RMCachedTable::~RMCachedTable() {
  try {
    flushPending();
  } catch (...) {
  }
}

// Non-zero makes setFieldsByKey and addRow hold their changes back; with 0 they write directly.
// Turning it off writes what is pending before the flag changes.
void RMCachedTable::setSyncMode(int on) {
  if (!on) flushPending();
  std::lock_guard<std::mutex> lock(mu_);
  sync_mode_ = on;
}

unsigned RMCachedTable::sync() {
  std::vector<std::function<void()>> ops;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken out under the lock but run without it, since each closure locks mu_ itself and would
    // otherwise deadlock.
    ops.swap(pending_);
  }
  unsigned done = 0;
  for (auto& op : ops) {
    op();
    ++done;
  }
  return done;
}

void RMCachedTable::flushPending() { sync(); }

bool RMCachedTable::syncing() {
  std::lock_guard<std::mutex> lock(mu_);
  return sync_mode_ != 0;
}

unsigned RMCachedTable::getRowCount() {
  // The metadata counts all rows of the table, so with a row filter the rows are selected and the
  // result's are counted instead.
  if (filter_.empty()) return RMTable::getRowCount();
  RMTable* r = select(nullptr, 0, nullptr, nullptr, 0);
  unsigned n = r->getRowCount();
  tree_->closeTable(r);
  return n;
}

RMTable* RMCachedTable::select(const char* const* names, unsigned count, const char* selection,
                               const sr_binding_t* bindings, unsigned nbindings) {
  return RMTable::select(names, count, selection, bindings, nbindings);
}

namespace {
// A copy of names and values that a pending change keeps.
struct RowCopy {
  std::vector<std::string> names;
  RMValueList values;
  // Column types come from the table's metadata, as callers give none here; a name that matches no
  // column gets KZ_UNKNOWN. It must run before mu_ is taken, because getMetadata locks it.
  void fill(RMTable* t, const char* const* n, const kz_value_t* const* v, unsigned count) {
    RMTableMetadata* m = t->getMetadata(1);
    for (unsigned i = 0; i < count; ++i) {
      kz_data_type_t type = KZ_UNKNOWN;
      for (unsigned c = 0; m && c < m->number_of_columns; ++c)
        if (std::strcmp(m->column_definitions[c].name, n[i]) == 0) type = m->column_definitions[c].data_type;
      names.emplace_back(n[i]);
      values.add(static_cast<rm_attribute_id_t>(i), type, *v[i]);
    }
    RMTable::freeMetadata(m);
  }
  // The pointers lead into this object's strings, so they are valid only while it lives and
  // `names` is unchanged; value_ptrs has the same limit.
  std::vector<const char*> name_ptrs() const {
    std::vector<const char*> p;
    for (auto& s : names) p.push_back(s.c_str());
    return p;
  }
  std::vector<const kz_value_t*> value_ptrs() const {
    std::vector<const kz_value_t*> p;
    for (unsigned i = 0; i < values.size(); ++i) p.push_back(&values.data()[i].rm_value);
    return p;
  }
};
}  // namespace

bool RMCachedTable::setFieldsByKey(const kz_value_t& key, kz_data_type_t keyType, const char* const* names,
                                   const kz_value_t* const* values, unsigned count) {
  if (!syncing()) return RMTable::setFieldsByKey(key, keyType, names, values, count);
  {
    auto copy = std::make_shared<RowCopy>();
    copy->fill(this, names, values, count);
    auto k = std::make_shared<RMValueList>();
    k->add(0, keyType, key);
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back([this, copy, k] {
      auto n = copy->name_ptrs();
      auto v = copy->value_ptrs();
      // The qualified call goes past the virtual override. An unqualified one would find the mode
      // still on and queue the change again instead of writing it.
      RMTable::setFieldsByKey(k->data()[0].rm_value, k->data()[0].rm_data_type, n.data(), v.data(),
                              static_cast<unsigned>(n.size()));
    });
    // While changes are held back, true means the update was queued, not that a row with the key
    // exists.
    return true;
  }
}

void RMCachedTable::addRow(const char* const* names, const kz_value_t* const* values, const kz_data_type_t* types,
                           unsigned count) {
  if (!syncing()) return RMTable::addRow(names, values, types, count);
  {
    // Shared ownership lets copies of the std::function use one RowCopy, which lives until the
    // closure is destroyed after it has run.
    auto copy = std::make_shared<RowCopy>();
    copy->fill(this, names, values, count);
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back([this, copy] {
      auto n = copy->name_ptrs();
      auto v = copy->value_ptrs();
      RMTable::addRow(n.data(), v.data(), nullptr, static_cast<unsigned>(n.size()));
    });
  }
}

bool RMCachedTable::deleteRows(const char* selection, const sr_binding_t* bindings, unsigned nbindings) {
  // A deletion answers whether rows matched, so it writes what is pending first.
  flushPending();
  return RMTable::deleteRows(selection, bindings, nbindings);
}

}  // namespace norq_rmf
