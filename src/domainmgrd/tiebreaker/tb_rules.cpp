/*
 * Checks the attribute values a client gives for a tie-breaker and converts NodeInfo between its
 * forms. check_definition stops at the first error, while check_change gives each value its own
 * result; both pass accepted values through add_value, which stores node ids in place of names.
 * What the rules need from outside, such as known types, existing names and the caller's rights,
 * comes in through TbRulesContext. make_node_info writes the array form and read_node_info reads
 * the stored one back.
 */
#include "domainmgrd/tiebreaker/tb_rules.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_messages.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

const char* kDefineFn = "TieBreakerRccp::defineResource";
const char* kSetFn = "TieBreakerRcp::setAttributeValues";

bool is_period(int id) {
  return id == kTbReleaseRetryPeriod || id == kTbHeartbeatPeriod || id == kTbPreReserveWaitTime ||
         id == kTbPostReserveWaitTime;
}
// Texts the module acts on: DeviceInfo and NodeInfo name what it opens or
// runs, Type picks the module.
bool names_device(int id) { return id == kTbDeviceInfo || id == kTbNodeInfo || id == kTbType; }

std::string text_of(const rm_attribute_value& v) { return v.rm_value.ptr_char ? v.rm_value.ptr_char : ""; }

// Adds `v` to `out`, NodeInfo converted; a conversion error is returned.
cu_error_t* add_value(const rm_attribute_value& v, const TbRulesContext& c, norq_rmf::RMValueList* out,
                      TbNodeInfo* converted, const char* fn) {
  if (v.rm_attribute_id != kTbNodeInfo) {
    out->add(v.rm_attribute_id, v.rm_data_type, v.rm_value);
    return nullptr;
  }
  // Turns an unknown node name into an error like those of the other rules, so the checks return
  // it instead of throwing.
  try {
    *converted = convert_node_info(v.rm_value.ptr_array, c.nodeIdOf);
  } catch (const std::exception& e) {
    cu_error_t* err = mappedError(e);
    return err;
  }
  kz_array_t* a = make_node_info(*converted);
  if (!a) return norq_rmf::RMPkgCommonError(RM_CERR_NO_MEMORY, fn);
  kz_value_t x{};
  x.ptr_array = a;
  out->add(v.rm_attribute_id, KZ_SD_PTR_ARRAY, x);
  std::free(a);
  return nullptr;
}

}  // namespace

// The sum is made unsigned and then read as signed, so one just past the signed range turns
// negative and gives 5. Periods 5 and 2 give 10 + 2 + 3 = 15; a heartbeat of 0x40000000 with no
// wait gives 5.
int reeval_seconds(unsigned heartbeatPeriod, unsigned postReserveWaitTime) {
  std::int32_t s = static_cast<std::int32_t>(2u * heartbeatPeriod + postReserveWaitTime + 3u);
  return s > 0 ? s : 5;
}

