/*
 * Keeps each template in step in three places: its row in the resource table, its resource object
 * and its subsystem's entry under the template id. Stored rows come in through loadStored and
 * createRCP; new templates come through defineResource, which checks its arguments before it
 * creates anything; undefineResources removes a template together with its records. These entry
 * points hold the class lock while they make changes, and take the subsystem's mutex inside it for
 * work on that subsystem's fields.
 */
#include "recordkeeperd/template/template_rccp.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/audit/message_format.h"
#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "recordkeeperd/auditlog/auditlog_rcp.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_exceptions.h"
#include "recordkeeperd/core/rk_messages.h"
#include "recordkeeperd/template/template_defs.h"
#include "recordkeeperd/template/template_rcp.h"

namespace recordkeeper {

using norq_rmf2v::lockRccp;

namespace {

// An id out of range gives an empty string instead of reading past the attribute table.
const char* attr_name(int id) {
  const RMClassDef* d = template_class_def();
  return id >= 0 && static_cast<std::uint32_t>(id) < d->numPersRsrcAttrs ? d->persRsrcAttrs[id].pName : "";
}

// The stored pieces of a template.
struct Stored {
  std::string subsystem, format;
  std::uint32_t id = 0, formatMsgId = 0, insertCount = 0;
  // Borrowed from the attribute values, unlike the two strings, which are copies: it is valid only
  // as long as the caller keeps those values.
  const kz_array_t* fields = nullptr;
};

// Attributes missing from the values keep their zero or empty default, and ids without a case,
// such as the handle, are skipped. A null text becomes "", as a std::string can't be assigned from
// a null pointer.
Stored stored_of(const rm_attribute_value* v, unsigned count) {
  Stored s;
  for (unsigned i = 0; i < count; ++i) {
    const kz_value_t& x = v[i].rm_value;
    switch (v[i].rm_attribute_id) {
      case kTpTemplateId: s.id = x.val_uint32; break;
      case kTpSubsystem: s.subsystem = x.ptr_char ? x.ptr_char : ""; break;
      case kTpFieldDefinitions: s.fields = x.ptr_array; break;
      case kTpFormatMessageId: s.formatMsgId = x.val_uint32; break;
      case kTpFormatMessageText: s.format = x.ptr_char ? x.ptr_char : ""; break;
      case kTpInsertCount: s.insertCount = x.val_uint32; break;
      default: break;
    }
  }
  return s;
}

}  // namespace

AuditLogTemplateRccp::AuditLogTemplateRccp(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp)
    : RkClassRccp(template_class_def(), rmcp, 0) {
  setResourceAttrRules(rk_attr_rules(kTpAttrCount, 1));
  audit_ = rmcp ? dynamic_cast<AuditLogRccp*>(rmcp->findRccpByName("ZEQ.AuditLog")) : nullptr;
}

AuditLogTemplateRccp::~AuditLogTemplateRccp() = default;

// Repeats the constructor's lookup as long as no log class was found, then keeps the pointer. The
// result can still be null.
AuditLogRccp* AuditLogTemplateRccp::auditLog() {
  if (!audit_ && getRmcp()) audit_ = dynamic_cast<AuditLogRccp*>(getRmcp()->findRccpByName("ZEQ.AuditLog"));
  return audit_;
}

// Builds the object of a template that is already stored, using the insert count from its row
// instead of counting again, and enters the definition in its subsystem. It takes no class lock
// itself; loadStored calls it with the lock held.
norq_rmf2v::RMRcp* AuditLogTemplateRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                                   unsigned count) {
  Stored st = stored_of(values, count);
  AuditLogRcp* sub = auditLog() ? auditLog()->findSubsystem(st.subsystem.c_str()) : nullptr;
  if (!sub)
    throw NonExistentSubsystem("AuditLogTemplateRccp::AuditLogTemplateRccp", __LINE__, __FILE__, st.subsystem.c_str());
  std::shared_ptr<Subsystem> s = sub->subsystemPtr();
  std::shared_ptr<TemplateDef> t;
  {
    // The mutex covers the work on the subsystem's fields only. setTemplate and findTemplate are
    // called without it throughout this code, so keep them outside such scopes.
    std::lock_guard<std::mutex> l(s->mutex());
    t = build_template(s->fields(), st.id, st.formatMsgId, st.format.c_str(), st.insertCount, st.fields, false);
  }
  auto* r = new AuditLogTemplateRcp(handle, this, s, t);
  s->setTemplate(st.id, t);
  return r;
}

