/*
 * Defines the attribute tables of the four domain classes as constant arrays. A row's position is
 * its attribute id, so the rows must keep the order of the enums in class_defs.h; swapping two
 * would make code read or write the wrong attribute. Defaults are held as pointers to the shared
 * constants below, and the class row code uses them for new rows and for rows stored without
 * defaults. The array sizes come from the enums: a surplus row does not compile, but a forgotten
 * one leaves a zeroed entry with a null name at the end.
 */
#include "domainmgrd/records/domain_tables.h"

#include "rmcommon/defs/sd_def.h"

namespace dmg {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;
constexpr auto& n = rmcommon::field_name;

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
// 0x0e is 0x02, 0x04 and 0x08 combined, the union of the other three masks.
#define V123 {0x0e, 0, 0, 0, 0, 0, 0, 0}
#define V2 {0x04, 0, 0, 0, 0, 0, 0, 0}
#define V3 {0x08, 0, 0, 0, 0, 0, 0, 0}

kz_value_t i32(std::int32_t v) {
  kz_value_t x{};
  x.val_int32 = v;
  return x;
}
// The cast only fits the literal to a non-const field. The text must never be written to or freed,
// which is why fillClassRowDefaults copies it for values that are owned.
kz_value_t text(const char* s) {
  kz_value_t x{};
  x.ptr_char = const_cast<char*>(s);
  return x;
}

// Shared by many rows, so a new value here would change all their defaults at once. As the default
// of Variety it also makes a freshly written class row nonzero, which is how classRowLacksDefaults
// tells it from an older one.
const kz_value_t kOne = u32(1);
// A row pointing here has a default of 0, which classRowDefaults writes out; a row with a null
// pointer has no default and is skipped.
const kz_value_t kZero = u32(0);
const kz_value_t kFour = u32(4);
// Default of four NORQParameters settings. In a class row whose Variety is 0, a stored 0 in one of
// them reads as -1.
const kz_value_t kMinusOne = i32(-1);
const kz_value_t kOperator = text("Operator");

// Must stay above netIfPersResAttrs, whose initialiser calls get() on it: objects in one file are
// initialised in the order they are defined.
const SdDef<3> AliasSd = {3, {{KZ_CHAR_PTR, n("IPAddress")}, {KZ_UINT32, n("SubnetMask")}, {KZ_CHAR_PTR, n("Subnet")}}};

}  // namespace

// ---------------------------------------------------------------- ZEQ.PeerNode

const RMPersAttrDefs peerNodePersClassAttrs[kPncCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
    {"MaxNodeNumAllocated", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
    {"LastNodeNumAssigned", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
    {"CommittedNORQVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x21, V1},
    {"ActiveVersionChanging", KZ_UINT32, nullptr, &kZero, 0, 0x21, V1},
    {"OpQuorumOverride", KZ_UINT32, nullptr, &kZero, 0, 0x1, V1},
    {"CritRsrcProtMethod", KZ_UINT32, nullptr, &kOne, 0, 0x1, V1},
    {"OpQuorumTieBreaker", KZ_CHAR_PTR, nullptr, &kOperator, 0, 0x1, V1},
    {"QuorumType", KZ_UINT32, nullptr, &kZero, 0, 0x1, V1},
    {"QuorumGroupName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x21, V1},
};

// CritRsrcProtMethod defaults to 0 here but to 1 in the class table above, so the two rows of that
// name are not interchangeable.
const RMPersAttrDefs peerNodePersResAttrs[kPnCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V1},
    {"NodeList", KZ_UINT32_ARRAY, nullptr, nullptr, 0, 0x2b, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"NORQVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"ClassVersions", KZ_UINT32_ARRAY, nullptr, nullptr, 0, 0x33, V1},
    {"PublicKey", KZ_BINARY_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"NodeNames", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"CritRsrcProtMethod", KZ_UINT32, nullptr, &kZero, 0, 0x13, V1},
};

// ---------------------------------------------------------------- ZEQ.NetworkInterface

const RMPersAttrDefs netIfPersClassAttrs[kNicCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
};

// ResourceHandle comes before Name here, the reverse of the PeerNode and CommunicationGroup
// tables, so ids cannot be carried over between classes. DstAddress carries only the V2 mask and
// the last three rows only V3, while the others carry all three. LogicalID has no default here,
// although NetIfInfo starts its adapterLID at -1.
const RMPersAttrDefs netIfPersResAttrs[kNiCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V123},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x13, V123},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V123},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V123},
    {"DeviceName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"IPAddress", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"SubnetMask", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"Subnet", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V123},
    {"CommGroup", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V123},
    {"HeartbeatActive", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V123},
    {"Aliases", KZ_SD_PTR_ARRAY, AliasSd.get(), nullptr, 0, 0x33, V123},
    {"DstAddress", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V2},
    {"DeviceSubType", KZ_UINT32, nullptr, nullptr, 0, 0x33, V3},
    {"LogicalID", KZ_INT32, nullptr, nullptr, 0, 0x33, V3},
    {"NetworkID", KZ_UINT32, nullptr, nullptr, 0, 0x33, V3},
};

// ---------------------------------------------------------------- ZEQ.CommunicationGroup

const RMPersAttrDefs cgPersClassAttrs[kCgcCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
};

// The defaults 4, 1, 1, 1 and 1 for Sensitivity, Period, UseBroadcast, UseSourceRouting and
// Priority equal the initial values in CGInfo; changing one side alone would make the two
// disagree.
const RMPersAttrDefs cgPersResAttrs[kCgCount] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x32, V1},
    {"Sensitivity", KZ_UINT32, nullptr, &kFour, 0, 0x0b, V1},
    {"Period", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
    {"UseBroadcast", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
    {"UseSourceRouting", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
    {"NIMPathName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"NIMParameters", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, V1},
    {"Priority", KZ_UINT32, nullptr, &kOne, 0, 0x0b, V1},
};

// ---------------------------------------------------------------- ZEQ.NORQParameters

const RMPersAttrDefs norqParamsPersClassAttrs[kNpCount] = {
    {"Variety", KZ_UINT32, nullptr, &kOne, 0, 0x20, V1},
    {"TSLogSize", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
    {"TSFixedPriority", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
    {"TSPinnedRegions", KZ_UINT32, nullptr, &kZero, 0, 0x1, V1},
    {"GSLogSize", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
    {"GSMaxDirSize", KZ_INT32, nullptr, &kMinusOne, 0, 0x1, V1},
};

#undef V1
#undef V123
#undef V2
#undef V3

}  // namespace dmg
