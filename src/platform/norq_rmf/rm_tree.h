// A registry tree: a directory of table files ("/ZEQ/Test/Resources" lives in
// the file "ZEQ,Test,Resources"), mounted in the registry library under a
// mount point of its own. The directory is made (0750) when missing.
//
// mountTree/unmountTree are counted and kept for callers that bracket their
// use with them; the tree stays usable between them (tables opened through it
// stay usable after unmountTree). Tables are shared per path: opening a table
// twice gives the same object, closing it as often releases it. Deleting the
// tree closes what is still open. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/kz_sr/sr.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_table.h"

namespace norq_rmf {

class RMTree {
 public:
  explicit RMTree(const char* directory);
  virtual ~RMTree();
  RMTree(const RMTree&) = delete;
  RMTree& operator=(const RMTree&) = delete;

  void mountTree();
  void unmountTree();
  int getMountCount() const;
  // Whether a user holds it: mounted, or a table of it open.
  bool inUse() const;
  // How many trees the process has open.
  static int openTrees();
  // Whether the table of `path` is open through this tree (a user holds it).
  bool isOpen(const char* path) const;
  const std::string& getDirectory() const { return dir_; }

  // Opens an existing table (mode SR_MODE_READ 1 or SR_MODE_WRITE 2); throws
  // RMNoTable when it does not exist.
  RMTable* openServerTable(const char* path, int mode);
  // Creates a table from columns (exactly one primary key); throws RMOperError.
  RMTable* createTable(const char* path, const sr_column_struct_t* columns, unsigned count);
  // Opens (or creates from `columns`) a resource table with a row filter.
  RMCachedTable* openCachedTable(const char* path, const sr_column_struct_t* columns, unsigned count,
                                 const char* rowFilter, int flag);
  bool tableExists(const char* path);
  void deleteTable(const char* path);
  // Releases a table or a selection result (null allowed).
  void closeTable(RMTable* table);
  // Adds columns a newer definition has to an existing table.
  void addMissingColumns(RMTable* table, const sr_column_struct_t* columns, unsigned count);

  // The registry library's name of a table path.
  std::string fullPath(const char* path) const;
  sr_opaque_handle_t srTree() const { return tree_; }

 private:
  friend class RMTable;
  std::string dir_, mount_;
  sr_opaque_handle_t tree_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, RMTable*> open_;
  int mounts_ = 0;
};

// The class table: created (or opened, gaining columns a newer definition
// adds) with a key column `keyName` (the definition of that name, else an
// unsigned 32-bit column) and the persistent class attributes as columns; it
// holds exactly one row, which exists with the definitions' defaults when this
// returns.
RMTable* RMCreateClassTable(RMTree* tree, const char* path, const RMPersAttrDefs* defs, unsigned count,
                            const char* keyName);
RMTable* RMCreateClassTable(RMTree* tree, const char* path, const RMPersAttrDef* defs, unsigned count,
                            const char* keyName);
// The resource table, keyed by `keyName` ("ResourceHandle"), showing only the
// rows that match `rowFilter` (null: all). `flag` is kept (getFlag).
RMCachedTable* RMCreateResourceTable(RMTree* tree, const char* path, const RMPersAttrDefs* defs, unsigned count,
                                     const char* keyName, const char* rowFilter, int flag = 0);
RMCachedTable* RMCreateResourceTable(RMTree* tree, const char* path, const RMPersAttrDef* defs, unsigned count,
                                     const char* keyName, const char* rowFilter, int flag = 0);

// The column descriptors of persistent definitions (key first when named).
std::vector<sr_column_struct_t> rm_columns_of(const RMPersAttrDefs* defs, unsigned count, const char* keyName);

}  // namespace norq_rmf