// Rules about single values run in the loop; those that join several values wait until after it,
// because the values come in any order. On an error, out may be partly filled.
cu_error_t* check_definition(const rm_attribute_value* values, unsigned count, const TbRulesContext& c,
                             TbDefinition* out) {
  bool seen[kTbCount] = {};
  unsigned heartbeat = 0;
  bool moduleTexts = false;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    int id = static_cast<int>(v.rm_attribute_id);
    if (id < 0 || id >= kTbCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, kDefineFn);
    const RMPersAttrDefs& d = tieBreakerPersResAttrs[id];
    if (seen[id]) return pkg_error(0x18004, kMsgTbAttrTwice, kDefineFn, d.pName);
    // Must come before the switch and the period test, which read the member of the value that
    // this data type promises.
    if (v.rm_data_type != d.dataType) return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, kDefineFn);
    if (id == kTbResourceHandle || id == kTbVariety) return pkg_error(0x10006, kMsgTbNotAtDefine, kDefineFn, d.pName);
    switch (id) {
      case kTbName:
        out->name = text_of(v);
        if (c.nameExists && c.nameExists(out->name)) return pkg_error(0x18024, kMsgTbNameExists, kDefineFn, out->name.c_str());
        break;
      case kTbType:
        // A type without a function table is refused too, so the heartbeat rule after the loop can
        // use pFuncTab unchecked.
        out->type = tb_find_type(c.types, c.numTypes, text_of(v).c_str());
        if (!out->type || !out->type->pFuncTab) return pkg_error(0x27, kMsgTbNoType, kDefineFn, text_of(v).c_str());
        moduleTexts = true;
        break;
      case kTbDeviceInfo:
        out->deviceInfo = text_of(v);
        out->hasDeviceInfo = v.rm_value.ptr_char != nullptr;
        moduleTexts = true;
        break;
      case kTbReprobeData:
        out->reprobeData = text_of(v);
        out->hasReprobeData = v.rm_value.ptr_char != nullptr;
        break;
      case kTbNodeInfo:
        out->hasNodeInfo = v.rm_value.ptr_array != nullptr;
        moduleTexts = true;
        break;
      default: break;
    }
    // Only remembered here: Type, whose module decides whether a heartbeat is possible, may come
    // later in the list.
    if (id == kTbHeartbeatPeriod) heartbeat = v.rm_value.val_uint32;
    if (is_period(id) && v.rm_value.val_uint32 > kTbMaxPeriod)
      return pkg_error(0x27, kMsgTbPeriodTooLong, kDefineFn, d.pName, static_cast<int>(kTbMaxPeriod));
    if (cu_error_t* e = add_value(v, c, &out->values, &out->nodeInfo, kDefineFn)) return e;
    seen[id] = true;
  }
  // Has to come before the heartbeat rule, which dereferences out->type.
  for (int id : {static_cast<int>(kTbName), static_cast<int>(kTbType)})
    if (!seen[id]) return pkg_error(0x18006, kMsgTbRequired, kDefineFn, tieBreakerPersResAttrs[id].pName);
  if (heartbeat != 0 && !out->type->pFuncTab->p_tb_reserve_hb) return pkg_error(0x27, kMsgTbNoHeartbeat, kDefineFn);
  // Every definition names its Type, so only root defines tie-breakers.
  if (moduleTexts && !c.callerIsRoot) return pkg_error(0x27, kMsgTbNotRoot, kDefineFn);
  return nullptr;
}

// Goes on after a failure so that every value gets its result. Values that pass are added to out
// even when others fail, so the caller may use out only if all errors are null, as
// setAttributeValues does.
std::vector<cu_error_t*> check_change(const rm_attribute_value* values, unsigned count, const TbRulesContext& c,
                                      const tb_func_table* ft, norq_rmf::RMValueList* out) {
  std::vector<cu_error_t*> errs(count, nullptr);
  bool seen[kTbCount] = {};
  TbNodeInfo converted;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    int id = static_cast<int>(v.rm_attribute_id);
    if (id < 0 || id >= kTbCount) {
      errs[i] = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, kSetFn);
      continue;
    }
    const RMPersAttrDefs& d = tieBreakerPersResAttrs[id];
    if (seen[id]) {
      errs[i] = pkg_error(0x18004, kMsgTbAttrTwice, kSetFn, d.pName);
      continue;
    }
    // Marked before the other rules, so a second value for the id is called a repeat even when the
    // first was refused.
    seen[id] = true;
    // The first rule that fails gives the value's error. The data type is tested before the rules
    // that read the value, so they read the right member.
    if (d.properties & 0x20) errs[i] = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, kSetFn);
    else if (v.rm_data_type != d.dataType) errs[i] = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, kSetFn);
    else if (id == kTbName && c.nameExists && c.nameExists(text_of(v)))
      errs[i] = pkg_error(0x18024, kMsgTbNameExists, kSetFn, text_of(v).c_str());
    else if (id == kTbHeartbeatPeriod && v.rm_value.val_uint32 != 0 && !(ft && ft->p_tb_reserve_hb))
      errs[i] = pkg_error(0x27, kMsgTbNoHeartbeat, kSetFn);
    else if (is_period(id) && v.rm_value.val_uint32 > kTbMaxPeriod)
      errs[i] = pkg_error(0x27, kMsgTbPeriodTooLong, kSetFn, d.pName, static_cast<int>(kTbMaxPeriod));
    else if (names_device(id) && !c.callerIsRoot)
      errs[i] = pkg_error(0x27, kMsgTbNotRoot, kSetFn);
    else
      errs[i] = add_value(v, c, out, &converted, kSetFn);
  }
  return errs;
}

