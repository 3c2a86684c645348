// Owned values for the audit log manager's tests: structured data built
// element by element (records, action inputs, field definitions) and freed as
// a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace rktest {

// Structured data under construction; sd() is valid while the builder lives.
class Sd {
 public:
  Sd() = default;
  Sd(const Sd&) = delete;
  Sd(Sd&& o) noexcept
      : elems_(std::move(o.elems_)), blocks_(std::move(o.blocks_)), nested_(std::move(o.nested_)), built_(o.built_) {
    o.built_ = nullptr;
    o.elems_.clear();
    o.blocks_.clear();
  }
  ~Sd();
  Sd& i32(std::int32_t v);
  Sd& u32(std::uint32_t v);
  Sd& i64(std::int64_t v);
  Sd& u64(std::uint64_t v);
  Sd& f64(double v);
  Sd& text(const char* s);  // null: a missing text
  Sd& binary(const std::string& bytes);
  Sd& handle(std::uint32_t id);
  Sd& texts(const std::vector<const char*>& v);
  Sd& i32s(const std::vector<std::int32_t>& v);
  Sd& u32s(const std::vector<std::uint32_t>& v);
  Sd& i64s(const std::vector<std::int64_t>& v);
  Sd& binaries(const std::vector<std::string>& v);
  Sd& handles(const std::vector<std::uint32_t>& ids);
  Sd& sds(std::vector<Sd>& v);  // a structured-data array of the others (kept)
  Sd& sd(Sd& nested);           // a nested structured data (kept)
  Sd& missing(kz_data_type_t type);  // a pointer type with a null value
  kz_structured_data_t* sd();
  std::size_t size() const { return elems_.size(); }

 private:
  Sd& add(kz_data_type_t t, kz_value_t v);
  void* keep(void* p) {
    blocks_.push_back(p);
    return p;
  }
  std::vector<kz_sd_element_t> elems_;
  std::vector<void*> blocks_;
  std::vector<std::unique_ptr<Sd>> nested_;
  kz_structured_data_t* built_ = nullptr;
};

// A record input: Time, Category, TemplateId, SourceNode, then the fields.
Sd record(std::int64_t time, std::uint32_t category, std::uint32_t templateId);

// One field definition of a template.
struct FieldDef {
  const char* name;
  kz_data_type_t type;
  std::uint32_t properties = 0;
  std::uint32_t displayMsg = 0, descMsg = 0;
};
// The FieldDefinitions value (a structured-data array) of fields.
class FieldDefs {
 public:
  explicit FieldDefs(const std::vector<FieldDef>& fields);
  ~FieldDefs();
  kz_array_t* array() { return a_; }

 private:
  std::vector<Sd> defs_;
  kz_array_t* a_ = nullptr;
};

}  // namespace rktest
