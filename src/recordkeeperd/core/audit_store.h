// The audit log of a node: the log file and the subsystems whose records it
// holds, with everything that reads or changes the file.
//
// - Start-up (prepareFile): opens the log, takes over a rebuild file left by an
//   interrupted rebuild, converts the older "AUDT" layout, checks the current
//   one record by record (links, magic, subsystem and template, checksum,
//   fields, time order, every block a record) and rebuilds a log that fails
//   from the intact records a scan of its bytes finds. A rebuilt file is
//   written as "<log>.bak" and renamed over the log only once it is on disk.
// - Records: addRecord checks a writer's record against its template, prunes
//   by retention and size budget, finds room, links it by Time and gives it the
//   next sequence number of the file (which never goes down); a record the log
//   holds already (a writer sending again after a lost answer) is answered
//   as added and not stored twice; getRecords and
//   deleteRecords select records with a selection over the common fields
//   (class level) or over any field of one subsystem (resource level).
// - Pruning: by retention period, by size, and all records of a template.
//
// Locks: the log lock (read-write) guards the file, the counters and the
// subsystems' times; the index lock guards the subsystem index. Order: log
// lock, index lock, a subsystem's mutex. The operations below take the log
// lock themselves unless they say "caller holds". Listener calls are made with
// the log lock held and must not call back into the store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/expr/cu_expr.h"
#include "recordkeeperd/core/subsystem.h"
#include "recordkeeperd/logfile/audit_log.h"

namespace recordkeeper {

// What the subsystem resources are told about their records.
class RecordListener {
 public:
  virtual ~RecordListener() = default;
  virtual void recordAdded(Subsystem& s, std::uint32_t records, std::int64_t lastSeq) = 0;
  virtual bool wantsRemovals(Subsystem& s) = 0;
  // Ranges: first and last sequence number of each run of deleted records.
  virtual void recordsRemoved(Subsystem& s, std::uint32_t records, const std::vector<std::int64_t>& ranges) = 0;
  // Whether the subsystem's LastSeqNumber is monitored.
  virtual bool wantsLastSeq(Subsystem& s) = 0;
  // A record of the subsystem was deleted (asked only when wantsLastSeq):
  // its last sequence number now.
  virtual void lastSeqChanged(Subsystem& s, std::int64_t lastSeq) = 0;
};

// An owned output record (structured data with owned pointer values).
struct OwnedRecord {
  kz_structured_data_t* sd = nullptr;
  OwnedRecord() = default;
  explicit OwnedRecord(kz_structured_data_t* p) : sd(p) {}
  OwnedRecord(OwnedRecord&& o) noexcept : sd(o.sd) { o.sd = nullptr; }
  OwnedRecord& operator=(OwnedRecord&& o) noexcept;
  ~OwnedRecord();
};
void free_record(kz_structured_data_t* sd);

class AuditStore {
 public:
  explicit AuditStore(std::string logPath);
  ~AuditStore();
  const std::string& logPath() const { return path_; }
  std::string rebuildPath() const { return path_ + ".bak"; }

  // ---- subsystem index (index lock)
  std::uint32_t allocIndex();
  void setEntry(std::uint32_t index, std::shared_ptr<Subsystem> s);
  void freeIndex(std::uint32_t index);
  std::shared_ptr<Subsystem> find(const std::string& name);
  std::shared_ptr<Subsystem> at(std::uint32_t index);
  std::vector<std::shared_ptr<Subsystem>> subsystems();
  std::int64_t oldestTime(std::uint32_t index);
  std::int64_t newestTime(std::uint32_t index);

  // ---- the file
  // Throws when the log cannot be opened, converted or rebuilt: the map's
  // norq_base::CException when it cannot be opened or read at all,
  // norq_rmf::RMOperError ("CMemMap::alloc", code 0) when the rebuilt map
  // cannot grow (the log then stays as it was), std::system_error when a file
  // cannot be put in the log's place.
  void prepareFile();
  bool isOpen() const { return log_ != nullptr; }
  std::uint32_t recordCount() const { return records_; }
  // Everything that happened at start-up, for the trace.
  const std::string& startupReport() const { return startup_; }

  void rdlock() { lock_.lock_shared(); }
  void wrlock() { lock_.lock(); }
  void unlockShared() { lock_.unlock_shared(); }
  void unlockExclusive() { lock_.unlock(); }
  std::shared_mutex& logLock() { return lock_; }

