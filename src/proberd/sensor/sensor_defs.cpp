#include "proberd/sensor/sensor_defs.h"

#include "rmcommon/defs/sd_def.h"

namespace prober {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;
constexpr auto& n = rmcommon::field_name;

const SdDef<1> RunCommand_in_ca = {1, {{KZ_UINT32, n("WaitCommandEnd")}}};
const SdDef<1> RunCommand_out_ca = {1, {{KZ_UINT32, n("Result")}}};
const SdDef<8> SetValues_in_ca = {8,
                                  {{KZ_UINT32, n("FieldIndicator")},
                                   {KZ_CHAR_PTR, n("String")},
                                   {KZ_INT32, n("Int32")},
                                   {KZ_UINT32, n("Uint32")},
                                   {KZ_INT64, n("Int64")},
                                   {KZ_UINT64, n("Uint64")},
                                   {KZ_FLOAT32, n("Float32")},
                                   {KZ_FLOAT64, n("Float64")}}};
const SdDef<1> SetValues_out_ca = {1, {{KZ_UINT32, n("Result")}}};

const kz_value_t DefVariety = u32(kDefVariety);
const kz_value_t DefErrorExitValue = u32(kDefErrorExitValue);

}  // namespace

const RMPersAttrDef persResAttrs[kPersResAttrCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x32},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {"Command", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {"UserName", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {"RefreshInterval", KZ_UINT32, nullptr, nullptr, 0, 0x07},
    {"Description", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {"ErrorExitValue", KZ_UINT32, nullptr, &DefErrorExitValue, 1, 0x2b},
};

const RMPersAttrDef persClassAttrs[kPersClassAttrCount] = {
    {"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20},
};

const RMDynAttrDef dynClassAttrs[kDynClassAttrCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1},
};

const RMDynAttrDef dynResAttrs[kDynResAttrCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 1}, {"ExitValue", KZ_UINT32, nullptr, TAV_STATE, 1},
    {"String", KZ_CHAR_PTR, nullptr, TAV_STATE, 1},      {"Int32", KZ_INT32, nullptr, TAV_STATE, 1},
    {"Uint32", KZ_UINT32, nullptr, TAV_STATE, 1},        {"Int64", KZ_INT64, nullptr, TAV_STATE, 1},
    {"Uint64", KZ_UINT64, nullptr, TAV_STATE, 1},        {"Float32", KZ_FLOAT32, nullptr, TAV_STATE, 1},
    {"Float64", KZ_FLOAT64, nullptr, TAV_STATE, 1},      {"Quantum", KZ_NONE, nullptr, TAV_QUANTUM, 1},
    {"SavedData", KZ_CHAR_PTR, nullptr, TAV_STATE, 1},
};

const norq_rmf::RMActionDefn resActions[kResActionCount] = {
    {"RunCommand", RunCommand_in_ca.get(), RunCommand_out_ca.get(), 1},
    {"SetValues", SetValues_in_ca.get(), SetValues_out_ca.get(), 1},
};

}  // namespace prober
