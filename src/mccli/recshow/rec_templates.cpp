#include "mccli/recshow/rec_templates.h"

#include <cstdio>
#include <cstring>

#include "mccli/recshow/rec_output.h"
#include "mccli/recshow/rec_select.h"
#include "mccli/recshow/rec_texts.h"

namespace recshow {

bool entry_from_attributes(const mc_attribute_t* attrs, std::uint32_t count, TemplateEntry* out) {
  const mc_attribute_t *defs = nullptr, *inserts = nullptr;
  for (std::uint32_t i = 0; attrs && i < count; ++i) {
    const char* n = attrs[i].mc_at_name;
    if (!n) continue;
    if (!std::strcmp(n, "FieldDefinitions") && attrs[i].mc_at_dtype == KZ_SD_PTR_ARRAY) defs = &attrs[i];
    if (!std::strcmp(n, "InsertCount") && attrs[i].mc_at_dtype == KZ_UINT32) inserts = &attrs[i];
  }
  if (!defs || !inserts) return false;
  out->insertCount = inserts->mc_at_value.val_uint32;
  out->fields.clear();
  out->widest = 0;
  const kz_array_t* a = defs->mc_at_value.ptr_array;
  for (std::uint32_t i = out->insertCount; a && i < a->count; ++i) {
    const kz_structured_data_t* d = a->elements[i].ptr_sd;
    ExtField f;
    if (d && d->count > 3) {
      if (d->elements[1].type == KZ_UINT32 || d->elements[1].type == KZ_INT32) f.type = d->elements[1].value.val_uint32;
      if (d->elements[3].type == KZ_CHAR_PTR && d->elements[3].value.ptr_char) f.name = d->elements[3].value.ptr_char;
    }
    f.width = get_disp_width(f.name.c_str());
    if (f.width < 0) f.width = static_cast<int>(f.name.size());
    if (f.width > out->widest) out->widest = f.width;
    out->fields.push_back(std::move(f));
  }
  return true;
}

const TemplateEntry* TemplateCache::get(const std::string& subsystem, std::uint32_t id, int* rc) {
  *rc = 0;
  for (const TemplateEntry& e : entries_)
    if (e.templateId == id && e.subsystem == subsystem) return &e;
  TemplateEntry e;
  e.subsystem = subsystem;
  e.templateId = id;
  ++fetches_;
  *rc = fetch_(subsystem, id, &e);
  if (*rc != 0) return nullptr;
  entries_.push_back(std::move(e));
  return &entries_.back();
}

int fetch_template(mc_sess_hndl_t session, const std::string& subsystem, std::uint32_t id, TemplateEntry* out,
                   int* status) {
  // A reported error is the run's failure too, though the other records go on.
  auto failed = [status](int rc) {
    if (status && *status < rc) *status = rc;
  };
  std::string select = "Subsystem == " + select_literal(subsystem) + " && TemplateId == " + std::to_string(id);
  const char* names[] = {"FieldDefinitions", "InsertCount"};
  mc_query_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  if (mc_query_p_select_bp(session, &rsp, &count, "ZEQ.AuditLogTemplate", select.c_str(), names, 2) != 0) {
    failed(doTAVError("mc_query_p_select_bp"));
    return 1;
  }
  int rc = 1;
  if (rsp && count > 0) {
    if (rsp[0].mc_error.mc_errnum != 0) failed(doTAVRspError(rsp[0].mc_error.mc_error_msg));
    else if (entry_from_attributes(rsp[0].mc_attrs, rsp[0].mc_attr_count, out)) rc = 0;
  }
  mc_free_response_1(rsp);
  return rc;
}

}  // namespace recshow
