/*
 * Keeps the manager's control settings in row 0 of a resource table and serves them to the other
 * classes. The constructor makes the table, writes the first row or repairs the stored one, makes
 * the resource control point, and last hands the heartbeat values to the monitoring daemon.
 * Afterwards a setting is either a cached word, kept current through the setters, or is read from
 * row 0 at each call. The public accessors that read the row turn an exception into a fallback
 * value.
 */
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nodefleetd/attrs/class_attrs.h"
#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rcp.h"
#include "platform/kz_di/kz_di.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

namespace {

constexpr const char* kKvqBinFile = "/opt/mzk/bin/lsmzk";

}  // namespace

int FleetCtrlRccp::isOnAnKVQ() {
  // Being able to open the file for reading is the whole test; it is never run, and one this
  // process cannot read counts as absent.
  if (FILE* f = std::fopen(kKvqBinFile, "r")) {
    std::fclose(f);
    nodefleetinfo_trace("We are running on the KVQ");
    return 1;
  }
  nodefleetinfo_trace("We are not running on the KVQ");
  return 0;
}

// The counts 1 and 3 are written by hand and must match the sizes of fcPersClassAttrs and
// fcDynClassAttrs.
FleetCtrlRccp::FleetCtrlRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : RMTableClassRccp(className, type, rmcp,
                       {.persClass = fcPersClassAttrs, .nPersClass = 1, .dynClass = fcDynClassAttrs, .nDynClass = 3,
                        .persRsrc = fcPersResAttrs, .nPersRsrc = kFcPersResAttrCount, .dynRsrc = fcDynResAttrs,
                        .nDynRsrc = kFcDynResAttrCount, .owner = "FleetCtrlRccp", .errors = &kFleetClassErrors,
                        .getRecord = 105, .setRecord = 106}) {
  trace_record(95);
  try {
    table_ = makeTables({.nodeRows = true, .flag = 1});
    runningOnKVQ_ = isOnAnKVQ();
    std::vector<kz_resource_handle_t> rows = table_->getHandles();
    if (rows.empty()) {
      kz_resource_handle_t h{};
      if (makeResourceHandles(0, 1, 1, &h) != 0)
        throw norq_rmf::RMOperError("FleetCtrlRccp::FleetCtrlRccp", __LINE__, "FleetCtrl", "makeResourceHandles", 0);
      std::uint64_t node = getRmcp()->getNodeId();
      // The array value is laid out in a byte buffer with room for one element. vn points into it,
      // so the buffer must live until addRow returns.
      std::vector<unsigned char> nodes(KZ_ARRAY_SIZE(1));
      auto* a = reinterpret_cast<kz_array_t*>(nodes.data());
      a->count = 1;
      a->elements[0].val_uint64 = node;
      kz_value_t vh{}, vv{}, va{}, vs{}, vc{}, vt{}, vn{};
      vh.ptr_rsrc_handle = &h;
      vv.val_uint32 = 1;
      va.val_uint32 = 0;
      vs.ptr_char = const_cast<char*>(kDefRemoteShell);
      vc.ptr_char = const_cast<char*>(kDefRemoteCopyCmd);
      vt.ptr_char = const_cast<char*>(kDefClusterTM);
      vn.ptr_array = a;
      // Names, values and types are parallel lists: the third entry of each describes
      // AddUnrecognizedNodes. An added column needs an entry in all three and a higher count in
      // addRow.
      const char* names[] = {"ResourceHandle", "Variety", "AddUnrecognizedNodes", "RemoteShell", "RemoteCopyCmd",
                             "ClusterTM",      "NodeIDs"};
      const kz_value_t* values[] = {&vh, &vv, &va, &vs, &vc, &vt, &vn};
      const kz_data_type_t types[] = {KZ_RSRC_HANDLE_PTR, KZ_UINT32,   KZ_UINT32,      KZ_CHAR_PTR,
                                      KZ_CHAR_PTR,        KZ_CHAR_PTR, KZ_UINT64_ARRAY};
      table_->addRow(names, values, types, 7);
      table_->sync();
      addUnrecognizedNodes_ = 0;
      makeResource(&h, 1);
    } else {
      // The values come back in this order, so v[0] is Variety and v[4] is HAMode; the type list
      // given to free_values below must keep the same order.
      const char* names[] = {"Variety", "AddUnrecognizedNodes", "RemoteShell", "RemoteCopyCmd", "HAMode"};
      std::vector<const char*> n(names, names + 5);
      std::vector<kz_value_t> v;
      read_row(table_, &rows[0], n, &v);
      addUnrecognizedNodes_ = v[1].val_uint32;
      std::vector<const char*> fix;
      std::vector<kz_value_t> fixValues;
      kz_value_t shell{}, copy{}, ha{};
      // Only a text that is present but empty is replaced; a null one is left as it is.
      if (v[2].ptr_char && !*v[2].ptr_char) {
        shell.ptr_char = const_cast<char*>(kDefRemoteShell);
        fix.push_back("RemoteShell");
        fixValues.push_back(shell);
      }
      if (v[3].ptr_char && !*v[3].ptr_char) {
        copy.ptr_char = const_cast<char*>(kDefRemoteCopyCmd);
        fix.push_back("RemoteCopyCmd");
        fixValues.push_back(copy);
      }
      // 0 and 3 stay as stored; a 1 or 2, for example, becomes 3.
      if (v[4].val_uint32 != 0 && v[4].val_uint32 != 3) {
        ha.val_uint32 = 3;
        fix.push_back("HAMode");
        fixValues.push_back(ha);
      }
      if (!fix.empty()) {
        // Pointers are taken only once fixValues is complete, because a later push_back could move
        // its elements.
        std::vector<const kz_value_t*> p;
        for (kz_value_t& x : fixValues) p.push_back(&x);
        write_row(table_, &rows[0], fix, p);
        table_->sync();
      }
      // Copied out first, as v is not to be used after free_values.
      std::uint32_t variety = v[0].val_uint32;
      free_values({KZ_UINT32, KZ_UINT32, KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_UINT32}, &v);
      makeResource(&rows[0], variety);
    }
    // Both branches meet here, so a new row and an old one are read the same way. readRow0Number
    // does not catch, so a failed read ends the construction.
    hbFrequency_ = readRow0Number("Frequency");
    hbSensitivity_ = readRow0Number("Sensitivity");
    di_tune_heartbeat_1(hbFrequency_, hbSensitivity_);
  } catch (...) {
    // Records the exit on the failure path too, so that record 95 is paired with a 96 either way.
    trace_record(96);
    throw;
  }
  trace_record(96);
}

