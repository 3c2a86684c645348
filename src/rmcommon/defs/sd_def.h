// Building blocks of a class's static definitions: structured-data layouts
// and attribute defaults, written as constant tables.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sr/sr.h"

namespace rmcommon {

// A structured-data layout of N fields laid out as sr_sd_def_t is, so that a
// constant table can be handed out where the registry expects one.
template <unsigned N>
struct SdDef {
  std::uint32_t number_of_fields;
  sr_sd_field_def_t fields[N];
  const sr_sd_def_t* get() const { return reinterpret_cast<const sr_sd_def_t*>(this); }
};

// A field name for sr_sd_field_def_t, whose member is not const.
inline char* field_name(const char* s) { return const_cast<char*>(s); }

inline kz_value_t u32(std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return x;
}

}  // namespace rmcommon
