// One record template of a subsystem as the log works with it: its id, its
// fields (ids into the subsystem's field table, their types and properties),
// its message format and insert count, and the map from the subsystem's field
// ids to the slots of its records (for selections). Built once from the
// template's field definitions and then never changed (shared read-only).
//
// A field definition is structured data of seven elements: Name (text),
// Datatype, DisplayNameMsgId (u32), DisplayName (text), DescriptionMsgId
// (u32), Description (text), Properties (u32: 0, or 1 for a field whose value
// is a message number of the subsystem's catalog).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "recordkeeperd/core/field_table.h"

namespace recordkeeper {

// Slot values of the field map besides record slots.
inline constexpr std::int32_t kSlotSubsystemName = -1;  // the subsystem's name, a constant
inline constexpr std::int32_t kSlotAbsent = -2;

struct TemplateDef {
  std::uint32_t id = 0;
  std::uint32_t formatMsgId = 0;
  std::string format;  // leading blanks removed
  std::uint32_t insertCount = 0;
  std::vector<std::uint32_t> fieldIds;        // per template field
  std::vector<kz_data_type_t> fieldTypes;     // stored types, per template field
  std::vector<std::uint32_t> fieldProps;      // per template field
  std::vector<std::int32_t> slotOf;           // per subsystem field id (kSlot... or 5 + i)
  std::vector<std::uint8_t> present;          // bit per subsystem field id

  std::uint32_t fieldCount() const { return static_cast<std::uint32_t>(fieldIds.size()); }
  // The type a field takes in record output: a message-number field of an
  // integer type is a text.
  kz_data_type_t outputType(std::uint32_t i) const;
  // Whether every field set in `fields` (bitCount bits) belongs to the template.
  bool checkFieldCompat(const std::uint8_t* fields, std::uint32_t bitCount) const;
  std::uint32_t mapCount() const { return static_cast<std::uint32_t>(slotOf.size()); }
};

// Builds a template: checks every field definition (throwing InvFieldDefCnt,
// InvFieldDefType, InvFieldName, InvFieldType, InvFieldProp, InvFieldDef) and
// enters its fields in `fields`; with `checkFormat` the insert count is the
// format's. A failure leaves `fields` as it was. `definitions` is a KZ_SD_PTR_ARRAY value (null: no fields).
std::shared_ptr<TemplateDef> build_template(FieldTable& fields, std::uint32_t id, std::uint32_t formatMsgId,
                                            const char* format, std::uint32_t insertCount,
                                            const kz_array_t* definitions, bool checkFormat);
// Gives the template's field uses back to the table.
void release_template(FieldTable& fields, const TemplateDef& t);

// Whether a field name is given (not null, not empty).
bool valid_field_name(const char* name);

}  // namespace recordkeeper
