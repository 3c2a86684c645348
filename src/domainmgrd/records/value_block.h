// Attribute values and structured data built for one request: the texts,
// arrays, binaries and handles they point to live in the block and are
// released with it. Values read back from tables are copied in, so a block
// can outlive the rows it was filled from. Not shared between threads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

class ValueBlock {
 public:
  ValueBlock() = default;
  ValueBlock(const ValueBlock&) = delete;
  ValueBlock& operator=(const ValueBlock&) = delete;

  char* text(const std::string& s);
  kz_binary_t* binary(const void* data, std::size_t length);
  kz_resource_handle_t* handle(const kz_resource_handle_t& h);
  kz_array_t* u32Array(const std::vector<std::uint32_t>& v);
  kz_array_t* u64Array(const std::vector<std::uint64_t>& v);
  kz_array_t* textArray(const std::vector<std::string>& v);
  // An empty structured data of `count` elements (types KZ_NONE).
  kz_structured_data_t* sd(unsigned count);

 private:
  void* raw(std::size_t size);
  std::deque<std::vector<unsigned char>> blocks_;
};

// A list of attribute values in the order added.
class AttrList {
 public:
  explicit AttrList(ValueBlock* b) : b_(b) {}
  AttrList& u32(int id, std::uint32_t v);
  AttrList& i32(int id, std::int32_t v);
  AttrList& text(int id, const std::string& s);
  AttrList& handle(int id, const kz_resource_handle_t& h);
  AttrList& binary(int id, const void* data, std::size_t length);
  AttrList& u32Array(int id, const std::vector<std::uint32_t>& v);
  AttrList& u64Array(int id, const std::vector<std::uint64_t>& v);
  AttrList& textArray(int id, const std::vector<std::string>& v);
  rm_attribute_value* data() { return v_.data(); }
  unsigned size() const { return static_cast<unsigned>(v_.size()); }

 private:
  ValueBlock* b_;
  std::vector<rm_attribute_value> v_;
};

// Element readers of structured data from outside: a wrong index or type
// answers false (nothing is read).
bool sd_u32(const kz_structured_data_t* sd, unsigned i, std::uint32_t* out);
bool sd_i32(const kz_structured_data_t* sd, unsigned i, std::int32_t* out);
bool sd_u64(const kz_structured_data_t* sd, unsigned i, std::uint64_t* out);
// A string element (null pointers count as the empty text).
bool sd_text(const kz_structured_data_t* sd, unsigned i, std::string* out);
bool sd_is(const kz_structured_data_t* sd, unsigned i, kz_data_type_t type);
// A string-array element (null entries count as empty texts).
bool sd_texts(const kz_structured_data_t* sd, unsigned i, std::vector<std::string>* out);

// Values of one row read from a table, as owned C++ values.
std::string value_text(const kz_value_t& v);
std::vector<std::uint32_t> value_u32s(const kz_value_t& v);
std::vector<std::uint64_t> value_u64s(const kz_value_t& v);
std::vector<std::string> value_texts(const kz_value_t& v);
std::string value_binary(const kz_value_t& v);

}  // namespace dmg
