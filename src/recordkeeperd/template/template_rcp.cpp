/*
 * Answers reads of one record template's attributes, refuses every change to them and reports its
 * dynamic attribute. A read goes through answer_resource_get, whose callback swaps the stored
 * field definitions for a copy with texts in the requester's language. That copy belongs to the
 * read in progress, so concurrent requests in different languages do not touch each other's texts
 * or the stored definition. The subsystem and the definition are held by shared_ptr, so both stay
 * alive as long as this object does.
 */
#include "recordkeeperd/template/template_rcp.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/auditlog/rk_resource_get.h"
#include "recordkeeperd/core/rk_messages.h"
#include "recordkeeperd/template/template_defs.h"

namespace recordkeeper {

namespace {

// Does no range check: the id must already be known to lie within 0 to kTpAttrCount - 1.
const RMPersAttrDefs& def(int id) { return template_class_def()->persRsrcAttrs[id]; }

// FieldDefinitions with display names and descriptions in a language.
class Localized {
 public:
  // Copies only the array and its structured data blocks. Other pointers inside the elements still
  // lead into `defs`, which must therefore outlive this object.
  Localized(const kz_array_t* defs, Subsystem& s, const std::string& locale) {
    std::uint32_t n = defs ? defs->count : 0;
    array_ = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n)));
    if (!array_) return;
    // The copies keep c_str() pointers into these strings, and a growing vector would move them
    // and leave the pointers dangling. Each definition adds at most two texts, so 3 definitions
    // need room for 6.
    texts_.reserve(2 * n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const kz_structured_data_t* d = defs->elements[i].ptr_sd;
      std::uint32_t c = d ? d->count : 0;
      auto* copy = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(c)));
      if (!copy) {
        free_array();
        return;
      }
      // Counts only the blocks allocated so far: if the allocation for i = 2 fails, count is 2 and
      // free_array frees elements 0 and 1.
      array_->count = i + 1;
      copy->count = c;
      for (std::uint32_t k = 0; k < c; ++k) copy->elements[k] = d->elements[k];
      // Field 2 is the message number for the text in field 3, and field 4 the one for field 5. An
      // element of another shape is copied with its texts unchanged.
      if (c == 7 && copy->elements[3].type == KZ_CHAR_PTR && copy->elements[5].type == KZ_CHAR_PTR) {
        const char* name = copy->elements[3].value.ptr_char;
        const char* desc = copy->elements[5].value.ptr_char;
        texts_.push_back(s.message(locale, copy->elements[2].value.val_uint32, name ? name : ""));
        copy->elements[3].value.ptr_char = const_cast<char*>(texts_.back().c_str());
        texts_.push_back(s.message(locale, copy->elements[4].value.val_uint32, desc ? desc : ""));
        copy->elements[5].value.ptr_char = const_cast<char*>(texts_.back().c_str());
      }
      array_->elements[i].ptr_sd = copy;
    }
  }
  ~Localized() { free_array(); }
  // None when memory ran out: the stored texts are answered then.
  kz_array_t* array() { return array_; }

 private:
  void free_array() {
    if (!array_) return;
    // Frees the blocks but not the strings in them, which belong to texts_ or to the source
    // definitions.
    for (std::uint32_t i = 0; i < array_->count; ++i) std::free(array_->elements[i].ptr_sd);
    std::free(array_);
    array_ = nullptr;
  }
  kz_array_t* array_ = nullptr;
  std::vector<std::string> texts_;
};

}  // namespace

AuditLogTemplateRcp::AuditLogTemplateRcp(const kz_resource_handle_t* handle, norq_rmf2v::RMRccp* rccp,
                                         std::shared_ptr<Subsystem> s, std::shared_ptr<const TemplateDef> t)
    : RMRcp(handle, rccp, 1), s_(std::move(s)), t_(std::move(t)) {}

void AuditLogTemplateRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                             unsigned count) {
  // Declared outside the callback so that the translated texts last until answer_resource_get has
  // returned.
  std::unique_ptr<Localized> local;
  answer_resource_get(this, "AuditLogTemplateRcp::getAttributeValues", template_class_def()->persRsrcAttrs,
                      kTpAttrCount, rsp, ids, count, [&](rm_attribute_value& v) {
                        if (v.rm_attribute_id != kTpFieldDefinitions) return;
                        if (!local) local = std::make_unique<Localized>(v.rm_value.ptr_array, *s_, client_locale(rsp));
                        if (local->array()) v.rm_value.ptr_array = local->array();
                      });
}

void AuditLogTemplateRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                             unsigned count) {
  std::set<int> seen;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    cu_error_t* e;
    // The range test comes first because def(id) indexes the table with the id. An id given twice
    // gets the read-only error, then the repetition error.
    if (id < 0 || id >= kTpAttrCount) e = rk_error(0x18000, kMsgBadAttrId);
    else if (!seen.insert(id).second) e = rk_error(0x18004, kMsgTwice, def(id).pName);
    else e = rk_error(0x10005, kMsgReadOnly, def(id).pName);  // every attribute is fixed after definition
    rsp->AttributeIdResponse(id, e);
    cu_rel_error_1(e);
  }
  rsp->ResponseComplete();
}

void AuditLogTemplateRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                   norq_rmf2v::RMAttributeValueResponse* rsp) {
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] == 0 && testMonitoringFlag(0)) {
      rm_attribute_value v{0, KZ_UINT32, {}};
      if (rsp) rsp->AttributeValueResponse(&v, 1);
      else notifyDynamicResourceAttrsModified(&v, 1);
      return;
    }
}

}  // namespace recordkeeper
