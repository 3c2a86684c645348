#include "tavd/rsrc/inst_dump.h"

#include <cstring>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "tavd/cdef/cdb.h"
#include "tavd/rsrc/rsrc.h"

namespace {

constexpr int kAlways = -1;

std::string hex_bytes(const void* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const auto* b = static_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 0xF];
  }
  return s;
}

// A value of `type` from its bits (numbers) or bytes (other types).
std::string value_text(std::uint32_t type, std::uint64_t bits, const std::vector<std::uint8_t>& buf) {
  char t[64];
  switch (type) {
    case KZ_INT32: std::snprintf(t, sizeof t, "%d", static_cast<std::int32_t>(bits)); return t;
    case KZ_UINT32: std::snprintf(t, sizeof t, "%u", static_cast<std::uint32_t>(bits)); return t;
    case KZ_INT64: std::snprintf(t, sizeof t, "%lld", static_cast<long long>(bits)); return t;
    case KZ_UINT64: std::snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(bits)); return t;
    case KZ_FLOAT32: {
      float f;
      std::uint32_t w = static_cast<std::uint32_t>(bits);
      std::memcpy(&f, &w, 4);
      std::snprintf(t, sizeof t, "%g", static_cast<double>(f));
      return t;
    }
    case KZ_FLOAT64: {
      double d;
      std::memcpy(&d, &bits, 8);
      std::snprintf(t, sizeof t, "%g", d);
      return t;
    }
    default:
      // At most the first 64 bytes: a dump line stays a line.
      return "type " + std::to_string(type) + " bytes " + std::to_string(buf.size()) + " " +
             hex_bytes(buf.data(), buf.size() < 64 ? buf.size() : 64);
  }
}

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

}  // namespace

void dump_instance(tavd_trace_cat cat, const var_inst* v, int record_id) {
  if (!v) return;
  const rsrc_inst* ri = v->inst;
  const rsrc_class_ctrl* cls = ri ? ri->cls : nullptr;
  const std::string& attr = v->dattr ? v->dattr->name : v->pattr ? v->pattr->name : std::string("?");
  kz_resource_handle_t h{};
  if (ri && ri->entry) h = ri->entry->handle;
  tavd_trace(cat, kAlways, record_id, "instance %s %s state 0x%04x var %p inst %p handle %s\n",
             cls ? cls->def.name.c_str() : "?", attr.c_str(), v->state, static_cast<const void*>(v),
             static_cast<const void*>(ri), hex_bytes(&h, sizeof h).c_str());
  tavd_trace(cat, kAlways, value_record(v->data_type, 0x166), "  current %s previous %s\n",
             value_text(v->data_type, v->cur, v->cur_buf).c_str(), value_text(v->data_type, v->prev, v->prev_buf).c_str());
}

void dump_cached_pattr(tavd_trace_cat cat, const char* owner, const cached_pattr* c, int record_id) {
  if (!c) return;
  const char* name = c->def ? c->def->name.c_str() : "locally_undefined_attribute";
  tavd_trace(cat, kAlways, record_id, "cached %s %s id %d flags 0x%04x uses %u\n", owner ? owner : "?", name, c->id,
             c->flags, c->uses);
  tavd_trace(cat, kAlways, value_record(c->type, 0x16E), "  value %s\n", value_text(c->type, c->bits, c->buf).c_str());
}
