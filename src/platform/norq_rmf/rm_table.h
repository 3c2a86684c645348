// Registry tables as the framework and the managers use them: one object per
// table (shared by every user of that table in the process, so all of them see
// each other's changes at once) and selection results. Every operation holds
// the table's own mutex, so request, schedule and monitor threads may use one
// table together. Tables are opened and closed through their tree (rm_tree.h).
//
// Values: reads hand out newly allocated values (one block per value, the
// caller frees it with free()); values handed in stay the caller's. Failures
// of the registry throw RMOperError with the registry's error text, except
// where a result says "not found".
#pragma once

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_sr/sr.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_values.h"

namespace norq_rmf {

typedef sr_table_metadata_t RMTableMetadata;

class RMTree;

class RMTable {
 public:
  RMTable(RMTree* tree, std::string path, sr_opaque_handle_t handle, bool result);
  virtual ~RMTable();
  RMTable(const RMTable&) = delete;
  RMTable& operator=(const RMTable&) = delete;

  const std::string& getPath() const { return path_; }
  RMTree* getTree() const { return tree_; }
  // Counters (and with `withColumns` the columns); release with freeMetadata.
  RMTableMetadata* getMetadata(int withColumns = 0);
  static void freeMetadata(RMTableMetadata* m);
  // Rows visible through this object (a filtered table counts matching rows).
  virtual unsigned getRowCount();
  // The name of the key column ("" for a selection result without one).
  std::string getKeyName();

  // The rows matching `selection` (and the table's row filter) with the named
  // columns (count 0: all) as a new result object, closed with the tree's
  // closeTable. Throws RMOperError for a selection the registry refuses.
  virtual RMTable* select(const char* const* names, unsigned count, const char* selection,
                          const sr_binding_t* bindings = nullptr, unsigned nbindings = 0);
  // Fields of row `row` into *values[i] (newly allocated pointer values).
  void getFieldsByIndex(unsigned row, const char* const* names, kz_value_t* const* values, unsigned count);
  // (row, n, name1, kz_value_t* v1, name2, v2, ...)
  void getFieldsByIndexV(unsigned row, unsigned n, ...);
  // Fields of the row whose key equals `key` (of `keyType`); false when no row has it.
  bool getFieldsByKey(const kz_value_t& key, kz_data_type_t keyType, const char* const* names,
                      kz_value_t* const* values, unsigned count);
  // Changes fields of the row with `key`; false when no row has it.
  virtual bool setFieldsByKey(const kz_value_t& key, kz_data_type_t keyType, const char* const* names,
                              const kz_value_t* const* values, unsigned count);
  // Adds a row (the key must be given; other columns take their defaults).
  // `types` may be null (the table knows its columns).
  virtual void addRow(const char* const* names, const kz_value_t* const* values, const kz_data_type_t* types,
                      unsigned count);
  // Deletes matching rows; returns whether any matched.
  virtual bool deleteRows(const char* selection, const sr_binding_t* bindings = nullptr, unsigned nbindings = 0);
  // Deletes the row keyed by a resource handle.
  bool deleteRowByHandle(const kz_resource_handle_t& handle);
  // Every key value (resource handles for resource tables) of the visible rows.
  std::vector<kz_resource_handle_t> getHandles(const char* selection = nullptr);
  // Reopens the table from disk (to see changes of other processes).
  void refresh();

 protected:
  friend class RMTree;
  virtual void flushPending() {}
  std::string filtered(const char* selection) const;
  std::mutex mu_;
  RMTree* tree_;
  std::string path_;
  sr_opaque_handle_t h_;
  bool result_;
  std::string filter_;
  int refs_ = 1;
};

// A resource table with an optional row filter and a sync mode: in sync mode
// row changes are kept in the object until sync() (or any read through it)
// writes them, in their order; nothing is lost when the object is closed (it
// syncs first).
class RMCachedTable : public RMTable {
 public:
  RMCachedTable(RMTree* tree, std::string path, sr_opaque_handle_t handle, const char* rowFilter, int flag);
  ~RMCachedTable() override;
  void setSyncMode(int on);
  int getSyncMode() const { return sync_mode_; }
  // Writes the pending changes; returns how many were written.
  unsigned sync();
  unsigned getRowCount() override;
  RMTable* select(const char* const* names, unsigned count, const char* selection,
                  const sr_binding_t* bindings = nullptr, unsigned nbindings = 0) override;
  bool setFieldsByKey(const kz_value_t& key, kz_data_type_t keyType, const char* const* names,
                      const kz_value_t* const* values, unsigned count) override;
  void addRow(const char* const* names, const kz_value_t* const* values, const kz_data_type_t* types,
              unsigned count) override;
  bool deleteRows(const char* selection, const sr_binding_t* bindings = nullptr, unsigned nbindings = 0) override;
  const std::string& getRowFilter() const { return filter_; }
  int getFlag() const { return flag_; }

 protected:
  void flushPending() override;

 private:
  bool syncing();
  int sync_mode_ = 0;
  int flag_;
  std::vector<std::function<void()>> pending_;
};

}  // namespace norq_rmf
