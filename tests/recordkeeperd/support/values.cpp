/*
 * Builds typed values for tests in the library's own structures. An adder appends one element and
 * returns the object, so calls chain and their order is the order of the elements. Texts,
 * binaries, handles and arrays are copied into heap blocks handed to keep, and sd() gathers the
 * elements into one structure that points at those blocks. That structure lasts until the next
 * sd() call on the same object or the object's end. The record and field-definition helpers are
 * built from the same adders.
 */
#include "tests/recordkeeperd/support/values.h"

#include <cstdlib>
#include <cstring>

namespace rktest {

// Pointers obtained through sd() end here. Nested structures added by sds or sd belong to their
// own Sd and are not freed here.
Sd::~Sd() {
  for (void* p : blocks_) std::free(p);
  std::free(built_);
}

// The tag and the union member set by the caller must agree; nothing checks it here.
Sd& Sd::add(kz_data_type_t t, kz_value_t v) {
  kz_sd_element_t e{};
  e.type = t;
  e.value = v;
  elems_.push_back(e);
  return *this;
}

Sd& Sd::i32(std::int32_t x) {
  kz_value_t v{};
  v.val_int32 = x;
  return add(KZ_INT32, v);
}
Sd& Sd::u32(std::uint32_t x) {
  kz_value_t v{};
  v.val_uint32 = x;
  return add(KZ_UINT32, v);
}
Sd& Sd::i64(std::int64_t x) {
  kz_value_t v{};
  v.val_int64 = x;
  return add(KZ_INT64, v);
}
Sd& Sd::u64(std::uint64_t x) {
  kz_value_t v{};
  v.val_uint64 = x;
  return add(KZ_UINT64, v);
}
Sd& Sd::f64(double x) {
  kz_value_t v{};
  v.val_float64 = x;
  return add(KZ_FLOAT64, v);
}
// A null stays a null element of text type, distinct from "", which gets a block of its own.
Sd& Sd::text(const char* s) {
  kz_value_t v{};
  v.ptr_char = s ? static_cast<char*>(keep(strdup(s))) : nullptr;
  return add(KZ_CHAR_PTR, v);
}
// The length comes from the string object, so zero bytes inside the data are kept and no
// terminator is counted.
Sd& Sd::binary(const std::string& b) {
  auto* p = static_cast<kz_binary_t*>(keep(std::calloc(1, KZ_BINARY_SIZE(b.size()))));
  p->length = static_cast<std::uint32_t>(b.size());
  std::memcpy(p->data, b.data(), b.size());
  kz_value_t v{};
  v.ptr_binary = p;
  return add(KZ_BINARY_PTR, v);
}
// Handles differ in id1 alone; calloc leaves the fields not set here at zero.
Sd& Sd::handle(std::uint32_t id) {
  auto* h = static_cast<kz_resource_handle_t*>(keep(std::calloc(1, sizeof(kz_resource_handle_t))));
  h->header = 0x4001;
  h->id1 = id;
  kz_value_t v{};
  v.ptr_rsrc_handle = h;
  return add(KZ_RSRC_HANDLE_PTR, v);
}
// A null entry still takes a cell and counts, so {"a", nullptr} gives a count of 2.
Sd& Sd::texts(const std::vector<const char*>& t) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(t.size()))));
  a->count = static_cast<std::uint32_t>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i)
    a->elements[i].ptr_char = t[i] ? static_cast<char*>(keep(strdup(t[i]))) : nullptr;
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_CHAR_PTR_ARRAY, v);
}
// Numbers sit in the cells themselves, so one block is enough. The tag given to add tells a reader
// which member of the cells to use.
Sd& Sd::i32s(const std::vector<std::int32_t>& t) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(t.size()))));
  a->count = static_cast<std::uint32_t>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) a->elements[i].val_int32 = t[i];
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_INT32_ARRAY, v);
}
Sd& Sd::u32s(const std::vector<std::uint32_t>& t) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(t.size()))));
  a->count = static_cast<std::uint32_t>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) a->elements[i].val_uint32 = t[i];
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_UINT32_ARRAY, v);
}
Sd& Sd::i64s(const std::vector<std::int64_t>& t) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(t.size()))));
  a->count = static_cast<std::uint32_t>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) a->elements[i].val_int64 = t[i];
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_INT64_ARRAY, v);
}
// One block for the array and one per entry: {"p", ""} makes three, and the empty entry is a
// binary of length 0, not a null cell.
Sd& Sd::binaries(const std::vector<std::string>& t) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(t.size()))));
  a->count = static_cast<std::uint32_t>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto* p = static_cast<kz_binary_t*>(keep(std::calloc(1, KZ_BINARY_SIZE(t[i].size()))));
    p->length = static_cast<std::uint32_t>(t[i].size());
    std::memcpy(p->data, t[i].data(), t[i].size());
    a->elements[i].ptr_binary = p;
  }
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_BINARY_PTR_ARRAY, v);
}
Sd& Sd::handles(const std::vector<std::uint32_t>& ids) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(ids.size()))));
  a->count = static_cast<std::uint32_t>(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto* h = static_cast<kz_resource_handle_t*>(keep(std::calloc(1, sizeof(kz_resource_handle_t))));
    h->header = 0x4001;
    h->id1 = ids[i];
    a->elements[i].ptr_rsrc_handle = h;
  }
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_RSRC_HANDLE_PTR_ARRAY, v);
}
// The cells borrow the structures built by the entries of t. Those entries must outlive the use of
// this object, and calling sd() on one of them again leaves its cell dangling.
Sd& Sd::sds(std::vector<Sd>& t) {
  auto* a = static_cast<kz_array_t*>(keep(std::calloc(1, KZ_ARRAY_SIZE(t.size()))));
  a->count = static_cast<std::uint32_t>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) a->elements[i].ptr_sd = t[i].sd();
  kz_value_t v{};
  v.ptr_array = a;
  return add(KZ_SD_PTR_ARRAY, v);
}
// Takes n as it is now: elements added to n later do not appear here, and another n.sd() frees the
// structure this element points to.
Sd& Sd::sd(Sd& n) {
  kz_value_t v{};
  v.ptr_sd = n.sd();
  return add(KZ_SD_PTR, v);
}
// The element keeps its place and type but carries no value, so the fields after it do not shift.
Sd& Sd::missing(kz_data_type_t t) {
  kz_value_t v{};
  return add(t, v);
}