// Gives one entry per element, in order; an element without a structured value becomes id 0 with
// an empty text.
TbNodeInfo convert_node_info(const kz_array_t* a,
                             const std::function<bool(const std::string&, std::uint64_t*)>& nodeIdOf) {
  TbNodeInfo out;
  if (!a) return out;
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const kz_structured_data_t* sd = a->elements[i].ptr_sd;
    std::uint64_t id = 0;
    std::string info;
    if (sd && sd->count >= 2 && sd->elements[1].type == KZ_CHAR_PTR && sd->elements[1].value.ptr_char)
      info = sd->elements[1].value.ptr_char;
    if (sd && sd->count >= 1) {
      if (sd->elements[0].type == KZ_UINT64) {
        id = sd->elements[0].value.val_uint64;
      } else {
        std::string name =
            sd->elements[0].type == KZ_CHAR_PTR && sd->elements[0].value.ptr_char ? sd->elements[0].value.ptr_char : "";
        // Without a lookup function every name counts as unknown.
        if (!nodeIdOf || !nodeIdOf(name, &id))
          DMGException("TieBreakerRccp::cvtNodeInfoToInt", __LINE__, __FILE__, 0x27, kMsgTbUnknownNode, name.c_str());
      }
    }
    out.emplace_back(id, info);
  }
  return out;
}

// Skips elements that do not start with a node id followed by a second field, so the result can be
// shorter than the array. A missing text becomes empty.
TbNodeInfo read_node_info(const kz_array_t* a) {
  TbNodeInfo out;
  if (!a) return out;
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const kz_structured_data_t* sd = a->elements[i].ptr_sd;
    if (!sd || sd->count < 2 || sd->elements[0].type != KZ_UINT64) continue;
    const char* t = sd->elements[1].type == KZ_CHAR_PTR ? sd->elements[1].value.ptr_char : nullptr;
    out.emplace_back(sd->elements[0].value.val_uint64, t ? t : "");
  }
  return out;
}

// Counts the text bytes first, then fills one block whose pointers all lead back into it, so a
// single free releases everything. names needs an entry for each one of info.
kz_array_t* make_node_info(const TbNodeInfo& info, const std::vector<std::string>* names) {
  std::size_t n = info.size(), texts = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The terminator is counted with the text: "a" and "bc" take 2 + 3 = 5 bytes. The copies below
    // must advance by the same amounts.
    texts += info[i].second.size() + 1;
    if (names) texts += (*names)[i].size() + 1;
  }
  // Rounds the header up to a multiple of 8 so that the first structured value starts aligned: 20
  // would become 24, and 24 stays 24.
  std::size_t head = (KZ_ARRAY_SIZE(n) + 7) & ~std::size_t{7};
  std::size_t sdSize = KZ_SD_SIZE(2);
  auto* block = static_cast<char*>(std::calloc(1, head + n * sdSize + texts));
  if (!block) return nullptr;
  auto* a = reinterpret_cast<kz_array_t*>(block);
  a->count = static_cast<std::uint32_t>(n);
  char* text = block + head + n * sdSize;
  for (std::size_t i = 0; i < n; ++i) {
    auto* sd = reinterpret_cast<kz_structured_data_t*>(block + head + i * sdSize);
    sd->count = 2;
    if (names) {
      sd->elements[0].type = KZ_CHAR_PTR;
      std::memcpy(text, (*names)[i].c_str(), (*names)[i].size() + 1);
      sd->elements[0].value.ptr_char = text;
      text += (*names)[i].size() + 1;
    } else {
      sd->elements[0].type = KZ_UINT64;
      sd->elements[0].value.val_uint64 = info[i].first;
    }
    sd->elements[1].type = KZ_CHAR_PTR;
    std::memcpy(text, info[i].second.c_str(), info[i].second.size() + 1);
    sd->elements[1].value.ptr_char = text;
    text += info[i].second.size() + 1;
    a->elements[i].ptr_sd = sd;
  }
  return a;
}

// The first entry with the id wins; out is left as it was when there is none.
bool own_node_info(const TbNodeInfo& info, std::uint64_t nodeId, std::string* out) {
  for (const auto& [id, text] : info)
    if (id == nodeId) {
      *out = text;
      return true;
    }
  return false;
}

}  // namespace dmg
