/*
 * Maps field names to small ids by position in one vector, where an empty name marks a free slot.
 * Looking up, adding and removing scan or index that vector, and a use count per name decides when
 * a slot is freed. Ids stay valid because entries are never moved to another position; only free
 * slots at the end are dropped.
 */
#include "recordkeeperd/core/field_table.h"

namespace recordkeeper {

FieldTable::FieldTable() {
  set(kFieldTime, "Time", KZ_INT64, 0, 0, 0);
  set(kFieldCategory, "Category", KZ_UINT32, 0, 0, 0);
  set(kFieldSubsystem, "Subsystem", KZ_CHAR_PTR, 0, 0, 0);
  set(kFieldSeq, "SequenceNumber", KZ_INT64, 0, 0, 0);
  set(kFieldTemplateId, "TemplateId", KZ_UINT32, 0, 0, 0);
}

int FieldTable::find(const std::string& name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].name.empty() && entries_[i].name == name) return static_cast<int>(i);
  return -1;
}

int FieldTable::add(const std::string& name, kz_data_type_t type, std::uint32_t desc, std::uint32_t disp,
                    std::uint32_t props) {
  int freeAt = -1;
  // The scan goes on past a free slot, since the name may still sit at a higher id and would
  // otherwise be entered twice.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    FieldEntry& e = entries_[i];
    if (e.name.empty()) {
      if (freeAt < 0) freeAt = static_cast<int>(i);
      continue;
    }
    if (e.name != name) continue;
    if (e.type != type || e.descriptionMsg != desc || e.displayNameMsg != disp || e.properties != props) return -1;
    ++e.uses;
    return static_cast<int>(i);
  }
  if (freeAt < 0) {
    freeAt = static_cast<int>(entries_.size());
    entries_.emplace_back();
    while (entries_.size() > capacity_) capacity_ *= 2;
  }
  entries_[static_cast<std::size_t>(freeAt)] = FieldEntry{name, type, 1, desc, disp, props};
  return freeAt;
}

void FieldTable::set(std::uint32_t id, const std::string& name, kz_data_type_t type, std::uint32_t desc,
                     std::uint32_t disp, std::uint32_t props) {
  // With 5 entries and id 20, the table grows to 21, ids 5 to 19 staying free, and capacity goes
  // from 8 to 25 because 16 does not exceed 20 + 5.
  if (id >= entries_.size()) entries_.resize(id + 1);
  while (entries_.size() > capacity_) capacity_ = capacity_ * 2 > id + 5 ? capacity_ * 2 : id + 5;
  if (!entries_[id].name.empty()) return;
  entries_[id] = FieldEntry{name, type, 1, desc, disp, props};
}

void FieldTable::remove(std::uint32_t id) {
  if (id >= entries_.size() || entries_[id].name.empty() || id <= kFieldTemplateId) return;
  // With 5, 6 and 7 in use once each, removing 6 leaves a gap and count() at 8; removing 7 then
  // drops both, giving 6.
  if (--entries_[id].uses > 0) return;
  entries_[id] = FieldEntry{};
  while (entries_.size() > kFieldTemplateId + 1 && entries_.back().name.empty()) entries_.pop_back();
}

kz_data_type_t FieldTable::typeOf(std::uint32_t id) const {
  return id < entries_.size() && !entries_[id].name.empty() ? entries_[id].type : KZ_UNKNOWN;
}

const FieldEntry* FieldTable::entry(std::uint32_t id) const {
  return id < entries_.size() && !entries_[id].name.empty() ? &entries_[id] : nullptr;
}

}  // namespace recordkeeper