void AuditLogTemplateRccp::loadStored() {
  lockRccp l(this);
  norq_rmf::RMTable* table = getResourceTable();
  if (!table) return;
  std::vector<int> ids = {kTpResourceHandle, kTpTemplateId, kTpSubsystem, kTpFieldDefinitions,
                          kTpFormatMessageId, kTpFormatMessageText, kTpInsertCount};
  for (const kz_resource_handle_t& h : table->getHandles(nullptr)) {
    // A handle that already has its object is skipped, so a repeated load adds only what is
    // missing.
    if (findRcpByHandle(&h)) continue;
    std::vector<const char*> names;
    // Sized in full before the addresses of its elements are taken below; growing it later would
    // leave those pointers dangling.
    std::vector<kz_value_t> vals(ids.size());
    std::vector<kz_value_t*> ptrs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      names.push_back(attr_name(ids[i]));
      ptrs.push_back(&vals[i]);
    }
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
    // A row listed a moment ago and gone now holds no template to load; it is
    // traced, not taken for a failure of the whole start.
    if (!table->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), static_cast<unsigned>(names.size()))) {
      rk_trace_info("the template row 0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x listed at start-up could no longer be read",
                    h.header, h.location, h.id1, h.id2, h.id3, h.id4);
      continue;
    }
    std::vector<rm_attribute_value> values;
    for (std::size_t i = 0; i < ids.size(); ++i)
      values.push_back(rm_attribute_value{ids[i], template_class_def()->persRsrcAttrs[ids[i]].dataType, vals[i]});
    // Values of types from KZ_CHAR_PTR up hold memory that has to be freed here; numbers sit in
    // the value itself. It runs both after a normal return and before a rethrow.
    auto release = [&] {
      for (auto& v : values)
        if (v.rm_data_type >= KZ_CHAR_PTR) std::free(v.rm_value.ptr);
    };
    // A template that can't be built ends the whole load, unlike a row that has vanished, which is
    // passed over.
    try {
      createRCP(&h, values.data(), static_cast<unsigned>(values.size()));
    } catch (...) {
      release();
      throw;
    }
    release();
  }
}

// Works in two phases. The arguments are checked first, and the first error ends the checks with
// nothing created. Then the handle, definition, object, subsystem entry and table row are made in
// that order, and the catch block takes back what was entered.
void AuditLogTemplateRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                          rm_attribute_value* values, unsigned count) {
  lockRccp l(this);
  const RMClassDef* d = template_class_def();
  std::uint64_t nodeId = getRmcp() ? getRmcp()->getNodeId() : 0;
  std::set<int> given;
  std::shared_ptr<Subsystem> s;
  AuditLogRcp* sub = nullptr;
  Stored st;
  bool haveNodeIds = false;
  int inserts = 0;
  // A template gives the texts of its subsystem's records.
  cu_error_t* err = caller_may_change_records(rsp) ? nullptr : rk_error(20, kMsgRootOnly);
  for (unsigned i = 0; i < count && !err; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    // The range test comes first because the later tests index the attribute table with id. The
    // data type is compared before the branches below read x as that type.
    if (id < 0 || id >= kTpAttrCount) err = rk_error(0x18000, kMsgBadAttrId);
    else if (!given.insert(id).second) err = rk_error(0x18000, kMsgTwice, attr_name(id));
    else if (values[i].rm_data_type != d->persRsrcAttrs[id].dataType) err = rk_error(0x18005, kMsgWrongType, attr_name(id));
    else if (template_not_at_define(id)) err = rk_error(0x18000, kMsgNotAtDefine, attr_name(id));
    else if (id == kTpTemplateId) {
      if (x.val_uint32 > 65535) err = rk_error(11, kMsgTemplateIdMax);
      else st.id = x.val_uint32;
    } else if (id == kTpSubsystem) {
      sub = auditLog() ? auditLog()->findSubsystem(x.ptr_char) : nullptr;
      if (!sub) err = rk_error(8, kMsgUnknownSubsystem, x.ptr_char ? x.ptr_char : "");
      else s = sub->subsystemPtr();
    } else if (id == kTpFormatMessageText) {
      // Leading spaces are not stored: "  abc" is kept as "abc", and a text of spaces alone counts
      // as missing. A negative result of count_inserts marks a bad format.
      const char* f = x.ptr_char;
      while (f && *f == ' ') ++f;
      if (!f || !*f) err = rk_error(17, kMsgFormatMissing);
      else if ((inserts = count_inserts(f)) < 0) err = rk_error(17, kMsgFormatBad);
      else st.format = f;
    } else if (id == kTpNodeIDs) {
      // NodeIDs, when given, must hold exactly one element, this node's own id.
      if (!x.ptr_array || x.ptr_array->count != 1 || x.ptr_array->elements[0].val_uint64 != nodeId)
        err = norq_rmf::RMPkgCommonError(RM_CERR_BAD_VALUE, "AuditLogTemplateRccp::defineResource");
      else haveNodeIds = true;
    } else if (id == kTpFieldDefinitions) {
      st.fields = x.ptr_array;
    } else if (id == kTpFormatMessageId) {
      st.formatMsgId = x.val_uint32;
    }
  }
  // Once this passes without an error, s is set: Subsystem is a required attribute, and its branch
  // either sets s or reports an error. The findTemplate call below depends on that.
  for (int id = 0; id < kTpAttrCount && !err; ++id)
    if (template_required(id) && !given.count(id)) err = rk_error(0x18006, kMsgRequired, attr_name(id));
  if (!err && s->findTemplate(st.id)) err = rk_error(11, kMsgTemplateDefined);
  if (err) return refuseDefine(rsp, "AuditLogTemplateRccp::defineResource", err);
  kz_resource_handle_t h{};
  AuditLogTemplateRcp* r = nullptr;
  bool entered = false;
  std::shared_ptr<TemplateDef> t;
  try {
    if (makeResourceHandles(0, 1, 1, &h) != 0)
      throw norq_rmf::RMOperError("AuditLogTemplateRccp::defineResource", __LINE__, __FILE__, "makeResourceHandles", 0);
    {
      std::lock_guard<std::mutex> g(s->mutex());
      t = build_template(s->fields(), st.id, st.formatMsgId, st.format.c_str(), static_cast<std::uint32_t>(inserts),
                         st.fields, true);
    }
    // If the object can't be made, the definition's hold on the subsystem's fields is given back
    // here, because entered is still false and the outer catch leaves the fields alone.
    try {
      r = new AuditLogTemplateRcp(&h, this, s, t);
    } catch (...) {
      std::lock_guard<std::mutex> g(s->mutex());
      release_template(s->fields(), *t);
      throw;
    }
    s->setTemplate(st.id, t);
    entered = true;
    addResourceRow(h, "InsertCount", t->insertCount, values, count, attr_name, haveNodeIds, nodeId);
  } catch (const std::exception& e) {
    // The template is taken out of the subsystem before its fields are released, so it can't be
    // found there any more while they go. setTemplate with a null definition removes the entry.
    if (entered) {
      s->setTemplate(st.id, nullptr);
      std::lock_guard<std::mutex> g(s->mutex());
      release_template(s->fields(), *t);
    }
    if (r) r->deleteRcp();
    return refuseDefine(rsp, "AuditLogTemplateRccp::defineResource", norq_rmf::RMMapExceptionToError(e), &h);
  }
  answerDefined(rsp, h);
}

