/*
 * Holds the constant attribute tables that describe the interface class and its resources. The
 * class's code uses an attribute id as the index into ifPersResAttrs to get a name and data type,
 * so the row order has to match the enum in the header.
 */
#include "nodefleetd/mnif/mnif_defs.h"

namespace nodefleet {

namespace {

constexpr kz_value_t u32(std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return x;
}
const kz_value_t DefVariety = u32(1);

#define V1 \
  { 0x02, 0, 0, 0, 0, 0, 0, 0 }

}  // namespace

const RMPersAttrDefs ifPersClassAttrs[1] = {{"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V1}};

const RMDynAttrDefs ifDynClassAttrs[3] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
};

// The header's masks count these rows as bits: 0x14 sets bits 2 and 4, Name and IPAddress, so
// moving a row changes what is required.
const RMPersAttrDefs ifPersResAttrs[kIfPersCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"UniversalId", KZ_UINT64, nullptr, nullptr, 0, 0x0a, V1},
    {"IPAddress", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
};

const RMDynAttrDefs ifDynResAttrs[kIfDynCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
    {"Status", KZ_UINT32, nullptr, TAV_STATE, 1, V1},
};

}  // namespace nodefleet
