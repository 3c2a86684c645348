// The template cache of the long listing: per subsystem and template id, the
// template's insert count and its further fields (those after the inserts)
// with their types and display names, fetched once per run from the
// ZEQ.AuditLogTemplate resource and kept until the end of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kz_mc/mc_cmds.h"

namespace recshow {

struct ExtField {
  std::uint32_t type = 0;
  int width = 0;  // display width of the name
  std::string name;
};

struct TemplateEntry {
  std::string subsystem;
  std::uint32_t templateId = 0;
  std::uint32_t insertCount = 0;
  int widest = 0;  // the widest display name of the further fields
  std::vector<ExtField> fields;
};

// The entry described by a query answer's FieldDefinitions and InsertCount;
// false without both attributes of their types.
bool entry_from_attributes(const mc_attribute_t* attrs, std::uint32_t count, TemplateEntry* out);

class TemplateCache {
 public:
  // Fetches one template: 0 with the entry filled, 1 when there is no usable
  // template (the fetcher reports its own errors), 2 on a memory failure.
  using Fetch = std::function<int(const std::string& subsystem, std::uint32_t id, TemplateEntry* out)>;
  explicit TemplateCache(Fetch fetch) : fetch_(std::move(fetch)) { entries_.reserve(kFirstRoom); }
  // getExtFDs: the cached entry, or one fetched now; null when none.
  const TemplateEntry* get(const std::string& subsystem, std::uint32_t id, int* rc);
  std::size_t fetches() const { return fetches_; }

 private:
  static constexpr std::size_t kFirstRoom = 10;  // doubles as it fills (std::vector)
  Fetch fetch_;
  std::vector<TemplateEntry> entries_;
  std::size_t fetches_ = 0;
};

// The query of one template through the client library (the selection
// "Subsystem == \"...\" && TemplateId == n"), reporting its errors; a
// reported error raises *status (when given) to the error's exit status.
int fetch_template(mc_sess_hndl_t session, const std::string& subsystem, std::uint32_t id, TemplateEntry* out,
                   int* status = nullptr);

}  // namespace recshow
