#include "nodefleetd/managednode/managednode_defs.h"

namespace nodefleet {

namespace {

constexpr kz_value_t u32(std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return x;
}
const kz_value_t DefVariety = u32(1);
// Kept with a count of 0: the column has no default of its own.
const kz_value_t DefSerialSpeed = u32(9600);

#define V1 \
  { 0x02, 0, 0, 0, 0, 0, 0, 0 }

}  // namespace

const RMPersAttrDefs mnPersClassAttrs[1] = {{"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V1}};

const RMDynAttrDefs mnDynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
};

const RMPersAttrDefs mnPersResAttrs[kMnPersCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"Hostname", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V1},
    {"InstallAdapterMacaddr", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"HWType", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"HWModel", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"HWSerialNum", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"LParID", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"ConsolePortNum", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"ConsoleServerName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"HWControlPoint", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"HWControlNodeId", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallOSName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallDistributionVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallDistributionName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallKernelVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallDiskType", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallDisk", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallMethod", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"UniversalId", KZ_UINT64, nullptr, nullptr, 0, 0xa, V1},
    {"ConsoleMethod", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"ConsoleServerNumber", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"PowerMethod", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
    {"LastCFMUpdateTime", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"AllowManageRequest", KZ_UINT32, nullptr, nullptr, 0, 0xb, V1},
    {"ManagementServer", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallPkgArchitecture", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallDVXVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallAdapterType", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallAdapterSpeed", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallAdapterDuplex", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"Mode", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"DVXVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"UpdatenodeFailed", KZ_INT32, nullptr, nullptr, 0, 0xb, V1},
    {"UserComment", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"ConsoleSerialDevice", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallServer", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallTemplate", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallAdapterGateway", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallAdapterNetmask", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"ControlFlag", KZ_UINT32, nullptr, nullptr, 0, 0xa, V1},
    {"ConsoleSerialSpeed", KZ_UINT32, nullptr, &DefSerialSpeed, 0, 0xb, V1},
    {"ConnectivityIPAddrs", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0xa, V1},
    {"StorageFacilityImageID", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xa, V1},
    {"InstallAdapterName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"InstallServiceLevel", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"UUID", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"FWSvcProc", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"FWSysBIOS", KZ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
};

const RMDynAttrDefs mnDynResAttrs[kMnDynCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
    {"Status", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
    {"PowerStatus", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
    {"ChangedAttributes", KZ_CHAR_PTR_ARRAY, nullptr, TAV_STATE, 1, V1},
    {"InstallStatus", KZ_CHAR_PTR, nullptr, TAV_STATE, 1, V1},
};

}  // namespace nodefleet