// Handles are answered one by one: an unknown, forbidden or failed one gets its own error and the
// loop goes on with the next.
void AuditLogTemplateRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                             kz_resource_handle_t* handles, unsigned count) {
  std::vector<kz_resource_handle_t> gone;
  {
    lockRccp l(this);
    for (unsigned i = 0; i < count; ++i) {
      auto* r = static_cast<AuditLogTemplateRcp*>(findRcpByHandle(&handles[i]));
      if (!r) {
        refuseUnknown(rsp, handles[i]);
        continue;
      }
      // Removing a template deletes its records.
      if (!caller_may_change_records(rsp)) {
        ErrorHolder e(rk_error(20, kMsgNotAllowed, r->subsystem().name().c_str()));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      try {
        Subsystem& s = r->subsystem();
        std::uint32_t tid = r->templateDef().id;
        AuditStore& st = auditLog()->store();
        // Held exclusively from the deletion of the records until the template has left its
        // subsystem. There is no guard object, so the normal path and the catch block each have to
        // unlock.
        st.wrlock();
        try {
          st.deleteAllRecords(s, &tid);
          s.setTemplate(tid, nullptr);
          std::lock_guard<std::mutex> g(s.mutex());
          release_template(s.fields(), r->templateDef());
        } catch (...) {
          st.unlockExclusive();
          throw;
        }
        st.unlockExclusive();
        getResourceTable()->deleteRowByHandle(handles[i]);
        rsp->UndefineResourcesResponse(&handles[i], nullptr);
        // Deleted only after its last use, because the subsystem and the definition used above are
        // reached through r.
        r->deleteRcp();
        gone.push_back(handles[i]);
      } catch (const std::exception& e) {
        ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
        rsp->UndefineResourcesResponse(&handles[i], m.e);
      }
    }
  }
  // The class lock has been released by now. gone lists just the handles whose removal ran to its
  // end, so refused ones are not reported as undefined.
  rsp->ResponseComplete();
  reportUndefined(gone);
}

}  // namespace recordkeeper
