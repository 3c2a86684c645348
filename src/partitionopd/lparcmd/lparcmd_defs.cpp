/*
 * Builds the static tables that describe the class to the framework: its persistent and dynamic
 * class attributes and its actions, each action with an input and an output structure definition.
 * A row's position is the id the class control point uses for it, so the row order must match the
 * enums in the header. The field order inside the structures is a contract too, since the action
 * code reads inputs and fills outputs by index.
 */
#include "partitionopd/lparcmd/lparcmd_defs.h"

#include "rmcommon/defs/sd_def.h"

namespace partop {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;
constexpr auto& n = rmcommon::field_name;

const kz_value_t DefVariety = u32(1);

// The leading count repeats the template argument, so adding a field means changing both numbers.
const SdDef<5> Information_sd_pc = {5,
                                    {{KZ_CHAR_PTR, n("Reserve01")},
                                     {KZ_CHAR_PTR, n("Reserve02")},
                                     {KZ_CHAR_PTR, n("Reserve03")},
                                     {KZ_CHAR_PTR, n("Reserve04")},
                                     {KZ_CHAR_PTR, n("Reserve05")}}};
const SdDef<3> QueryPartition_in_ca = {3, {{KZ_CHAR_PTR, n("MTM")}, {KZ_CHAR_PTR, n("MS")}, {KZ_CHAR_PTR, n("LParID")}}};
// partition_record and the error answers of caQueryPartition append their eleven values in this
// order; a field inserted here must be inserted there as well.
const SdDef<11> QueryPartition_out_ca = {11,
                                         {{KZ_INT32, n("Rc")},
                                          {KZ_CHAR_PTR, n("Hostname")},
                                          {KZ_CHAR_PTR, n("IPAddr")},
                                          {KZ_CHAR_PTR, n("LParID")},
                                          {KZ_INT32, n("Active")},
                                          {KZ_CHAR_PTR, n("OSType")},
                                          {KZ_CHAR_PTR, n("OSLevel")},
                                          {KZ_UINT32, n("DLParCaps")},
                                          {KZ_INT32_ARRAY, n("DLParInfo")},
                                          {KZ_UINT32, n("SysCmdCaps1")},
                                          {KZ_UINT32, n("SysCmdCaps2")}}};
// CmdArgs comes last because caDlparCommand insists on the first five fields only.
const SdDef<6> DLParCommand_in_ca = {6,
                                     {{KZ_CHAR_PTR, n("MTM")},
                                      {KZ_CHAR_PTR, n("MS")},
                                      {KZ_CHAR_PTR, n("LParID")},
                                      {KZ_CHAR_PTR, n("Cmd")},
                                      {KZ_UINT32, n("CmdDebugLevel")},
                                      {KZ_CHAR_PTR, n("CmdArgs")}}};
// caDlparCommand starts from a zeroed record of this shape and overwrites it by position; Val2
// keeps its 0.
const SdDef<6> DLParCommand_out_ca = {6,
                                      {{KZ_INT32, n("Rc")},
                                       {KZ_INT32, n("CmdRc")},
                                       {KZ_CHAR_PTR, n("CmdStdoutMsg")},
                                       {KZ_CHAR_PTR, n("CmdStderrMsg")},
                                       {KZ_INT32, n("Val1")},
                                       {KZ_INT32, n("Val2")}}};
// CmdID selects the work: 1 shutdown, 2 notifying the console again, 3 the debug switch.
const SdDef<5> RemoteCommand_in_ca = {5,
                                      {{KZ_CHAR_PTR, n("MTM")},
                                       {KZ_CHAR_PTR, n("MS")},
                                       {KZ_CHAR_PTR, n("LParID")},
                                       {KZ_INT32, n("CmdID")},
                                       {KZ_CHAR_PTR, n("CmdArgs")}}};
const SdDef<3> RemoteCommand_out_ca = {3, {{KZ_INT32, n("Rc")}, {KZ_INT32, n("CmdRc")}, {KZ_CHAR_PTR, n("CmdRetMsg")}}};

// Expands to an eight-element initializer: V(0x02) gives {0x02, 0, 0, 0, 0, 0, 0, 0}.
#define V(x) {x, 0, 0, 0, 0, 0, 0, 0}

}  // namespace

const RMPersAttrDefs persClassAttrs[kPersClassAttrCount] = {
    {"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V(0x02)},
    {"Information", KZ_SD_PTR_ARRAY, Information_sd_pc.get(), nullptr, 0, 0x20, V(0x02)},
};

const RMDynAttrDefs dynClassAttrs[kDynClassAttrCount] = {
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 1, V(0x02)},
};

const RMActionDefs classActions[kClassActionCount] = {
    {"QueryPartition", QueryPartition_in_ca.get(), QueryPartition_out_ca.get(), 1, V(0x02)},
    {"DLParCommand", DLParCommand_in_ca.get(), DLParCommand_out_ca.get(), 1, V(0x02)},
    {"RemoteCommand", RemoteCommand_in_ca.get(), RemoteCommand_out_ca.get(), 1, V(0x02)},
};

}  // namespace partop
