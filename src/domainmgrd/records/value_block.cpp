/*
 * Builds attribute values for framework calls and turns values read back into ordinary C++
 * objects. Memory that a built value points to comes from raw(), so the ValueBlock owns it all and
 * nothing is freed piece by piece. AttrList joins an id, a type and a value; its pointer values
 * lead into the block it was given, so that block must outlive the list and every use of data().
 * The sd_ readers check index and type before they read, while the value_ readers get no type tag
 * and depend on the caller knowing it.
 */
#include "domainmgrd/records/value_block.h"

#include <cstring>

namespace dmg {

// Each call gets a vector of its own, so a later call never moves memory that was handed out
// before.
void* ValueBlock::raw(std::size_t size) {
  // The bytes start as zero, and a size of 0 still takes one byte so that the result is not null.
  blocks_.emplace_back(size ? size : 1, 0);
  return blocks_.back().data();
}

char* ValueBlock::text(const std::string& s) {
  auto* p = static_cast<char*>(raw(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

kz_binary_t* ValueBlock::binary(const void* data, std::size_t length) {
  auto* b = static_cast<kz_binary_t*>(raw(KZ_BINARY_SIZE(length)));
  b->length = static_cast<std::uint32_t>(length);
  // `data` may be null when `length` is 0, because the copy is then skipped.
  if (length) std::memcpy(b->data, data, length);
  return b;
}

kz_resource_handle_t* ValueBlock::handle(const kz_resource_handle_t& h) {
  auto* p = static_cast<kz_resource_handle_t*>(raw(sizeof h));
  *p = h;
  return p;
}

// An empty vector gives an array with count 0, not a null pointer.
kz_array_t* ValueBlock::u32Array(const std::vector<std::uint32_t>& v) {
  auto* a = static_cast<kz_array_t*>(raw(KZ_ARRAY_SIZE(v.size())));
  a->count = static_cast<std::uint32_t>(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) a->elements[i].val_uint32 = v[i];
  return a;
}

kz_array_t* ValueBlock::u64Array(const std::vector<std::uint64_t>& v) {
  auto* a = static_cast<kz_array_t*>(raw(KZ_ARRAY_SIZE(v.size())));
  a->count = static_cast<std::uint32_t>(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) a->elements[i].val_uint64 = v[i];
  return a;
}

kz_array_t* ValueBlock::textArray(const std::vector<std::string>& v) {
  auto* a = static_cast<kz_array_t*>(raw(KZ_ARRAY_SIZE(v.size())));
  a->count = static_cast<std::uint32_t>(v.size());
  // text() adds blocks while `a` is still being filled, which works because raw() leaves earlier
  // blocks in place: three texts make four blocks, the array and one for each text.
  for (std::size_t i = 0; i < v.size(); ++i) a->elements[i].ptr_char = text(v[i]);
  return a;
}

// The values start as zero bytes. An element the caller leaves unfilled keeps KZ_NONE, so the
// typed readers below refuse it.
kz_structured_data_t* ValueBlock::sd(unsigned count) {
  auto* s = static_cast<kz_structured_data_t*>(raw(KZ_SD_SIZE(count)));
  s->count = count;
  for (unsigned i = 0; i < count; ++i) s->elements[i].type = KZ_NONE;
  return s;
}

namespace {
rm_attribute_value av(int id, kz_data_type_t t) {
  rm_attribute_value a{};
  a.rm_attribute_id = id;
  a.rm_data_type = t;
  return a;
}
}  // namespace

// Ids are not checked for repeats, so adding one twice gives two entries. Any add may move the
// list, so take data() after the last one.
AttrList& AttrList::u32(int id, std::uint32_t v) {
  rm_attribute_value a = av(id, KZ_UINT32);
  a.rm_value.val_uint32 = v;
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::i32(int id, std::int32_t v) {
  rm_attribute_value a = av(id, KZ_INT32);
  a.rm_value.val_int32 = v;
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::text(int id, const std::string& s) {
  rm_attribute_value a = av(id, KZ_CHAR_PTR);
  a.rm_value.ptr_char = b_->text(s);
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::handle(int id, const kz_resource_handle_t& h) {
  rm_attribute_value a = av(id, KZ_RSRC_HANDLE_PTR);
  a.rm_value.ptr_rsrc_handle = b_->handle(h);
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::binary(int id, const void* data, std::size_t length) {
  rm_attribute_value a = av(id, KZ_BINARY_PTR);
  a.rm_value.ptr_binary = b_->binary(data, length);
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::u32Array(int id, const std::vector<std::uint32_t>& v) {
  rm_attribute_value a = av(id, KZ_UINT32_ARRAY);
  a.rm_value.ptr_array = b_->u32Array(v);
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::u64Array(int id, const std::vector<std::uint64_t>& v) {
  rm_attribute_value a = av(id, KZ_UINT64_ARRAY);
  a.rm_value.ptr_array = b_->u64Array(v);
  v_.push_back(a);
  return *this;
}
AttrList& AttrList::textArray(int id, const std::vector<std::string>& v) {
  rm_attribute_value a = av(id, KZ_CHAR_PTR_ARRAY);
  a.rm_value.ptr_array = b_->textArray(v);
  v_.push_back(a);
  return *this;
}

// The order matters: the null and range checks must pass before the element's type is read.
bool sd_is(const kz_structured_data_t* sd, unsigned i, kz_data_type_t type) {
  return sd && i < sd->count && sd->elements[i].type == static_cast<std::uint32_t>(type);
}
bool sd_u32(const kz_structured_data_t* sd, unsigned i, std::uint32_t* out) {
  if (!sd_is(sd, i, KZ_UINT32)) return false;
  *out = sd->elements[i].value.val_uint32;
  return true;
}
bool sd_i32(const kz_structured_data_t* sd, unsigned i, std::int32_t* out) {
  if (!sd_is(sd, i, KZ_INT32)) return false;
  *out = sd->elements[i].value.val_int32;
  return true;
}
bool sd_u64(const kz_structured_data_t* sd, unsigned i, std::uint64_t* out) {
  if (!sd_is(sd, i, KZ_UINT64)) return false;
  *out = sd->elements[i].value.val_uint64;
  return true;
}
bool sd_text(const kz_structured_data_t* sd, unsigned i, std::string* out) {
  if (!sd_is(sd, i, KZ_CHAR_PTR)) return false;
  const char* p = sd->elements[i].value.ptr_char;
  *out = p ? p : "";
  return true;
}

// A null array of the right type answers true with an empty list; `*out` is replaced, not appended
// to.
bool sd_texts(const kz_structured_data_t* sd, unsigned i, std::vector<std::string>* out) {
  if (!sd_is(sd, i, KZ_CHAR_PTR_ARRAY)) return false;
  *out = value_texts(sd->elements[i].value);
  return true;
}

std::string value_text(const kz_value_t& v) { return v.ptr_char ? v.ptr_char : ""; }
std::vector<std::uint32_t> value_u32s(const kz_value_t& v) {
  std::vector<std::uint32_t> out;
  if (v.ptr_array)
    for (std::uint32_t i = 0; i < v.ptr_array->count; ++i) out.push_back(v.ptr_array->elements[i].val_uint32);
  return out;
}
std::vector<std::uint64_t> value_u64s(const kz_value_t& v) {
  std::vector<std::uint64_t> out;
  if (v.ptr_array)
    for (std::uint32_t i = 0; i < v.ptr_array->count; ++i) out.push_back(v.ptr_array->elements[i].val_uint64);
  return out;
}
// Null entries become empty texts so that positions hold: for "a", null, "c" the third text is
// still at index 2.
std::vector<std::string> value_texts(const kz_value_t& v) {
  std::vector<std::string> out;
  if (v.ptr_array)
    for (std::uint32_t i = 0; i < v.ptr_array->count; ++i)
      out.push_back(v.ptr_array->elements[i].ptr_char ? v.ptr_array->elements[i].ptr_char : "");
  return out;
}
// Copied by the stored length, so zero bytes inside the binary are kept.
std::string value_binary(const kz_value_t& v) {
  if (!v.ptr_binary) return {};
  return std::string(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
}

}  // namespace dmg
