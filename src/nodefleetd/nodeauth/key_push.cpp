// Frame keys on the hardware console: one secret key per frame the console
// lists, pushed into the frame by the console's key-setting program, with a
// retry every 60 seconds for the frames whose push failed.
//
// The program gets the frame, the key as lower-case hex text and the key's
// length, and leaves its result code in /tmp/setkeyresult.txt: that is the
// console's own command's interface, which this manager cannot change (a key
// handed over any other way would be taken for another key, and every push
// would fail). A command line can be read by other local users while the
// command runs; the console is a machine of the administrators only. The
// result file lies where others may write: it is read only as root's own
// regular file, without following links.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvx_common/sd_signing.h"
#include "nodefleetd/common/cmd_exec.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/private_files.h"
#include "nodefleetd/nodeauth/nodeauth_rccp.h"
#include "nodefleetd/pollers/partition_status.h"
#include "platform/kz_sec/kz_sec.h"

namespace nodefleet {

namespace {

constexpr const char* kListCommand = "lsmzk";

}  // namespace

std::string NodeAuthenticateRccp::consoleBinDir() { return PartitionStatus::consoleBinDir(); }

void NodeAuthenticateRccp::initMZKInfo() {
  trace_record(55);
  std::string f = consoleBinDir() + "/" + kListCommand;
  // The listing program marks the console when it can be opened for reading
  // (as the settings class tests it): it is never run from here.
  int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  onConsole_ = fd >= 0;
  if (fd >= 0) ::close(fd);
  nodefleetinfo_trace(onConsole_ ? "We are running on the MZK" : "We are not running on the MZK");
  trace_record(56);
}

void NodeAuthenticateRccp::cecListCallbackPoll(void* self, strent* frames) {
  nodefleetinfo_trace("Entering cecListCallback");
  if (self) static_cast<NodeAuthenticateRccp*>(self)->processCECList(frames);
}

void NodeAuthenticateRccp::processCECList(strent* frames) {
  nodefleetinfo_trace("Entering processCECList");
  std::lock_guard<std::mutex> l(keyMutex_);
  std::vector<std::string> listed, removed, added;
  for (strent* s = frames; s; s = s->next)
    if (s->str && *s->str) listed.push_back(s->str);
  for (auto& [frame, key] : cecKeys_)
    if (std::find(listed.begin(), listed.end(), frame) == listed.end()) removed.push_back(frame);
  for (const std::string& f : listed)
    if (!cecKeys_.count(f)) added.push_back(f);
  nodefleetinfo_trace(removed.empty() ? "processCECList: There are NO CECs to be removed"
                                      : "processCECList: There are CECs to be removed");
  nodefleetinfo_trace(added.empty() ? "processCECList: There are NO CECs to be added"
                                    : "processCECList: There are CECs to be added");
  if (!added.empty()) {
    nodefleetinfo_trace("processCECList: About to call addNewCECs with list");
    for (const std::string& f : added) nodefleetinfo_trace("%s", f.c_str());
    addNewCECs(added);
  } else {
    nodefleetinfo_trace("processCECList: newList is null");
  }
  if (!removed.empty()) {
    nodefleetinfo_trace("processCECList: About to call removeCECs with list");
    for (const std::string& f : removed) nodefleetinfo_trace("%s", f.c_str());
    removeCECs(removed);
  } else {
    nodefleetinfo_trace("processCECList: removedList is null");
  }
  if (pushKeysToCECs() != 0) enableSetKeyOnCECScheduler();
  nodefleetinfo_trace("Leaving processCECList");
}

void NodeAuthenticateRccp::addNewCECs(const std::vector<std::string>& frames) {
  for (const std::string& f : frames) {
    nodefleetinfo_trace("New CEC is [%s]", f.c_str());
    if (cecKeys_.count(f)) continue;
    nodefleetinfo_trace("This is a never before seen CEC - adding to list");
    sec_buffer_s key{0, nullptr};
    if (int rc = sec_generate_key(&key)) {
      nodefleetinfo_trace("Key Gen failed: sec_generate_key() rc [%d]", rc);
      continue;
    }
    const auto* b = static_cast<const unsigned char*>(key.value);
    cecKeys_[f].assign(b, b + key.length);
    sec_release_buffer(&key);
  }
}

void NodeAuthenticateRccp::removeCECs(const std::vector<std::string>& frames) {
  for (const std::string& f : frames) {
    nodefleetinfo_trace("Deleted CEC is [%s]", f.c_str());
    auto it = cecKeys_.find(f);
    if (it != cecKeys_.end()) {
      std::fill(it->second.begin(), it->second.end(), 0);
      cecKeys_.erase(it);
    }
    cecKeyStatus_.erase(f);
  }
  nodefleetinfo_trace("Leaving removeCECs");
}

int NodeAuthenticateRccp::pushKeysToCECs() {
  trace_record(47);
  int failed = 0;
  for (auto& [frame, bytes] : cecKeys_) {
    sec_buffer_s key{static_cast<int>(bytes.size()), bytes.data()};
    if (sendKey(frame.c_str(), key) != 0) failed = 1;
  }
  nodefleetinfo_trace(failed ? "In pushKeysToCEC, at least one push failed" : "In pushKeysToCEC, all pushes succeeded");
  trace_record(48);
  return failed;
}

int NodeAuthenticateRccp::sendKey(const char* frame, const sec_buffer_s& key) {
  if (key.length < 1 || !key.value) return 1;
  nodefleetinfo_trace("Pushing the key of frame %s", frame);
  int rc = setKeyOnCEC(frame, key);
  if (rc == 0) {
    cecKeyStatus_[frame] = 1;
    nodefleetinfo_trace("Push key to cec was successful");
  } else {
    cecKeyStatus_[frame] = 0;
    nodefleetinfo_trace("Push failed with return code [%d]", rc);
  }
  return rc;
}

int NodeAuthenticateRccp::setKeyOnCEC(const char* frame, const sec_buffer_s& key) {
  nodefleetinfo_trace("Inside setKeyOnCEC, about to execute the command");
  char* text = DVX_COMMON::SecBufferConvert::convertKeyToASCII(key.value, key.length);
  if (!text) {
    trace_error("setKeyOnCEC: the key of frame %s cannot be put into text: not pushed", frame);
    return 1;
  }
  int rc = PartitionStatus::setKeyOnCEC(frame, text, static_cast<int>(key.length));
  std::memset(text, 0, std::strlen(text));
  delete[] text;
  nodefleetinfo_trace("Inside setKeyOnCEC, back from command");
  return rc;
}

void NodeAuthenticateRccp::enableSetKeyOnCECScheduler() {
  if (keyPushHandle_ == 0 && keySchedule_)
    keyPushHandle_ = keySchedule_->addOperation("pushKeyOnCECTry", tryToSetKeyOnCECFunc, this, 60000u);
}

void NodeAuthenticateRccp::disableSetKeyOnCECScheduler() {
  for (auto& [frame, status] : cecKeyStatus_)
    if (status == 0) return;
  if (keyPushHandle_ && keySchedule_) keySchedule_->removeOperation(keyPushHandle_);
  keyPushHandle_ = 0;
}

void NodeAuthenticateRccp::tryToSetKeyOnCECFunc(void* self) {
  if (!self) return;
  auto* me = static_cast<NodeAuthenticateRccp*>(self);
  std::lock_guard<std::mutex> l(me->keyMutex_);
  if (me->cecKeys_.empty()) return;
  bool failed = false;
  std::vector<std::string> retry;
  for (auto& [frame, status] : me->cecKeyStatus_)
    if (status == 0) retry.push_back(frame);
  for (const std::string& frame : retry) {
    auto it = me->cecKeys_.find(frame);
    if (it == me->cecKeys_.end()) {
      failed = true;
      continue;
    }
    sec_buffer_s key{static_cast<int>(it->second.size()), it->second.data()};
    if (me->sendKey(frame.c_str(), key) != 0) failed = true;
  }
  if (failed) {
    nodefleetinfo_trace("In tryToSetKeyOnCEC, not all keys have been pushed still");
  } else {
    nodefleetinfo_trace("tryToSetKeyOnCEC: Keys have been pushed, disable scheduler");
    me->disableSetKeyOnCECScheduler();
  }
}

int NodeAuthenticateRccp::keyStatus(const std::string& frame) {
  std::lock_guard<std::mutex> l(keyMutex_);
  auto it = cecKeyStatus_.find(frame);
  return it == cecKeyStatus_.end() ? -1 : it->second;
}

bool NodeAuthenticateRccp::retryScheduled() {
  std::lock_guard<std::mutex> l(keyMutex_);
  return keyPushHandle_ != 0;
}

std::vector<std::string> NodeAuthenticateRccp::frames() {
  std::lock_guard<std::mutex> l(keyMutex_);
  std::vector<std::string> out;
  for (auto& [f, k] : cecKeys_) out.push_back(f);
  return out;
}

}  // namespace nodefleet
