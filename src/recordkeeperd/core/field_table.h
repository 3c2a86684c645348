// The fields of one audit subsystem: every field name its templates use, with
// one data type, description and display-name message numbers and properties
// per name, and a count of the templates that use it. A field's id is its
// entry index; entries 0 to 4 are the common fields (Time, Subsystem,
// SequenceNumber, Category, TemplateId), never removed. A freed entry is given
// to the next new field.
//
// Not thread-safe: the subsystem guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace recordkeeper {

struct FieldEntry {
  std::string name;  // empty: a free entry
  kz_data_type_t type = KZ_UNKNOWN;
  std::uint32_t uses = 0;
  std::uint32_t descriptionMsg = 0, displayNameMsg = 0, properties = 0;
};

enum : std::uint32_t { kFieldTime = 0, kFieldSubsystem = 1, kFieldSeq = 2, kFieldCategory = 3, kFieldTemplateId = 4 };

class FieldTable {
 public:
  FieldTable();
  // The id of a field, or -1.
  int find(const std::string& name) const;
  // One more use of a field: the existing entry when the name is there with
  // the same characteristics, else a new entry. -1 when the name is there with
  // other characteristics (the caller raises its error).
  int add(const std::string& name, kz_data_type_t type, std::uint32_t descriptionMsg, std::uint32_t displayNameMsg,
          std::uint32_t properties);
  // Puts a field at a given id when that entry is free.
  void set(std::uint32_t id, const std::string& name, kz_data_type_t type, std::uint32_t descriptionMsg,
           std::uint32_t displayNameMsg, std::uint32_t properties);
  // One use fewer; at none the entry is freed (the common fields never are).
  void remove(std::uint32_t id);
  // The type of a field id (KZ_UNKNOWN beyond the table or for a free entry).
  kz_data_type_t typeOf(std::uint32_t id) const;
  const FieldEntry* entry(std::uint32_t id) const;
  // Entries in use or free, the highest id in use + 1.
  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // The table's capacity (a bound of every id in use).
  std::uint32_t capacity() const { return capacity_; }

 private:
  std::vector<FieldEntry> entries_;
  std::uint32_t capacity_ = 8;
};

}  // namespace recordkeeper