  // ---- records (each takes the log lock)
  // 0, or an error in *err (answered for the action).
  int addRecord(Subsystem& s, const kz_structured_data_t* input, cu_error_t** err);
  // Records matching `criteria` (null or blank: all) of one subsystem (resource
  // level, any field) or of all (class level, common fields only), oldest
  // first, in `locale`: each handed to `each` as it is found, under the log's
  // read lock (`each` may take the record). 0, or an error; std::bad_alloc
  // when an output record cannot be built.
  int getRecords(Subsystem* only, const char* criteria, std::uint32_t detail, const std::string& locale,
                 const std::function<void(OwnedRecord&)>& each, cu_error_t** err);
  // The same, collected.
  int getRecords(Subsystem* only, const char* criteria, std::uint32_t detail, const std::string& locale,
                 std::vector<OwnedRecord>* out, cu_error_t** err);
  // Deletes matching records (blank criteria: none). At class level only the
  // subsystems `allowed` accepts lose records.
  int deleteRecords(Subsystem* only, const char* criteria, const std::function<bool(const Subsystem&)>& allowed,
                    std::uint32_t* deleted, cu_error_t** err);
  // Prunes by retention: one subsystem, or every one with kAllSubsystems.
  void pruneByTime(std::uint32_t index);
  // Records of a template, or every record of the subsystem (caller holds the write lock).
  void deleteAllRecords(Subsystem& s, const std::uint32_t* templateId);
  // (caller holds the write lock)
  void deleteByTime(std::uint32_t index, std::int64_t threshold);
  void deleteBySize(std::uint32_t index, std::int64_t bytes);
  // The sequence number of the subsystem's newest record, 0 without one
  // (caller holds the lock at least for reading).
  std::int64_t lastSeqNumber(std::uint32_t index);
  // The file's last sequence number.
  std::int64_t fileLastSeq();
  // Prunes every subsystem by time and gives free space at the end back.
  void refresh();

  static constexpr std::uint32_t kAllSubsystems = 0xFFFFFFFF;
  // The largest answer of one GetRecords (bytes of record data, estimated).

  void setListener(RecordListener* l) { listener_ = l; }
  void setClock(std::function<std::int64_t()> c) { clock_ = std::move(c); }
  std::int64_t now() const { return clock_(); }
  LogFile* file() { return log_.get(); }

 private:
  struct Entry {
    bool inUse = false;
    std::shared_ptr<Subsystem> s;
    std::int64_t oldest = INT64_MAX, newest = 0;
  };
  struct DeleteToken;
  struct Selection;
  class Scanner;

  std::shared_ptr<Subsystem> entrySubsystem(std::uint32_t index);
  void resetTimes(std::uint32_t index);
  void updateTimes(std::uint32_t index, std::int64_t t);
  bool checkLog();
  void convertLog();
  void recoverLog();
  // Rebuilds the log from the records found in a file's bytes (`total` of
  // them from `base`), with a last sequence number of at least `seq`.
  void recoverFrom(const unsigned char* base, std::uint32_t total, std::int64_t seq);
  // The bytes of the regular file at `path`; false when it cannot be opened
  // or read.
  static bool readRaw(const std::string& path, std::vector<unsigned char>* raw);
  void finishStartup();
  void replaceLog(std::unique_ptr<LogFile> rebuilt);
  void resetCounts();
  void countRecord(Subsystem& s, std::uint32_t index, std::int64_t time, std::uint32_t blockSize);
  bool recordUsable(std::uint32_t pos, std::shared_ptr<Subsystem>* s, std::shared_ptr<const TemplateDef>* t);
  void deleteOne(std::uint32_t pos, Subsystem& s, DeleteToken& tok);
  void flush(DeleteToken& tok);
  int compile(const char* criteria, Subsystem* only, Selection* sel, cu_error_t** err);
  OwnedRecord output(std::uint32_t pos, Subsystem& s, const TemplateDef& t, std::uint32_t detail,
                     const std::string& locale, std::uint64_t* size);

  std::string path_;
  std::unique_ptr<LogFile> log_;
  std::shared_mutex lock_;
  std::recursive_mutex index_mu_;
  std::vector<Entry> index_;
  std::uint32_t records_ = 0;
  RecordListener* listener_ = nullptr;
  std::function<std::int64_t()> clock_;
  std::string startup_;
};

}  // namespace recordkeeper