// Rebuilds from the current elements and frees the previous result, so a pointer from an earlier
// call must not be used again. With no elements it still returns a structure, with count 0.
kz_structured_data_t* Sd::sd() {
  std::free(built_);
  built_ = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(elems_.size())));
  built_->count = static_cast<std::uint32_t>(elems_.size());
  for (std::size_t i = 0; i < elems_.size(); ++i) built_->elements[i] = elems_[i];
  return built_;
}

// These four elements lead a record, and the caller appends the template's fields after them:
// record(10, 0, 1) followed by a text and an i32 has six.
Sd record(std::int64_t time, std::uint32_t category, std::uint32_t templateId) {
  Sd r;
  r.i64(time).u32(category).u32(templateId).u32(1);
  return r;
}

FieldDefs::FieldDefs(const std::vector<FieldDef>& fields) {
  for (const FieldDef& f : fields) {
    Sd d;
    // A definition is read by position, so these seven elements must keep this order.
    d.text(f.name).u32(f.type).u32(f.displayMsg).text("display").u32(f.descMsg).text("description").u32(f.properties);
    defs_.push_back(std::move(d));
  }
  // Pointers are taken once defs_ is complete, so growth of the vector cannot move an Sd already
  // referred to. No fields give an array with count 0.
  a_ = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(defs_.size())));
  a_->count = static_cast<std::uint32_t>(defs_.size());
  for (std::size_t i = 0; i < defs_.size(); ++i) a_->elements[i].ptr_sd = defs_[i].sd();
}

// Frees the array alone; the structures its cells point to go with the members of defs_.
FieldDefs::~FieldDefs() { std::free(a_); }

}  // namespace rktest
