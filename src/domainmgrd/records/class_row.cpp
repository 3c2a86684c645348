/*
 * Answers attribute reads from the one row of a class table or from a resource's own row. A class
 * read runs from answerClassRowRead, which sorts out unknown and repeated ids, through
 * readClassRowValues, which fetches the rest in one call, to fillClassRowDefaults, which replaces
 * empty values when the stored Variety is 0. Resource reads go through RowValues instead and get
 * no defaults here. Attribute ids double as indexes into the definition arrays, so the class
 * answers check their range before touching defs.
 */
#include "domainmgrd/records/class_row.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>

#include <algorithm>

#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/resource_handles.h"
#include "rmcommon/attrs/row_values.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"

namespace dmg {

namespace {

// Judges by content alone, so a deliberate 0 looks the same as a value that was never set.
// fillClassRowDefaults therefore asks this only once the row's Variety has shown that its defaults
// are missing. Null text and zero-length text both count as empty; -1 does not.
bool holdsEmpty(const rm_attribute_value& v) {
  switch (v.rm_data_type) {
    case KZ_INT32: return v.rm_value.val_int32 == 0;
    case KZ_UINT32: return v.rm_value.val_uint32 == 0;
    case KZ_CHAR_PTR: return !v.rm_value.ptr_char || !*v.rm_value.ptr_char;
    default: return false;  // no default of another type is written
  }
}

}  // namespace

// The position in defs becomes the attribute id. A null pDefaultValue leaves the attribute out,
// while a pointer to a zero default still yields an entry: the PeerNode class table gives ids 0,
// 4, 5, 6, 7 and 8. Text is not copied, so the result must not be passed to freeClassRowValues.
std::vector<rm_attribute_value> classRowDefaults(const RMPersAttrDefs* defs, unsigned ndefs) {
  std::vector<rm_attribute_value> out;
  for (unsigned i = 0; i < ndefs; ++i)
    if (defs[i].pDefaultValue)
      out.push_back(rm_attribute_value{static_cast<rm_attribute_id_t>(i), defs[i].dataType, *defs[i].pDefaultValue});
  return out;
}

std::uint32_t storedClassVariety(norq_rmf::RMTable* classTable) {
  if (!classTable || classTable->getRowCount() == 0) return 0;
  const char* name = "Variety";
  kz_value_t v{};
  kz_value_t* vp = &v;
  classTable->getFieldsByIndex(0, &name, &vp, 1);
  return v.val_uint32;
}

// With a nonzero Variety nothing changes, so a 0 set on purpose survives. For PeerNode, a stored
// CritRsrcProtMethod of 0 becomes 1 when Variety is 0, but stays 0 when Variety is 1.
void fillClassRowDefaults(const RMPersAttrDefs* defs, unsigned ndefs, std::uint32_t storedVariety,
                          rm_attribute_value* values, unsigned count, bool owned) {
  if (!classRowLacksDefaults(storedVariety)) return;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_value& v = values[i];
    // The id indexes defs on the next line, so one outside the table is passed over here without
    // an error.
    if (v.rm_attribute_id < 0 || static_cast<unsigned>(v.rm_attribute_id) >= ndefs) continue;
    const RMPersAttrDefs& d = defs[v.rm_attribute_id];
    if (!d.pDefaultValue || d.dataType != v.rm_data_type || !holdsEmpty(v)) continue;
    if (v.rm_data_type == KZ_CHAR_PTR) {
      const char* text = d.pDefaultValue->ptr_char ? d.pDefaultValue->ptr_char : "";
      if (owned) {
        // The copy is made before the old text is freed, so a failed strdup leaves the value with
        // a pointer that can still be freed later.
        char* copy = ::strdup(text);
        if (!copy) continue;  // keeps the empty text rather than failing the read
        std::free(v.rm_value.ptr_char);
        v.rm_value.ptr_char = copy;
      } else {
        v.rm_value.ptr_char = const_cast<char*>(text);
      }
    } else {
      v.rm_value = *d.pDefaultValue;
    }
  }
}

