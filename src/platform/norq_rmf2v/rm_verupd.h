// The versioned change set of a replicated configuration (a peer domain's, or
// one class's local one): changes are recorded, serialised into bytes that any
// node can read (their own byte order, big-endian, whatever the host), applied
// on every node (the linked classes' *Applied callbacks may refuse), then
// committed (registry rows and files written, *Committed callbacks, resource
// control points created and deleted) or aborted (*Aborted callbacks).
//
// Objects: a class by its RMClassDef (type 255; its tables "/ZEQ/<short
// name>/Class" and ".../Resources" in the update's tree) or a file by a path
// pattern with "%1$s" for the tree id (type 1). Versions: the committed
// configuration version is 64 bits, starts at 1, grows by one per commit and
// never takes 0 or 0x8000000000000000; each object has a version of its own;
// both are kept in the table "/ZEQ/VerUpd/Versions" of the tree.
//
// Threads and locks: recording and clearing are serialised by the object. The
// three guards: RMVerUpdRdLock (shared) and RMVerUpdWrLock (exclusive) are the
// readers' and writers' lock of the configuration; RMVerUpdRdLockForVU is a
// second shared guard that applyUpdates, commitUpdates and abortUpdates take
// exclusively, so a reader holding it never sees a half-written commit. Apply
// and commit do not take the write guard: they run (on another thread) while
// the proposer holds it.
//
// The *Applied, *Committed and *Aborted callbacks (and createRCP and the
// resource deletions of a commit) run on the thread that applies, commits or
// aborts, under that exclusive lock. There both read guards hold nothing: the
// thread already excludes every other reader and no writer writes meanwhile,
// so a callback reads under VULck<RMVerUpdRdLock> and
// VULck<RMVerUpdRdLockForVU> as any reader does, without waiting on itself or
// on the proposer that holds the write guard. Likewise RMVerUpdRdLock holds
// nothing on the thread that holds RMVerUpdWrLock (a writer reading back).
// A callback must not take RMVerUpdWrLock.

// Decoding checks every length, count and type against the bytes it has;
// malformed bytes throw RMOperError("RMVerUpd decode") and change nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"

namespace norq_rmf2v {

class RMRmcp;
class RMRccp;

// One recorded change.
struct RMVuChange {
  enum Kind : std::uint8_t { kAdd = 1, kChange = 2, kDelete = 3, kClass = 4, kFile = 5, kClear = 6 };
  Kind kind = kAdd;
  std::uint32_t objId = 0;
  kz_resource_handle_t handle{};
  norq_rmf::RMValueList values;
  std::vector<std::uint8_t> file;  // kFile: the content
  bool fileAbsent = false;         // kFile: the file is removed
};

struct RMVuChangeSet {
  bool full = false;  // a whole configuration (bldChanges): replaces what it names
  std::uint64_t baseVersion = 0, newVersion = 0;
  std::uint32_t activeVersion = 0;
  std::map<std::uint32_t, std::uint64_t> objectVersions;
  std::vector<RMVuChange> changes;
};

// The change-set byte format (format 1, big-endian).
std::vector<std::uint8_t> rm_encode_change_set(const RMVuChangeSet& cs);
// False for bytes that are not a well-formed change set (nothing is kept).
bool rm_decode_change_set(const std::uint8_t* data, std::size_t size, RMVuChangeSet* out);

class RMVerUpd {
 public:
  // `treeIdText`: the tree "<root>/<id>/registry/local_tree" (root from
  // KZ_TAV_VAR_DIR, default /var/kz); null: the control point's own tree.
  RMVerUpd(const RMVuObject* objects, unsigned count, RMRmcp* rmcp, const char* treeIdText, void*);
  ~RMVerUpd();
  RMVerUpd(const RMVerUpd&) = delete;
  RMVerUpd& operator=(const RMVerUpd&) = delete;

  void addResource(std::uint32_t objId, const kz_resource_handle_t* handle, const rm_attribute_value* values,
                   unsigned count, kz_structured_data_t* options);
  void chgResource(std::uint32_t objId, const kz_resource_handle_t* handle, const rm_attribute_value* values,
                   unsigned count, kz_structured_data_t* options);
  void delResource(std::uint32_t objId, const kz_resource_handle_t* handle, kz_structured_data_t* options);
  void chgClass(std::uint32_t objId, const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);
  // Takes the file's content now (the caller may remove it right after).
  void replaceFile(std::uint32_t objId, const char* path, kz_structured_data_t* options);
  // The pending changes as bytes (malloc'd; the caller frees them).
  void getUpdates(unsigned char** buf, unsigned* len);
  void clearUpdates();
  unsigned pendingCount();

