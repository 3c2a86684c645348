/*
 * Copies, compares and frees kz_value_t by type, builds structured data, and converts attribute
 * definitions from one layout to another. Pointer values are copied and compared through the byte
 * form the rmp helpers encode, while scalars are handled directly. RMValueList uses these
 * functions to own a private copy of each value until clear frees it.
 */
#include "platform/norq_rmf/rm_values.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "proto/rm_stream/values.h"

namespace norq_rmf {

bool rm_type_is_pointer(kz_data_type_t type) { return rmp::type_is_pointer(type); }

// A pointer value is encoded to bytes and decoded into new memory, which rm_free_value later
// releases. A null pointer copies as null and succeeds; false means the type or its data could not
// be handled.
bool rm_copy_value(kz_data_type_t type, const kz_value_t& v, kz_value_t* out) {
  std::memset(out, 0, sizeof *out);
  if (type == KZ_NONE || type == KZ_UNKNOWN) {
    *out = v;
    return true;
  }
  if (!rmp::type_is_pointer(type)) {
    if (!rmp::type_is_value(type)) return false;
    *out = v;
    return true;
  }
  if (!v.ptr) return true;
  rmp::Bytes area;
  rmp::Slot s;
  if (!rmp::put_value(type, v, &area, &s)) return false;
  rmp::View view(area.data(), area.size(), kHostOrder);
  return rmp::decode_value(view, type, s, out);
}

void rm_free_value(kz_data_type_t type, kz_value_t v) {
  if (rmp::type_is_pointer(type) && v.ptr) rmp::free_value(type, v);
}

bool rm_values_equal(kz_data_type_t type, const kz_value_t& a, const kz_value_t& b) {
  if (!rmp::type_is_pointer(type)) {
    switch (type) {
      // These types fill only half of the 64-bit union, so the other half may hold leftovers and
      // is not compared. Floats are compared by their bits: 0.0 and -0.0 differ, and a NaN equals
      // an identical NaN.
      case KZ_INT32: case KZ_UINT32: case KZ_FLOAT32: return a.val_uint32 == b.val_uint32;
      case KZ_NONE: return true;
      default: return a.val_uint64 == b.val_uint64;
    }
  }
  if (!a.ptr || !b.ptr) return a.ptr == b.ptr;
  rmp::Bytes x, y;
  rmp::Slot sx, sy;
  if (!rmp::put_value(type, a, &x, &sx) || !rmp::put_value(type, b, &y, &sy)) return false;
  return x == y && sx.bits == sy.bits;
}

// Pointer results refer to shared globals, not to allocated memory, so they must not be given to
// rm_free_value. The array test relies on the array types being numbered in one run.
kz_value_t rm_empty_value(kz_data_type_t type) {
  kz_value_t v{};
  switch (type) {
    case KZ_CHAR_PTR: v.ptr_char = cu_ptr_empty_char_1; break;
    case KZ_BINARY_PTR: v.ptr_binary = cu_ptr_empty_binary_1; break;
    case KZ_SBS_PTR: v.ptr_binary = cu_ptr_empty_sbs_1; break;
    case KZ_RSRC_HANDLE_PTR: v.ptr_rsrc_handle = cu_ptr_invld_rsrc_hndl_1; break;
    case KZ_SD_PTR: v.ptr_sd = cu_ptr_empty_sd_1; break;
    default:
      if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) v.ptr_array = cu_ptr_empty_array_1;
      break;
  }
  return v;
}

void RMValueList::assign(const rm_attribute_value* values, unsigned count) {
  // The old values are freed before the new ones are copied, so `values` must not point into this
  // list.
  clear();
  for (unsigned i = 0; i < count; ++i) add(values[i].rm_attribute_id, values[i].rm_data_type, values[i].rm_value);
}

bool RMValueList::add(rm_attribute_id_t id, kz_data_type_t type, const kz_value_t& value) {
  rm_attribute_value a{id, type, {}};
  if (!rm_copy_value(type, value, &a.rm_value)) return false;
  v_.push_back(a);
  return true;
}

void RMValueList::clear() {
  for (auto& a : v_) rm_free_value(a.rm_data_type, a.rm_value);
  v_.clear();
}

// add accepts a repeated id, and the first one added is the one found.
const rm_attribute_value* RMValueList::find(rm_attribute_id_t id) const {
  for (auto& a : v_)
    if (a.rm_attribute_id == id) return &a;
  return nullptr;
}

// Takes a type and a value for each element, as in (2, KZ_INT32, 5, KZ_FLOAT32, 1.5). KZ_NONE
// takes no value; passing one would shift every later pair. Pointers are stored as given, so their
// targets must outlive the result. More than 4096 elements, or failed allocation, gives null.
kz_structured_data_t* RMMakeSdImm(unsigned count, ...) {
  if (count > 4096) return nullptr;
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(count)));
  if (!sd) return nullptr;
  sd->count = count;
  va_list ap;
  va_start(ap, count);
  for (unsigned i = 0; i < count; ++i) {
    kz_sd_element_t& e = sd->elements[i];
    e.type = static_cast<std::uint32_t>(va_arg(ap, int));
    switch (e.type) {
      case KZ_INT32: e.value.val_int32 = va_arg(ap, int); break;
      case KZ_UINT32: e.value.val_uint32 = va_arg(ap, unsigned); break;
      case KZ_INT64: e.value.val_int64 = va_arg(ap, long long); break;
      case KZ_UINT64: e.value.val_uint64 = va_arg(ap, unsigned long long); break;
      // A float passed through "..." arrives as a double and must be read as one.
      case KZ_FLOAT32: e.value.val_float32 = static_cast<float>(va_arg(ap, double)); break;
      case KZ_FLOAT64: e.value.val_float64 = va_arg(ap, double); break;
      case KZ_NONE: e.value.val_uint64 = 0; break;
      default: e.value.ptr = va_arg(ap, void*); break;
    }
  }
  va_end(ap);
  return sd;
}

namespace {
std::mutex g_upgrade_mu;
std::deque<std::vector<RMPersAttrDefs>> g_pers;
std::deque<std::vector<RMDynAttrDefs>> g_dyn;
}  // namespace

const RMPersAttrDefs* rm_upgrade_defs(const RMPersAttrDef* defs, unsigned count) {
  std::vector<RMPersAttrDefs> out(count);
  for (unsigned i = 0; i < count; ++i) {
    out[i] = RMPersAttrDefs{defs[i].pName, defs[i].dataType, defs[i].pSdDef, defs[i].pDefaultValue,
                            defs[i].numDefaults, defs[i].properties, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  }
  std::lock_guard<std::mutex> lock(g_upgrade_mu);
  // The list is kept so that the returned pointer stays valid after the call: moving the vector
  // keeps its buffer, and later push_backs do not move earlier deque entries.
  g_pers.push_back(std::move(out));
  return g_pers.back().data();
}

const RMDynAttrDefs* rm_upgrade_defs(const RMDynAttrDef* defs, unsigned count) {
  std::vector<RMDynAttrDefs> out(count);
  for (unsigned i = 0; i < count; ++i) {
    out[i] = RMDynAttrDefs{defs[i].pName, defs[i].dataType, defs[i].pSdDef, defs[i].varType, defs[i].properties,
                           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  }
  std::lock_guard<std::mutex> lock(g_upgrade_mu);
  g_dyn.push_back(std::move(out));
  return g_dyn.back().data();
}

}  // namespace norq_rmf
