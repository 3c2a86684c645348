// What the partition command manager asks of the monitoring daemons, as one
// interface: the console's own daemon through the local session (managed
// nodes, their status and events, the cluster-management settings) and the
// partitions' daemons through the management-domain session (their host
// class and their reconfiguration manager's actions). The daemon uses the
// client library (mc_link.h); tests use a fake.
//
// Calls may come from any thread and block; dispatch holds its thread until
// the session ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace partop {

enum class Session { kLocal, kDomain };

// One value of a structured-data record (numbers, texts, int32 arrays).
struct SdValue {
  kz_data_type_t type = KZ_NONE;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string text;
  std::vector<std::int32_t> ints;
  static SdValue str(std::string s) {
    SdValue v;
    v.type = KZ_CHAR_PTR;
    v.text = std::move(s);
    return v;
  }
  static SdValue i32(std::int32_t n) {
    SdValue v;
    v.type = KZ_INT32;
    v.i = n;
    return v;
  }
  std::vector<std::string> words;  // KZ_CHAR_PTR_ARRAY
};

// The answer of an action of the partition's reconfiguration manager.
struct DrmAnswer {
  int rc = 0;              // the call's code (0: it was made)
  bool response = false;   // an answer came
  std::uint32_t errnum = 0;
  std::string errmsg;
  bool data = false;       // the answer holds a record
  std::vector<SdValue> elements;  // the first record
};

struct ManagedNodeRow {
  kz_resource_handle_t handle{};
  std::string hostname;
  bool ok = false;  // the answer carried no error and both attributes
};

struct ManagedNodeInfo {
  std::string name, hwType, hwModel, hwSerial, lparId, dvxVersion;
};

struct HostInfo {
  int rc = 0;              // the call's code
  std::uint32_t errnum = 0;  // 0x40017: the class is not installed there
  std::string osName, kernelVersion;
  bool answered = false;
};

// An event of a managed node (configuration or status).
struct ManagedNodeEvent {
  int kind = 0;           // the registration's kind: 3 configuration
  std::uint32_t errnum = 0, flags = 0;
  unsigned attrCount = 0;
  std::string hostname, hwModel, hwSerial, lparId;
  kz_resource_handle_t handle{};
  int status = 99;        // 99 when the event carries none
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Kind 1 ResourceDefined, 2 ResourceUndefined of the managed-node class.
  virtual void classEvent(int kind) = 0;
  virtual void nodeEvent(const ManagedNodeEvent& e) = 0;
};

class MonitorLink {
 public:
  virtual ~MonitorLink() = default;
  // 0 when the session started; otherwise the library's code.
  virtual int start(Session s) = 0;
  virtual void end(Session s) = 0;
  virtual bool active(Session s) const = 0;
  // Delivers the session's events until it ends; the library's code.
  virtual int dispatch(Session s) = 0;

  // Local session.
  virtual int managedNodes(std::vector<ManagedNodeRow>* out) = 0;
  virtual int nodeInfo(const kz_resource_handle_t& h, ManagedNodeInfo* out) = 0;
  // The node's dynamic Status (-1 when it cannot be read; then the answer's
  // error number and attribute count, 0 without an answer).
  virtual int nodeStatus(const kz_resource_handle_t& h, unsigned* errnum, unsigned* attrCount) = 0;
  virtual int registerEvents(EventSink* sink) = 0;
  // The heartbeat sensitivity of the cluster-management settings: 0 with *value.
  virtual int fleetSensitivity(int* value) = 0;
  virtual int setFleetSensitivity(int value) = 0;

  // Management-domain session, aimed at one node.
  virtual HostInfo hostInfo(const std::string& node) = 0;
  virtual DrmAnswer drmAction(const std::string& node, const char* action, const std::vector<SdValue>& input) = 0;
};

}  // namespace partop