// The ids index defs unchecked, so the caller must have filtered them, as answerClassRowRead does.
// Without a table or a row the result still has one zeroed, typed entry per id, and no defaults
// are filled in.
std::vector<rm_attribute_value> readClassRowValues(norq_rmf::RMTable* classTable, const RMPersAttrDefs* defs,
                                                   unsigned ndefs, const std::vector<int>& ids) {
  std::vector<rm_attribute_value> out;
  std::vector<const char*> names;
  for (int id : ids) {
    out.push_back(rm_attribute_value{static_cast<rm_attribute_id_t>(id), defs[id].dataType, {}});
    names.push_back(defs[id].pName);
  }
  if (!classTable || classTable->getRowCount() == 0 || ids.empty()) return out;
  std::vector<kz_value_t*> slots;
  // Slot addresses are taken only after out is complete, because a push_back that reallocates
  // would leave earlier ones dangling.
  for (rm_attribute_value& v : out) slots.push_back(&v.rm_value);
  classTable->getFieldsByIndex(0, names.data(), slots.data(), static_cast<unsigned>(names.size()));
  try {
    fillClassRowDefaults(defs, ndefs, storedClassVariety(classTable), out.data(), static_cast<unsigned>(out.size()),
                         true);
  } catch (...) {
    // The caller never receives out when this throws, so the pointers read so far are freed here.
    freeClassRowValues(out);
    throw;
  }
  return out;
}

void freeClassRowValues(std::vector<rm_attribute_value>& values) {
  for (rm_attribute_value& v : values)
    if (norq_rmf::rm_type_is_pointer(v.rm_data_type)) {
      std::free(v.rm_value.ptr);
      // Cleared so that a second call on the same values frees nothing twice.
      v.rm_value.ptr = nullptr;
    }
}

// Refusals go out first, then the accepted values as one batch. With 10 definitions and ids 2, 99,
// 2, id 99 gets the error and id 2 is read once; its repeat is dropped, or answered with an error
// when repeatedFn is given.
void answerClassRowRead(norq_rmf2v::RMAttributeValueResponse* rsp, norq_rmf::RMTable* classTable,
                        const RMPersAttrDefs* defs, unsigned ndefs, const rm_attribute_id_t* ids, unsigned count,
                        const std::function<void(std::vector<rm_attribute_value>&)>& adjust,
                        const char* repeatedFn) {
  std::vector<int> wanted;
  std::set<int> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] < 0 || static_cast<unsigned>(ids[i]) >= ndefs) {
      cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, "getClassAttributeValues");
      rsp->AttributeValueErrorResponse(ids[i], e);
      cu_rel_error_1(e);
    } else if (seen.insert(ids[i]).second) {
      wanted.push_back(ids[i]);
    } else if (repeatedFn) {
      cu_error_t* e = pkg_error(0x18004, 2, repeatedFn, defs[ids[i]].pName);
      rsp->AttributeValueErrorResponse(ids[i], e);
      cu_rel_error_1(e);
    }
  }
  if (!wanted.empty()) {
    // Declared outside the try so that the values are freed after success and after a failure in
    // adjust alike.
    std::vector<rm_attribute_value> v;
    try {
      v = readClassRowValues(classTable, defs, ndefs, wanted);
      // Whatever pointers adjust leaves in v are passed to free below, so a replacement must come
      // from malloc.
      if (adjust) adjust(v);
      rsp->AttributeValueResponse(v.data(), static_cast<unsigned>(v.size()));
    } catch (const std::exception& x) {
      cu_error_t* e = norq_rmf::RMMapExceptionToError(x);
      DMGMapError(-1, &e);
      for (int id : wanted) rsp->AttributeValueErrorResponse(id, e);
      cu_rel_error_1(e);
    }
    freeClassRowValues(v);
  }
  rsp->ResponseComplete();
}

