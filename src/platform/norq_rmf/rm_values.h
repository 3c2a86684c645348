// Attribute values held by the framework: deep copies, release, comparison and
// the empty value of a type. Copies made here are released with
// rm_free_value (never with free() alone); values that a table read hands out
// are one block each and released with free(). Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"

namespace norq_rmf {

// A deep copy of `v` of `type` (numbers as they are). False when the value
// cannot be encoded (a bad type, nesting deeper than four levels).
bool rm_copy_value(kz_data_type_t type, const kz_value_t& v, kz_value_t* out);
void rm_free_value(kz_data_type_t type, kz_value_t v);
// Whether two values of `type` are equal (by their encoded form).
bool rm_values_equal(kz_data_type_t type, const kz_value_t& a, const kz_value_t& b);
// The empty value of a type: 0 for numbers, the shared empty text, binary,
// array or structured data, the invalid handle.
kz_value_t rm_empty_value(kz_data_type_t type);
bool rm_type_is_pointer(kz_data_type_t type);

// An owned list of attribute values (deep copies).
class RMValueList {
 public:
  RMValueList() = default;
  RMValueList(const rm_attribute_value* values, unsigned count) { assign(values, count); }
  RMValueList(const RMValueList& o) { assign(o.data(), o.size()); }
  RMValueList& operator=(const RMValueList& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  RMValueList(RMValueList&& o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
  ~RMValueList() { clear(); }
  void assign(const rm_attribute_value* values, unsigned count);
  // Adds a copy; false when the value cannot be copied.
  bool add(rm_attribute_id_t id, kz_data_type_t type, const kz_value_t& value);
  void clear();
  const rm_attribute_value* data() const { return v_.data(); }
  rm_attribute_value* data() { return v_.data(); }
  unsigned size() const { return static_cast<unsigned>(v_.size()); }
  const rm_attribute_value* find(rm_attribute_id_t id) const;

 private:
  std::vector<rm_attribute_value> v_;
};

// A structured-data value of `count` elements given as (kz_data_type_t type,
// value) pairs in the argument list: 32-bit numbers as int or unsigned,
// 64-bit as long long, floats as double, pointers as pointers (not copied:
// they must outlive the value). One block, released with free().
kz_structured_data_t* RMMakeSdImm(unsigned count, ...);

// Newer definition tables from the older forms (every variety), for classes
// that keep the older records. The result lives as long as the process.
const RMPersAttrDefs* rm_upgrade_defs(const RMPersAttrDef* defs, unsigned count);
const RMDynAttrDefs* rm_upgrade_defs(const RMDynAttrDef* defs, unsigned count);

}  // namespace norq_rmf