void FleetCtrlRccp::makeResource(const kz_resource_handle_t* handle, std::uint32_t variety) {
  try {
    // Only a failed allocation is translated; other exceptions from the FleetCtrlRcp constructor
    // pass through unchanged.
    new FleetCtrlRcp(handle, this, variety);
  } catch (const std::bad_alloc&) {
    throw norq_rmf::RMOperError("FleetCtrlRccp::FleetCtrlRccp", __LINE__, "FleetCtrl", "new FleetCtrlRccp", 0);
  }
}

FleetCtrlRccp::~FleetCtrlRccp() {
  trace_record(97);
  trace_record(98);
}

// Lets the table's exceptions out: the constructor needs them to fail, while the accessors below
// catch them and choose their own fallback.
unsigned FleetCtrlRccp::readRow0Number(const char* name) {
  kz_value_t v{};
  kz_value_t* slot = &v;
  table_->getFieldsByIndex(0, &name, &slot, 1);
  return v.val_uint32;
}

char* FleetCtrlRccp::readRow0Text(const char* name, const char* what) {
  // Starting with an empty heap string means that a null field or an exception still leaves a
  // result the caller can pass to free(). A text that was read replaces it, and the caller then
  // owns that one.
  char* out = strdup("");
  try {
    kz_value_t v{};
    kz_value_t* slot = &v;
    table_->getFieldsByIndex(0, &name, &slot, 1);
    if (v.ptr_char) {
      std::free(out);
      out = v.ptr_char;
    }
  } catch (...) {
    nodefleetinfo_trace("%s: Exception thrown.", what);
  }
  return out;
}

int FleetCtrlRccp::isRemoteShellSetupRequired() {
  try {
    // Any value but 1 counts as no. Since -1 for a failed read is also non-zero, callers should
    // compare with 1 instead of testing for truth.
    return readRow0Number("SetupRemoteShell") == 1 ? 1 : 0;
  } catch (...) {
    nodefleetinfo_trace("isRemoteShellSetupRequired: Exception thrown.");
    return -1;
  }
}

unsigned FleetCtrlRccp::getRegSyncDelay() {
  try {
    return readRow0Number("RegSyncDelay");
  } catch (...) {
    nodefleetinfo_trace("getRegSyncDelay: Exception thrown.");
    // The same value as the attribute's default, DefRegSyncDelay.
    return 1;
  }
}

char* FleetCtrlRccp::getClusterTM() { return readRow0Text("ClusterTM", "getClusterTM"); }
char* FleetCtrlRccp::getClusterSNum() { return readRow0Text("ClusterSNum", "getClusterSNum"); }

// Takes both values even when one changes: raising the frequency from 12 to 20 with sensitivity
// still 8 is a call with 20 and 8.
void FleetCtrlRccp::setHeartbeatTuning(unsigned frequency, unsigned sensitivity) {
  hbFrequency_ = frequency;
  hbSensitivity_ = sensitivity;
  di_tune_heartbeat_1(frequency, sensitivity);
}

}  // namespace nodefleet
