/*
 * Checks the field definitions of a record template, enters the fields in the subsystem's field
 * table and works out where each field stands in a record. build_template does this in one pass
 * and takes its entries back if a check fails; release_template takes them back when the template
 * goes. The finished slot map and bit map are indexed by field id and cover the table's capacity
 * at build time. No lock is taken here, so the caller must hold the one that guards the field
 * table.
 */
#include "recordkeeperd/core/template_def.h"

#include <cstring>

#include "proto/audit/message_format.h"
#include "recordkeeperd/core/rk_exceptions.h"
#include "recordkeeperd/logfile/record_codec.h"

namespace recordkeeper {

kz_data_type_t TemplateDef::outputType(std::uint32_t i) const {
  kz_data_type_t t = fieldTypes[i];
  // Only 32-bit integers are turned into texts: a KZ_UINT32 field with property 1 reads as
  // KZ_CHAR_PTR, while a KZ_INT64 field with property 1 keeps its type.
  if (fieldProps[i] == 1 && (t == KZ_INT32 || t == KZ_UINT32)) return KZ_CHAR_PTR;
  return t;
}

bool TemplateDef::checkFieldCompat(const std::uint8_t* fields, std::uint32_t bitCount) const {
  // A longer bit map is refused even if its extra bits are clear; this also keeps the loop inside
  // `present`.
  if (bitCount > mapCount()) return false;
  for (std::uint32_t b = 0; b < bitCount; ++b)
    if ((fields[b / 8] >> (b % 8) & 1) && !(present[b / 8] >> (b % 8) & 1)) return false;
  return true;
}

bool valid_field_name(const char* n) { return n && *n; }

namespace {

constexpr const char* kWhere = "AuditLogTemplateRcp::AuditLogTemplateRcp";

// Needs slotOf and present already sized. An id past the map is left out, and a later mark of the
// same id replaces its slot.
void mark(TemplateDef& t, std::uint32_t id, std::int32_t slot) {
  if (id >= t.slotOf.size()) return;
  t.slotOf[id] = slot;
  t.present[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
}

}  // namespace

std::shared_ptr<TemplateDef> build_template(FieldTable& fields, std::uint32_t id, std::uint32_t formatMsgId,
                                            const char* format, std::uint32_t insertCount,
                                            const kz_array_t* defs, bool checkFormat) {
  auto t = std::make_shared<TemplateDef>();
  t->id = id;
  t->formatMsgId = formatMsgId;
  if (format) {
    while (*format == ' ') ++format;
    t->format = format;
  }
  std::uint32_t n = defs ? defs->count : 0;
  // One entry for each successful add, so that the handler below removes just those.
  std::vector<std::uint32_t> added;
  try {
    if (n > 65535) throw InvFieldDefCnt(kWhere, __LINE__, __FILE__);
    static const std::uint32_t kTypes[7] = {KZ_CHAR_PTR, KZ_UINT32, KZ_UINT32, KZ_CHAR_PTR,
                                            KZ_UINT32,   KZ_CHAR_PTR, KZ_UINT32};
    for (std::uint32_t i = 0; i < n; ++i) {
      const kz_structured_data_t* d = defs->elements[i].ptr_sd;
      if (!d || d->count != 7) throw InvFieldDefCnt(kWhere, __LINE__, __FILE__);
      // The type tags are checked before the values are read, since a tag tells which member of
      // the value is set. The texts at 3 and 5 are checked for type but not kept.
      for (int k = 0; k < 7; ++k)
        if (d->elements[k].type != kTypes[k]) throw InvFieldDefType(kWhere, __LINE__, __FILE__);
      const char* name = d->elements[0].value.ptr_char;
      std::uint32_t type = d->elements[1].value.val_uint32;
      std::uint32_t dispMsg = d->elements[2].value.val_uint32;
      std::uint32_t descMsg = d->elements[4].value.val_uint32;
      std::uint32_t props = d->elements[6].value.val_uint32;
      if (!valid_field_name(name)) throw InvFieldName(kWhere, __LINE__, __FILE__, i);
      if (!field_type_allowed(type)) throw InvFieldType(kWhere, __LINE__, __FILE__, name);
      if (props > 1) throw InvFieldProp(kWhere, __LINE__, __FILE__, name);
      int fid = fields.find(name);
      // A field named like a common field would take that field's number:
      // a selection over it would then read a template slot for it.
      if (fid >= 0 && fid <= static_cast<int>(kFieldTemplateId)) throw InvFieldDef(kWhere, __LINE__, __FILE__, name);
      // One field twice in a template would give one field number two slots,
      // and a selection could reach only the second.
      for (std::uint32_t have : t->fieldIds)
        if (fid >= 0 && have == static_cast<std::uint32_t>(fid)) throw InvFieldDef(kWhere, __LINE__, __FILE__, name);
      // Entering the field at once lets find() give its id when the same name comes again later in
      // these definitions, which the loop above then refuses.
      fid = fields.add(name, static_cast<kz_data_type_t>(type), descMsg, dispMsg, props);
      if (fid < 0) throw InvFieldDef(kWhere, __LINE__, __FILE__, name);
      added.push_back(static_cast<std::uint32_t>(fid));
      t->fieldIds.push_back(static_cast<std::uint32_t>(fid));
      t->fieldTypes.push_back(static_cast<kz_data_type_t>(type));
      t->fieldProps.push_back(props);
    }
    // The format is not held against the fields (a reader shows each insert
    // by its value's own type); the insert count is kept within them below.
    if (checkFormat) insertCount = static_cast<std::uint32_t>(parse_format(t->format.c_str()).inserts);
  } catch (...) {
    for (std::uint32_t fid : added) fields.remove(fid);
    throw;
  }
  // A stored insert count never reaches past the fields.
  t->insertCount = insertCount > t->fieldCount() ? t->fieldCount() : insertCount;
  // Read after the fields are added, so that the map has room for ids the table has just given
  // out.
  std::uint32_t mc = fields.capacity();
  t->slotOf.assign(mc, kSlotAbsent);
  t->present.assign((mc + 7) / 8, 0);
  // Slots are 8 bytes wide and start at the body, block offset 20: slot 5 is at 20 + 5 * 8 = 60,
  // which is kSlotFields.
  for (std::uint32_t i = 0; i < t->fieldCount(); ++i) mark(*t, t->fieldIds[i], static_cast<std::int32_t>(5 + i));
  mark(*t, kFieldTime, 0);
  // Slot 1 holds the subsystem's number, so the name is marked as a constant instead of being read
  // from there.
  mark(*t, kFieldSubsystem, kSlotSubsystemName);
  mark(*t, kFieldSeq, 2);
  mark(*t, kFieldTemplateId, 4);
  mark(*t, kFieldCategory, 3);
  return t;
}

// Makes one remove for each add of build_template, so it must run once per template.
void release_template(FieldTable& fields, const TemplateDef& t) {
  for (std::uint32_t fid : t.fieldIds) fields.remove(fid);
}

}  // namespace recordkeeper