// The row is read once for the distinct accepted ids, then the request is walked again to answer
// repeats. Ids 4, 1, 4 collect as 4, 1 and are answered from v[0], v[1], v[0]. check returns 0 to
// accept and is called again for the same id later, so its answer must not change during the read.
void answerResourceRowRead(norq_rmf2v::RMAttributeValueResponse* rsp, norq_rmf::RMTable* table,
                           const kz_resource_handle_t* handle, const RMPersAttrDefs* defs,
                           const rm_attribute_id_t* ids, unsigned count, const std::function<int(int id)>& check,
                           int handleId, const std::function<void(rm_attribute_value&)>& adjust, const char* fn) {
  std::vector<int> collected;
  for (unsigned i = 0; i < count; ++i) {
    if (int e = check(ids[i])) {
      cu_error_t* err = norq_rmf::RMPkgCommonError(e, fn);
      rsp->AttributeValueErrorResponse(ids[i], err);
      cu_rel_error_1(err);
    } else if (std::find(collected.begin(), collected.end(), ids[i]) == collected.end()) {
      collected.push_back(ids[i]);
    }
  }
  if (collected.empty()) return rsp->ResponseComplete();
  try {
    rmcommon::RowValues row;
    // A null table is reported just like a missing row, as RM_CERR_NO_RESOURCE, through the catch
    // below.
    if (!table || !row.readByKey(table, handle, rmcommon::RowValues::fields(defs, collected)))
      throw norq_rmf::RMCommonError(fn, __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
    std::vector<rm_attribute_value> v = row.attributeValues(collected, handleId, handle);
    for (unsigned i = 0; i < count; ++i) {
      auto at = std::find(collected.begin(), collected.end(), ids[i]);
      if (at == collected.end() || check(ids[i])) continue;
      // Works on a copy, so adjust starts from the value as read each time a repeated id is
      // answered.
      rm_attribute_value a = v[static_cast<std::size_t>(at - collected.begin())];
      if (adjust) adjust(a);
      rsp->AttributeValueResponse(&a, 1);
    }
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    DMGMapError(-1, &err);
    // Each id of the read, as often as it was asked; those refused above
    // have had their answer.
    for (unsigned i = 0; i < count; ++i)
      if (!check(ids[i])) rsp->AttributeValueErrorResponse(ids[i], err);
    cu_rel_error_1(err);
  }
  rsp->ResponseComplete();
}

// c is used only when rsp is null. The response is not completed here, so that stays with the
// caller.
void reportEmptyClassValues(norq_rmf2v::RMRccp* c, const RMPersAttrDefs* defs, unsigned ndefs,
                            const rm_attribute_id_t* ids, unsigned count,
                            const std::function<bool(rm_attribute_id_t)>& notified,
                            norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    // The range test has to come first, since defs is indexed by id below. Unknown, repeated and
    // unnotified ids are dropped silently.
    if (id < 0 || static_cast<unsigned>(id) >= ndefs || !seen.insert(id).second || !notified(id)) continue;
    rm_attribute_value v{};
    v.rm_attribute_id = id;
    v.rm_data_type = defs[id].dataType;
    initialize_empty_kz_value(defs[id].dataType, &v.rm_value);
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else c->notifyPersistentClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

// Every id asked gets an error and no table is touched. The range is tested before the repeat
// because the repeat message takes the attribute's name from defs; an unknown id asked twice thus
// gets RM_CERR_NO_ATTRIBUTE both times.
void answerClassReadWithoutDomain(norq_rmf2v::RMAttributeValueResponse* rsp, const RMPersAttrDefs* defs,
                                  unsigned ndefs, const rm_attribute_id_t* ids, unsigned count, const char* fn) {
  std::set<int> seen;
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* e = nullptr;
    if (ids[i] < 0 || static_cast<unsigned>(ids[i]) >= ndefs) e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    else if (!seen.insert(ids[i]).second) e = pkg_error(0x18004, 2, fn, defs[ids[i]].pName);
    else e = pkg_error(6, kMsgNotOnline, fn);
    rsp->AttributeValueErrorResponse(ids[i], e);
    cu_rel_error_1(e);
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
