/*
 * Holds the constant tables that describe the host class's attributes, persistent and dynamic, for
 * the class and for its resources. A dynamic resource attribute is known by its row position: the
 * same number indexes dataPerAttr and is what produced() is asked about. Those three must
 * therefore change together. The short macros exist to keep the rows readable.
 */
#include "sysgauged/host/host_attrs.h"

namespace sysgauge::host {

namespace {
// The digits in each macro's name are the bits set in the first byte: V1345 sets bits 1, 3, 4 and
// 5, which is 0x02 + 0x08 + 0x10 + 0x20 = 0x3A. The other seven bytes are zero.
#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
#define V5 {0x20, 0, 0, 0, 0, 0, 0, 0}
#define V1345 {0x3A, 0, 0, 0, 0, 0, 0, 0}
#define V12345 {0x3E, 0, 0, 0, 0, 0, 0, 0}
// The table below keeps this object's address, so it must have static storage. The member set here
// has to agree with the KZ_UINT32 type of the row that uses it.
const kz_value_t kDefVariety = {.val_uint32 = 1};
}  // namespace

// The array size is a declared constant: too many rows will not compile, but a missing row leaves
// a zero-filled entry at the end without any error.
const RMPersAttrDefs persClassAttrs[kNumPersClassAttrs] = {
    {"Variety", KZ_UINT32, nullptr, &kDefVariety, 1, 0x20, V1},
};

// The last three rows carry V5 alone; the others carry V12345.
const RMPersAttrDefs persResAttrs[kNumPersResAttrs] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V12345},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V12345},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V12345},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V12345},
    {"NumProcessors", KZ_UINT32, nullptr, nullptr, 0, 0x33, V12345},
    {"RealMemSize", KZ_INT64, nullptr, nullptr, 0, 0x33, V12345},
    {"OSName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V12345},
    {"KernelVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V12345},
    {"DistributionName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V12345},
    {"DistributionVersion", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V12345},
    {"Architecture", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V12345},
    {"NumOnlineProcessors", KZ_UINT32, nullptr, nullptr, 0, 0x33, V12345},
    {"EntProcCapacity", KZ_UINT32, nullptr, nullptr, 0, 0x33, V5},
    {"NumOnVProcessors", KZ_UINT32, nullptr, nullptr, 0, 0x33, V5},
    {"NumActPProcessors", KZ_UINT32, nullptr, nullptr, 0, 0x33, V5},
};

// These positions are numbered apart from the resource attributes: ConfigChanged is 2 here and 0
// in dynResAttrs.
const RMDynAttrDefs dynClassAttrs[kNumDynClassAttrs] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
};

// Q takes the value type as an argument, while C fixes it to KZ_INT64. The suffix 4 selects V1345
// instead of V12345. Rows that are TAV_STATE are written out in full.
#define Q(name, type) {name, type, nullptr, TAV_QUANTITY, 0x1, V12345}
#define Q4(name, type) {name, type, nullptr, TAV_QUANTITY, 0x1, V1345}
#define C(name) {name, KZ_INT64, nullptr, TAV_COUNTER, 0x1, V12345}
#define C4(name) {name, KZ_INT64, nullptr, TAV_COUNTER, 0x1, V1345}
// Inserting or removing a row shifts every later id. LoadAverage is 49 and ActiveMgtScopes is 52,
// the number the control point uses when it reports the scopes.
const RMDynAttrDefs dynResAttrs[kNumDynResAttrs] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x0, V12345},
    Q4("ProcRunQueue", KZ_FLOAT64),
    Q4("ProcSwapQueue", KZ_FLOAT64),
    Q("TotalPgSpSize", KZ_INT64),
    Q("TotalPgSpFree", KZ_INT64),
    Q("PctTotalPgSpUsed", KZ_FLOAT64),
    Q("PctTotalPgSpFree", KZ_FLOAT64),
    Q("PctTotalTimeIdle", KZ_FLOAT64),
    Q("PctTotalTimeWait", KZ_FLOAT64),
    Q("PctTotalTimeUser", KZ_FLOAT64),
    Q("PctTotalTimeKernel", KZ_FLOAT64),
    Q("PctRealMemFree", KZ_INT64),
    Q4("PctRealMemPinned", KZ_INT64),
    Q4("RealMemFramesFree", KZ_INT64),
    C("VMPgInRate"),
    C("VMPgOutRate"),
    C4("VMPgFaultRate"),
    C("VMPgSpInRate"),
    C("VMPgSpOutRate"),
    C4("KMemReqMbufRate"),
    C4("KMemReqSockRate"),
    C4("KMemReqProtcbRate"),
    C4("KMemReqOtherIPRate"),
    C4("KMemReqMblkRate"),
    C4("KMemReqStreamsRate"),
    C4("KMemReqOtherRate"),
    C4("KMemFailMbufRate"),
    C4("KMemFailSockRate"),
    C4("KMemFailProtcbRate"),
    C4("KMemFailOtherIPRate"),
    C4("KMemFailMblkRate"),
    C4("KMemFailStreamsRate"),
    C4("KMemFailOtherRate"),
    Q4("KMemNumMbuf", KZ_INT64),
    Q4("KMemNumSock", KZ_INT64),
    Q4("KMemNumProtcb", KZ_INT64),
    Q4("KMemNumOtherIP", KZ_INT64),
    Q4("KMemNumMblk", KZ_INT64),
    Q4("KMemNumStreams", KZ_INT64),
    Q4("KMemNumOther", KZ_INT64),
    Q4("KMemSizeMbuf", KZ_INT64),
    Q4("KMemSizeSock", KZ_INT64),
    Q4("KMemSizeProtcb", KZ_INT64),
    Q4("KMemSizeOtherIP", KZ_INT64),
    Q4("KMemSizeMblk", KZ_INT64),
    Q4("KMemSizeStreams", KZ_INT64),
    Q4("KMemSizeOther", KZ_INT64),
    Q4("VMActivePageCount", KZ_INT64),
    Q4("PctRealMemActive", KZ_INT64),
    {"LoadAverage", KZ_FLOAT64_ARRAY, nullptr, TAV_STATE, 0x1, V12345},
    Q("NumUsers", KZ_UINT32),
    Q("UpTime", KZ_INT64),
    {"ActiveMgtScopes", KZ_UINT32, nullptr, TAV_STATE, 0x1, V12345},
};
#undef Q
#undef Q4
#undef C
#undef C4

// Indexed by the row position in dynResAttrs: entries 7 to 10, the four time shares, hold 2, and
// entry 49, LoadAverage, holds 8. A row added there needs its entry at the same place here.
const std::uint16_t dataPerAttr[kNumDynResAttrs] = {
    0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 1, 0, 1, 2, 2, 0, 2, 2, 0,  // ids 0..19
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20..39
    0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0,                       // 40..52
};

// Being in the table is not enough: ProcRunQueue has a row but gives false here, as does a number
// outside the table. A new attribute stays false until its case is added.
bool produced(int id) {
  switch (id) {
    case kConfigChanged: case kTotalPgSpSize: case kTotalPgSpFree: case kPctTotalPgSpUsed: case kPctTotalPgSpFree:
    case kPctTotalTimeIdle: case kPctTotalTimeWait: case kPctTotalTimeUser: case kPctTotalTimeKernel:
    case kPctRealMemFree: case kVMPgInRate: case kVMPgOutRate: case kVMPgSpInRate: case kVMPgSpOutRate:
    case kLoadAverage: case kNumUsers: case kUpTime: case kActiveMgtScopes:
      return true;
    default:
      return false;
  }
}

}  // namespace sysgauge::host
