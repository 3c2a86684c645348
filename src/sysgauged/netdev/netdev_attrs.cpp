#include "sysgauged/netdev/netdev_attrs.h"

#include "platform/kz_metrics/kz_metrics.h"

namespace sysgauge::netdev {

namespace {
#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
const kz_value_t DefVariety = {.val_uint32 = 1};
const kz_value_t DefDeviceFamily = {.ptr_char = const_cast<char*>("Network")};
}  // namespace

const RMPersAttrDefs persClassAttrs[kNumPersClassAttrs] = {
    {"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V1},
    {"DeviceFamily", KZ_CHAR_PTR, nullptr, &DefDeviceFamily, 1, 0x21, V1},
};

const RMPersAttrDefs persResAttrs[kNumPersResAttrs] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
};

const RMDynAttrDefs dynClassAttrs[kNumDynClassAttrs] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
};

#define R(n) {n, KZ_INT64, nullptr, TAV_COUNTER, 1, V1}
#define T(n) {n, KZ_INT64, nullptr, TAV_QUANTITY, 1, V1}
const RMDynAttrDefs dynResAttrs[kNumDynResAttrs] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0, V1},
    R("RecErrorRate"), R("RecDropRate"), R("XmitDropRate"), R("XmitErrorRate"), R("XmitOverflowRate"),
    R("RecByteRate"), R("RecPacketRate"), R("XmitByteRate"), R("XmitPacketRate"),
    T("RecErrors"), T("RecDrops"), T("XmitDrops"), T("XmitErrors"), T("XmitOverflows"),
    T("RecBytes"), T("RecPackets"), T("XmitBytes"), T("XmitPackets"),
};
#undef R
#undef T

const std::uint16_t dataPerAttr[kNumDynResAttrs] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

std::uint64_t statistic(void* record, int id) {
  int row = id > 9 ? id - 9 : id;
  switch (row) {
    case 1: return mt_get_nddstat_ierrors(record);
    case 2: return mt_get_nddstat_ipackets_drop(record);
    case 3: return mt_get_nddstat_opackets_drop(record);
    case 4: return mt_get_nddstat_oerrors(record);
    case 5: return mt_get_nddstat_xmitque_ovf(record);
    case 6: return mt_get_nddstat_ibytes(record);
    case 7: return mt_get_nddstat_ipackets(record);
    case 8: return mt_get_nddstat_obytes(record);
    case 9: return mt_get_nddstat_opackets(record);
    default: return 0;
  }
}

}  // namespace sysgauge::netdev
