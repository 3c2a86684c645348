/*
 * Fills the attribute and action tables; the class's constructor hands the attribute ones to its
 * base.
 */
#include "nodefleetd/nodeauth/nodeauth_defs.h"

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

const RMPersAttrDefs naPersClassAttrs[1] = {{"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V1}};
const RMDynAttrDefs naDynClassAttrs[1] = {{"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1}};

// Written in the order of NodeAuthAction, from 0 to 6; a name left out still compiles and leaves a
// null last.
const char* const naActionNames[kNodeAuthActionCount] = {
    "setACL", "clearACL", "RequestNodeManagement", "getSupportedProtocols", "NodeInstallMessage",
    "StopStatusLogging", "setupMMPeerDomain"};

}  // namespace nodefleet
