// The console-side poller of partition status: one entry per managed node
// that is a partition of a machine the hardware console controls, keyed by
// its partition string "LParID*HWModel*HWSerialNum". A poll runs the
// cluster-management product's status command, which leaves three lists in
// /tmp ("actptnlist.txt", "ptnlist.txt", "ceclist.txt"; exchange_dir): the
// active partitions, all partitions and the machines (CECs), one name a line. The poll then tells its owner which hosts changed
// status and which partitions are gone, and the node-authentication class
// which CECs exist.
//
// A list that is missing or unreadable is a failed poll for the step that
// reads it: statuses become unknown (127) for the active list; for the list
// of all partitions nothing is deleted, and an empty one counts as failed too
// (it never means that every partition went away); the CEC list is simply not
// reported. /tmp is a directory every local user may write: the lists are
// read only as root's own regular files, without following links, at most
// kMaxLines pieces each.
//
// A host added with addHost starts at 1 (active) until a poll says
// otherwise: a partition node is made for a partition the console runs.
//
// Threads: polls run on a schedule thread (once on the constructing one),
// the other calls on request threads. The list mutex guards the entries and
// is never held while a callback runs, so callbacks may call back in
// (removeHost). The CEC callback pair is class-wide, under a mutex of its own,
// which is held while it runs (its callee must not register again).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nodefleetd/common/cmd_exec.h"
#include "nodefleetd/common/strent.h"

namespace nodefleet {

struct PartitionEntry {
  char* hostName;
  char* partition;
  int status;
  PartitionEntry* next;
};

class PartitionStatus {
 public:
  // Far more than a console's frames and partitions: a list past it is no
  // list the console's commands write (the files lie in /tmp), and is a
  // failed read rather than memory without bound.
  static constexpr unsigned kMaxLines = 65536;
  typedef void (*StatusChangeCB)(void* arg, strent* hostNames);
  typedef void (*DeleteCB)(void* arg, char* hostName);
  typedef void (*CecListCB)(void* arg, strent* cecNames);

  // `command` and `dir` empty: the test-only setting "KZ_NODEFLEET_PTNCMD"
  // (default /opt/dvx/bin/getptnstatus) and the private directory.
  explicit PartitionStatus(std::string command = "", std::string dir = "");
  ~PartitionStatus();
  PartitionStatus(const PartitionStatus&) = delete;
  PartitionStatus& operator=(const PartitionStatus&) = delete;

  // 1 when the console's provider package is installed ("rpm -q
  // ZEQmzk.cimprovider" ends with 0), decided by the caller once.
  static int runningOnMZK();
  static void registerForCECList(CecListCB cb, void* arg);
  // The hardware console's programs: /opt/mzk/bin, or the test-only
  // "KZ_NODEFLEET_MZKBIN" (checked at the manager's start).
  static std::string consoleBinDir();
  // Runs the console's key-setting command (setcspkey) for `frame` with the
  // key as lower-case hex text `keyText` of `keyLength` bytes, as root and
  // without a shell; it leaves its result in "/tmp/setkeyresult.txt"
  // (exchange_dir), which is neither removed nor emptied here. The result:
  // the number of the last piece read (4 characters each), the command's
  // exit code when the file holds nothing, 1 when it cannot be read. Any thread.
  static int setKeyOnCEC(const char* frame, const char* keyText, int keyLength);

  void setStatusChangeCB(StatusChangeCB cb, void* arg);
  void setDeleteCB(DeleteCB cb, void* arg);

  // Copies of the chain's entries (the caller keeps its chain).
  void addInitialHosts(const PartitionEntry* list);
  void addHost(const char* hostName, const char* partition);
  void removeHost(const char* hostName);
  void changeHostname(const char* oldName, const char* newName);
  int getHostStatus(const char* hostName);
  void updateStatus();

  static void freePartitionEnt(PartitionEntry* e);
  // A new entry (copies), or null.
  static PartitionEntry* newPartitionEnt(const char* hostName, const char* partition, int status);

  const std::string& directory() const { return dir_; }

 private:
  struct Entry {
    std::string host, partition;
    int status;
  };
  // The pieces of a list file in file order (traced, after "returning"
  // `what`); false when it cannot be read.
  bool readList(const char* name, const char* what, std::vector<std::string>* lines);
  void updateForStatusChange();
  void updateForDeletions();
  void updateForCECListChange();

  std::string command_, dir_;
  std::mutex listMutex_;
  std::vector<Entry> entries_;
  StatusChangeCB statusCB_ = nullptr;
  void* statusArg_ = nullptr;
  DeleteCB deleteCB_ = nullptr;
  void* deleteArg_ = nullptr;
};

}  // namespace nodefleet
