/*
 * Defines the attribute tables by which the program class describes itself to the resource
 * framework. An attribute's id is the position of its row, so the rows must keep the order of the
 * enums in the header. The extern declarations there also give these const tables external
 * linkage.
 */
#include "sysgauged/program/program_attrs.h"

namespace sysgauge::program {

namespace {
#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
const kz_value_t kDefVariety = {.val_uint32 = 1};
struct ProcessesSd {
  std::uint32_t number_of_fields;
  sr_sd_field_def_t fields[4];
};
// The leading 4 must equal the number of field rows. A pointer to this struct is cast to
// sr_sd_def_t below, so its layout has to agree with that type.
const ProcessesSd kProcessesSd = {4,
                                  {{KZ_INT32, const_cast<char*>("CurPidCount")},
                                   {KZ_INT32, const_cast<char*>("PrevPidCount")},
                                   {KZ_INT64_ARRAY, const_cast<char*>("CurrentList")},
                                   {KZ_INT64_ARRAY, const_cast<char*>("ChangeList")}}};
}  // namespace

const RMPersAttrDefs persClassAttrs[kNumPersClassAttrs] = {
    {"Variety", KZ_UINT32, nullptr, &kDefVariety, 1, 0x20, V1},
};

// The size comes from the enum: a surplus row does not compile, but a missing one would silently
// be filled with zeros.
const RMPersAttrDefs persResAttrs[kNumPersResAttrs] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, V1},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
    {"ProgramName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, V1},
    {"Filter", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x2b, V1},
    {"Origin", KZ_UINT32, nullptr, nullptr, 0, 0x33, V1},
};

const RMDynAttrDefs dynClassAttrs[kNumDynClassAttrs] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0, V1},
};

const RMDynAttrDefs dynResAttrs[kNumDynResAttrs] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0, V1},
    {"Processes", KZ_SD_PTR, reinterpret_cast<const sr_sd_def_t*>(&kProcessesSd), TAV_STATE, 1, V1},
};

}  // namespace sysgauge::program
