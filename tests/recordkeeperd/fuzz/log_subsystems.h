// The subsystems the audit-log fuzz target and its seed writer open a log
// with: "ALPHA" (index 0) with templates 1 {Who text, Count int32}, 2 {no
// fields} and 3 {one field of each kind kept in the data area}, and "BETA"
// (index 1) with template 1 {Note text}.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "recordkeeperd/core/audit_store.h"
#include "recordkeeperd/core/template_def.h"
#include "tests/recordkeeperd/support/values.h"

namespace rkfuzz {

struct Subsystems {
  std::shared_ptr<recordkeeper::Subsystem> alpha, beta;
};

inline std::shared_ptr<recordkeeper::Subsystem> add_subsystem(
    recordkeeper::AuditStore& store, const char* name,
    const std::vector<std::pair<std::uint32_t, std::vector<rktest::FieldDef>>>& templates) {
  std::uint32_t index = store.allocIndex();
  auto s = std::make_shared<recordkeeper::Subsystem>(name, index, "none.cat", 1, 0, 0, recordkeeper::kNoBudget);
  for (const auto& t : templates) {
    rktest::FieldDefs defs(t.second);
    std::shared_ptr<recordkeeper::TemplateDef> def;
    {
      std::lock_guard<std::mutex> l(s->mutex());
      def = recordkeeper::build_template(s->fields(), t.first, 0, "%1$s", 1, defs.array(), false);
    }
    s->setTemplate(t.first, def);
  }
  store.setEntry(index, s);
  return s;
}

inline Subsystems add_subsystems(recordkeeper::AuditStore& store) {
  Subsystems s;
  s.alpha = add_subsystem(store, "ALPHA",
                          {{1, {{"Who", KZ_CHAR_PTR}, {"Count", KZ_INT32}}},
                           {2, {}},
                           {3,
                            {{"Blob", KZ_BINARY_PTR},
                             {"Names", KZ_CHAR_PTR_ARRAY},
                             {"Nums", KZ_INT64_ARRAY},
                             {"Node", KZ_RSRC_HANDLE_PTR},
                             {"Bins", KZ_BINARY_PTR_ARRAY},
                             {"Nodes", KZ_RSRC_HANDLE_PTR_ARRAY}}}});
  s.beta = add_subsystem(store, "BETA", {{1, {{"Note", KZ_CHAR_PTR}}}});
  return s;
}

}  // namespace rkfuzz