  // Applies a change set; with buf null, the pending changes are applied and
  // committed at once (the local form) and cleared. `reconstruct` treats the
  // set as a whole configuration. Throws when a callback refuses (after the
  // callbacks that accepted have been told to abort) or the bytes are malformed.
  void applyUpdates(const unsigned char* buf, unsigned len, int reconstruct = 0);
  // Commits the applied set (buf: the same bytes; applied first when nothing is).
  void commitUpdates(const unsigned char* buf, unsigned len);
  void abortUpdates();

  void getCommittedVersion(std::uint64_t* version);
  std::uint64_t getCommittedVersion();
  std::uint64_t getAppliedVersion();
  std::uint64_t getObjectVersion(std::uint32_t objId);
  // This node's versions (malloc'd bytes: u32 count, then {u32 object id, u64
  // version}, the committed version as object 0; big-endian).
  void getVersions(unsigned char** buf, unsigned* len);
  // The change set that brings a holder of `versions` up to date (every object
  // whose version differs), or with null the whole configuration.
  void bldChanges(const unsigned char* versions, unsigned vlen, unsigned char** buf, unsigned* len);

  norq_rmf::RMTree* getTree() { return tree_; }
  void setNORQActiveVersion(std::uint32_t packed) { active_ = packed; }
  std::uint32_t getNORQActiveVersion() const { return active_; }
  RMRmcp* getRmcp() const { return rmcp_; }
  const kz_resource_handle_t* getClusterRsrcId() const { return &cluster_rsrc_; }
  void setClusterRsrcId(const kz_resource_handle_t* h) {
    if (h) cluster_rsrc_ = *h;
  }
  // The id of the class object of that name (type 255) or file (type 1, by
  // pattern); 0 when none.
  std::uint32_t getObjectId(std::uint32_t type, const char* name);
  const std::string& getTreeId() const { return tree_id_; }

  // Guards (use the guard classes below).
  std::shared_mutex& rwLock() { return rw_; }
  std::shared_mutex& vuLock() { return vu_; }
  // Whether the calling thread is applying, committing or aborting a change
  // set of this object (its callbacks run), or holds the write guard.
  bool updatingHere() const { return updating_.load() == std::this_thread::get_id(); }
  bool writingHere() const { return writing_.load() == std::this_thread::get_id(); }
  void setWriting(bool on) { writing_ = on ? std::this_thread::get_id() : std::thread::id(); }

 private:
  class Updating;
  struct Object {
    RMVuObject def;
    norq_rmf::RMTable* classTable = nullptr;
    norq_rmf::RMTable* rsrcTable = nullptr;
    std::string path;  // files
  };
  Object* object(std::uint32_t id);
  RMRccp* linkedClass(const Object& o);
  void record(RMVuChange c);
  void loadVersions();
  void storeVersions();
  void runApplied(const RMVuChangeSet& cs);
  void runAborted(const RMVuChangeSet& cs, size_t upTo);
  void writeAndCall(const RMVuChangeSet& cs);
  RMVuChangeSet pendingSet();

  RMRmcp* rmcp_;
  std::string tree_id_;
  norq_rmf::RMTree* tree_ = nullptr;
  bool own_tree_ = false;
  std::vector<Object> objects_;
  norq_rmf::RMTable* versions_ = nullptr;
  std::mutex mu_;  // pending, applied, versions
  std::vector<RMVuChange> pending_;
  std::unique_ptr<RMVuChangeSet> applied_;
  std::uint64_t committed_ = 1, applied_version_ = 0;
  std::map<std::uint32_t, std::uint64_t> obj_versions_;
  std::uint32_t active_ = 0;
  kz_resource_handle_t cluster_rsrc_{};
  std::shared_mutex rw_, vu_;
  std::atomic<std::thread::id> updating_{}, writing_{};
};

class RMVerUpdRdLock {
 public:
  explicit RMVerUpdRdLock(RMVerUpd* vu) : l_(vu->rwLock(), std::defer_lock) {
    if (!vu->updatingHere() && !vu->writingHere()) l_.lock();
  }

 private:
  std::shared_lock<std::shared_mutex> l_;
};
class RMVerUpdRdLockForVU {
 public:
  explicit RMVerUpdRdLockForVU(RMVerUpd* vu) : l_(vu->vuLock(), std::defer_lock) {
    if (!vu->updatingHere()) l_.lock();
  }

 private:
  std::shared_lock<std::shared_mutex> l_;
};
class RMVerUpdWrLock {
 public:
  explicit RMVerUpdWrLock(RMVerUpd* vu) : vu_(vu), l_(vu->rwLock()) { vu_->setWriting(true); }
  ~RMVerUpdWrLock() { vu_->setWriting(false); }
  RMVerUpdWrLock(const RMVerUpdWrLock&) = delete;
  RMVerUpdWrLock& operator=(const RMVerUpdWrLock&) = delete;

 private:
  RMVerUpd* vu_;
  std::unique_lock<std::shared_mutex> l_;
};

}  // namespace norq_rmf2v
