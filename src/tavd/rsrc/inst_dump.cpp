/*
 * Each dump writes two trace records: a head that identifies the object, then its values under a
 * record number chosen by data type. The number comes from value_record and the bytes from value,
 * which switch over the same types, so a change to one needs the same change in the other. Null
 * objects write nothing, and absent definitions get placeholder names.
 */
#include "tavd/rsrc/inst_dump.h"

#include <cstring>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "tavd/core/trace_data.h"
#include "tavd/cdef/cdb.h"
#include "tavd/rsrc/rsrc.h"

namespace {

constexpr int kAlways = -1;

// A value of `type` into the record: 32-bit numbers as 4 bytes, 64-bit ones
// as 8, floats as doubles; other types as their length (u32) and bytes.
void value(trace_data& d, std::uint32_t type, std::uint64_t bits, const std::vector<std::uint8_t>& buf) {
  switch (type) {
    case KZ_INT32:
    case KZ_UINT32: d.u32(static_cast<std::uint32_t>(bits)); break;
    case KZ_INT64:
    case KZ_UINT64: d.u64(bits); break;
    case KZ_FLOAT32: {
      // The bits are copied, not converted: 0x3F800000 becomes 1.0, where a numeric cast would
      // give 1065353216.
      float f;
      std::uint32_t w = static_cast<std::uint32_t>(bits);
      std::memcpy(&f, &w, 4);
      d.f64(static_cast<double>(f));
      break;
    }
    case KZ_FLOAT64: {
      double x;
      std::memcpy(&x, &bits, 8);
      d.f64(x);
      break;
    }
    default:
      d.u32(static_cast<std::uint32_t>(buf.size())).raw(buf.data(), buf.size());
  }
}

// Both dumps share this mapping by passing different bases: 0x166 gives 0x167 for an int32 and
// 0x16D for a type without its own case.
int value_record(std::uint32_t type, int base) {
  switch (type) {
    case KZ_INT32: return base + 1;
    case KZ_UINT32: return base + 2;
    case KZ_INT64: return base + 3;
    case KZ_UINT64: return base + 4;
    case KZ_FLOAT32: return base + 5;
    case KZ_FLOAT64: return base + 6;
    default: return base + 7;
  }
}

bool other_type(std::uint32_t type) { return value_record(type, 0) == 7; }

void handle(trace_data& d, const kz_resource_handle_t& h) {
  d.u16(h.header).u16(h.location).u32(h.id1).u32(h.id2).u32(h.id3).u32(h.id4);
}

}  // namespace

void dump_instance(tavd_trace_cat cat, const var_inst* v, int record_id) {
  if (!v) return;
  const rsrc_inst* ri = v->inst;
  const rsrc_class_ctrl* cls = ri ? ri->cls : nullptr;
  const std::string& attr = v->dattr ? v->dattr->name : v->pattr ? v->pattr->name : std::string("?");
  kz_resource_handle_t h{};
  // Without a resource entry the handle stays all zero, so the head keeps its layout.
  if (ri && ri->entry) h = ri->entry->handle;
  trace_data head;
  head.text(cls ? cls->def.name : "?").text(attr).u16(v->state).address(v);
  handle(head, h);
  head.write(cat, kAlways, record_id);
  trace_data values;
  // The last record number covers several types, so the type is written once, ahead of both
  // values.
  if (other_type(v->data_type)) values.u32(v->data_type);
  value(values, v->data_type, v->cur, v->cur_buf);
  value(values, v->data_type, v->prev, v->prev_buf);
  values.write(cat, kAlways, value_record(v->data_type, 0x166));
}

void dump_cached_pattr(tavd_trace_cat cat, const char* owner, const cached_pattr* c, int record_id) {
  if (!c) return;
  trace_data head;
  head.text(owner ? owner : "?").text(c->def ? c->def->name : "locally_undefined_attribute");
  head.write(cat, kAlways, record_id);
  trace_data values;
  if (other_type(c->type)) values.u32(c->type);
  value(values, c->type, c->bits, c->buf);
  values.write(cat, kAlways, value_record(c->type, 0x16E));
}
