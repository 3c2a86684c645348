/*
 * Holds the constant tables that describe the control settings class and its resource to the
 * framework. FleetCtrlRccp passes them with their counts to its base class constructor. The rows
 * point at the default values defined above them, which therefore have static storage.
 */
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"

namespace nodefleet {

namespace {

// Being constexpr, it lets the defaults below be set at compile time, before any static object's
// constructor could read them.
constexpr kz_value_t u32(std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return x;
}

const kz_value_t DefVariety = u32(1);
const kz_value_t DefSetupRemoteShell = u32(1);
const kz_value_t DefRegSyncDelay = u32(1);
// Shared by Frequency and DeviceStatusFrequency, as DefSensitivity is by the two sensitivities, so
// a change here alters both. The heartbeat caches in FleetCtrlRccp start from the same 12 and 8.
const kz_value_t DefFrequency = u32(12);
const kz_value_t DefSensitivity = u32(8);
const kz_value_t DefZero = u32(0);

#define V1 \
  { 0x02, 0, 0, 0, 0, 0, 0, 0 }

}  // namespace

const RMPersAttrDefs fcPersClassAttrs[1] = {{"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V1}};

const RMDynAttrDefs fcDynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
};

// Row order must follow FleetCtrlAttr: "NodeIDs" is the third row because kFcNodeIDs is 2. The
// enum also sets the array size, so an enumerator added without its row still compiles and leaves
// a zeroed last row. RemoteShell, RemoteCopyCmd and ClusterTM have no default here; the
// FleetCtrlRccp constructor writes theirs into a new row.
const RMPersAttrDefs fcPersResAttrs[kFcPersResAttrCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
    {"AddUnrecognizedNodes", KZ_UINT32, nullptr, nullptr, 0, 0x13, V1},
    {"RemoteShell", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x13, V1},
    {"ClusterTM", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x13, V1},
    {"ClusterSNum", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x13, V1},
    {"SetupRemoteShell", KZ_UINT32, nullptr, &DefSetupRemoteShell, 1, 0x0b, V1},
    {"RegSyncDelay", KZ_UINT32, nullptr, &DefRegSyncDelay, 1, 0x0b, V1},
    {"MigrationInfo", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0a, V1},
    {"Frequency", KZ_UINT32, nullptr, &DefFrequency, 1, 0x0b, V1},
    {"Sensitivity", KZ_UINT32, nullptr, &DefSensitivity, 1, 0x0b, V1},
    {"PowerStatusMode", KZ_UINT32, nullptr, &DefZero, 1, 0x0b, V1},
    {"HAMode", KZ_UINT32, nullptr, &DefZero, 1, 0x0b, V1},
    {"SetupKRB5", KZ_UINT32, nullptr, &DefZero, 1, 0x0b, V1},
    {"RemoteCopyCmd", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x13, V1},
    {"DeviceStatusFrequency", KZ_UINT32, nullptr, &DefFrequency, 1, 0x0b, V1},
    {"DeviceStatusSensitivity", KZ_UINT32, nullptr, &DefSensitivity, 1, 0x0b, V1},
};

const RMDynAttrDefs fcDynResAttrs[kFcDynResAttrCount] = {{"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, V1}};

}  // namespace nodefleet
