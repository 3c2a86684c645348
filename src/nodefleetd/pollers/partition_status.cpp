#include "nodefleetd/pollers/partition_status.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/private_files.h"

namespace nodefleet {

namespace {

std::mutex g_cec_mutex;
PartitionStatus::CecListCB g_cec_cb = nullptr;
void* g_cec_arg = nullptr;

std::string command_setting() {
  const char* p = std::getenv("KZ_NODEFLEET_PTNCMD");
  return p && *p ? p : "/opt/dvx/bin/getptnstatus";
}

strent* to_list(const std::vector<std::string>& v) {
  strent* head = nullptr;
  strent* tail = nullptr;
  for (const std::string& s : v) {
    strent* e = createstrent(s.c_str());
    if (!e) continue;
    if (tail)
      tail->next = e;
    else
      head = e;
    tail = e;
  }
  return head;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

}  // namespace

PartitionStatus::PartitionStatus(std::string command, std::string dir)
    : command_(command.empty() ? command_setting() : std::move(command)),
      dir_(dir.empty() ? exchange_dir() : std::move(dir)) {}

PartitionStatus::~PartitionStatus() = default;

int PartitionStatus::runningOnMZK() {
  CmdExec c;
  // The package manager: "KZ_NODEFLEET_RPM" (an absolute path), else /usr/bin/rpm.
  const char* rpm = std::getenv("KZ_NODEFLEET_RPM");
  if (!rpm || *rpm != '/') rpm = "/usr/bin/rpm";
  const char* argv[] = {rpm, "-q", "ZEQmzk.cimprovider", nullptr};
  if (c.Execute(const_cast<char* const*>(argv), nullptr, 1, nullptr, nullptr) == 0) {
    nodefleetinfo_trace("PartitionStatus: running on the MZK");
    return 1;
  }
  nodefleetinfo_trace("PartitionStatus: NOT running on the MZK");
  return 0;
}

void PartitionStatus::registerForCECList(CecListCB cb, void* arg) {
  std::lock_guard<std::mutex> l(g_cec_mutex);
  g_cec_cb = cb;
  g_cec_arg = arg;
  nodefleetinfo_trace(cb ? "cbFunc is NOT NULL" : "cbFunc is NULL");
}

void PartitionStatus::setStatusChangeCB(StatusChangeCB cb, void* arg) {
  std::lock_guard<std::mutex> l(listMutex_);
  statusCB_ = cb;
  statusArg_ = arg;
}

void PartitionStatus::setDeleteCB(DeleteCB cb, void* arg) {
  std::lock_guard<std::mutex> l(listMutex_);
  deleteCB_ = cb;
  deleteArg_ = arg;
}

PartitionEntry* PartitionStatus::newPartitionEnt(const char* hostName, const char* partition, int status) {
  auto* e = static_cast<PartitionEntry*>(std::calloc(1, sizeof(PartitionEntry)));
  if (!e) return nullptr;
  e->hostName = strdup(hostName ? hostName : "");
  e->partition = strdup(partition ? partition : "");
  e->status = status;
  if (!e->hostName || !e->partition) {
    freePartitionEnt(e);
    return nullptr;
  }
  return e;
}

void PartitionStatus::freePartitionEnt(PartitionEntry* e) {
  if (!e) return;
  std::free(e->hostName);
  std::free(e->partition);
  std::free(e);
}

void PartitionStatus::addInitialHosts(const PartitionEntry* list) {
  std::lock_guard<std::mutex> l(listMutex_);
  for (; list; list = list->next)
    entries_.push_back({list->hostName ? list->hostName : "", list->partition ? list->partition : "", list->status});
}

void PartitionStatus::addHost(const char* hostName, const char* partition) {
  if (!hostName || !partition) return;
  std::lock_guard<std::mutex> l(listMutex_);
  entries_.push_back({hostName, partition, 1});
}

void PartitionStatus::removeHost(const char* hostName) {
  if (!hostName) return;
  std::lock_guard<std::mutex> l(listMutex_);
  for (auto it = entries_.begin(); it != entries_.end();) it = it->host == hostName ? entries_.erase(it) : it + 1;
}

void PartitionStatus::changeHostname(const char* oldName, const char* newName) {
  if (!oldName || !newName) return;
  std::lock_guard<std::mutex> l(listMutex_);
  for (Entry& e : entries_)
    if (e.host == oldName) {
      e.host = newName;
      return;
    }
}

int PartitionStatus::getHostStatus(const char* hostName) {
  if (!hostName) return 127;
  std::lock_guard<std::mutex> l(listMutex_);
  for (const Entry& e : entries_)
    if (e.host == hostName) return e.status;
  return 127;
}

bool PartitionStatus::readList(const char* name, const char* what, std::vector<std::string>* lines) {
  lines->clear();
  FILE* f = open_private_read(dir_, name);
  if (!f) {
    std::string base(name);
    base = base.substr(0, base.rfind('.'));
    nodefleetinfo_trace("PartitionStatus: error - %s/%s not found", dir_.c_str(), base.c_str());
    return false;
  }
  char buf[128];
  bool ok = true;
  for (;;) {
    std::memset(buf, 0, sizeof buf);
    if (!std::fgets(buf, sizeof buf, f)) break;
    if (lines->size() >= kMaxLines) {
      ok = false;
      break;
    }
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
    lines->emplace_back(buf, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  if (!ok) {
    nodefleetinfo_trace("PartitionStatus: error - %s cannot be read", name);
    lines->clear();
    return false;
  }
  nodefleetinfo_trace("PartitionStatus: returning %s", what);
  for (const std::string& l : *lines) nodefleetinfo_trace("%s", l.c_str());
  return true;
}

void PartitionStatus::updateStatus() {
  CmdExec c;
  const char* argv[] = {command_.c_str(), nullptr};
  c.Execute(const_cast<char* const*>(argv), nullptr, 1, nullptr, nullptr);
  updateForStatusChange();
  updateForDeletions();
  updateForCECListChange();
}

void PartitionStatus::updateForStatusChange() {
  std::vector<std::string> active;
  bool read = readList("actptnlist.txt", "ActivePartitionList", &active);
  std::vector<std::string> changed;
  StatusChangeCB cb;
  void* arg;
  {
    std::lock_guard<std::mutex> l(listMutex_);
    for (Entry& e : entries_) {
      int next = !read ? 127 : contains(active, e.partition) ? 1 : 0;
      if (read) nodefleetinfo_trace("current status for %s is %d", e.partition.c_str(), next);
      if (next != e.status) {
        e.status = next;
        changed.push_back(e.host);
      }
    }
    for (const Entry& e : entries_)
      nodefleetinfo_trace("%s %s status is %d", e.host.c_str(), e.partition.c_str(), e.status);
    cb = statusCB_;
    arg = statusArg_;
  }
  if (changed.empty() || !cb) return;
  strent* list = to_list(changed);
  nodefleetinfo_trace("PartitionStatus: invoking partitionStatusCB");
  cb(arg, list);
  nodefleetinfo_trace("PartitionStatus: after invoking partitionStatusCB");
  freestrlst(list);
}

void PartitionStatus::updateForDeletions() {
  std::vector<std::string> all;
  // An empty list is also what a status command that failed leaves (its exit
  // code tells nothing): it deletes no node, rather than every partition node.
  if (!readList("ptnlist.txt", "PartitionList", &all) || all.empty()) {
    nodefleetinfo_trace("PartitionStatus: no partition list, nothing is deleted");
    return;
  }
  std::vector<std::string> gone;
  DeleteCB cb;
  void* arg;
  {
    std::lock_guard<std::mutex> l(listMutex_);
    for (const Entry& e : entries_)
      if (!contains(all, e.partition)) gone.push_back(e.host);
    cb = deleteCB_;
    arg = deleteArg_;
  }
  if (!cb) return;
  for (std::string& h : gone) cb(arg, h.data());
}

void PartitionStatus::updateForCECListChange() {
  std::vector<std::string> cecs;
  if (!readList("ceclist.txt", "ceclist", &cecs) || cecs.empty()) return;
  // The call holds the registration's mutex, so that a class that takes its
  // registration back (at its end) waits for a call in progress.
  std::lock_guard<std::mutex> l(g_cec_mutex);
  if (!g_cec_cb) return;
  strent* list = to_list(cecs);
  g_cec_cb(g_cec_arg, list);
  freestrlst(list);
}

std::string PartitionStatus::consoleBinDir() {
  const char* d = std::getenv("KZ_NODEFLEET_MZKBIN");
  return d && *d == '/' ? d : "/opt/mzk/bin";
}

int PartitionStatus::setKeyOnCEC(const char* frame, const char* keyText, int keyLength) {
  static constexpr const char* kResultFile = "setkeyresult.txt";
  std::string dir = exchange_dir();
  if (!frame || !keyText) return 1;
  std::string program = consoleBinDir() + "/setcspkey";
  std::string length = std::to_string(keyLength);
  char* argv[] = {program.data(), const_cast<char*>(frame), const_cast<char*>(keyText), length.data(), nullptr};
  CmdExec c;
  char *out = nullptr, *err = nullptr;
  int rc = c.Execute(argv, nullptr, 1, &out, &err);
  std::free(out);
  std::free(err);
  FILE* f = open_private_read(dir, kResultFile);
  if (!f) {
    nodefleetinfo_trace("Error: - %s/setkeyresult not found", dir.c_str());
    return 1;
  }
  char piece[5];
  while (std::fgets(piece, sizeof piece, f)) {
    rc = static_cast<int>(std::strtol(piece, nullptr, 10));
    nodefleetinfo_trace("setkey return code is %d", rc);
  }
  std::fclose(f);
  return rc;
}

}  // namespace nodefleet
