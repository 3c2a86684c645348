/*
 * Splits a request's items into those with a known id, returned in the order asked, and the rest,
 * answered on the response during the same pass. One template does this for plain ids and
 * monitoring entries; the id_of and answer overloads hide how the item and response types differ.
 */
#include "platform/norq_rmf2v/rm_known_ids.h"

#include "platform/norq_rmf/rm_error_ref.h"

namespace norq_rmf2v {

namespace {

// With limit 5, ids 0 to 4 pass while -1 and 5 are refused; limit 0 refuses every id.
bool known(rm_attribute_id_t id, int limit) { return id >= 0 && id < limit; }
rm_attribute_id_t id_of(rm_attribute_id_t id) { return id; }
rm_attribute_id_t id_of(const rm_monitoring_data& entry) { return entry.rm_attribute_id; }
void answer(RMAttributeValueResponse* rsp, rm_attribute_id_t id, const cu_error_t* e) {
  rsp->AttributeValueErrorResponse(id, e);
}
void answer(RMAttributeIdResponse* rsp, rm_attribute_id_t id, const cu_error_t* e) { rsp->AttributeIdResponse(id, e); }

template <class Rsp, class Item>
std::vector<Item> known_of(Rsp* rsp, const Item* items, unsigned count, int limit, RMRefusal refuse) {
  std::vector<Item> ok;
  for (unsigned i = 0; i < count; ++i) {
    if (known(id_of(items[i]), limit)) {
      // Duplicates are kept, so an id asked for twice goes on twice.
      ok.push_back(items[i]);
      continue;
    }
    // A new error for each refused item, held by the reference until its answer has been given.
    norq_rmf::RMErrorRef e(refuse());
    answer(rsp, id_of(items[i]), e.e);
  }
  return ok;
}

}  // namespace

std::vector<rm_attribute_id_t> RMKnownIds(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids,
                                          unsigned count, int limit, RMRefusal refuse) {
  return known_of(rsp, ids, count, limit, refuse);
}

std::vector<rm_attribute_id_t> RMKnownIds(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                                          int limit, RMRefusal refuse) {
  return known_of(rsp, ids, count, limit, refuse);
}

std::vector<rm_monitoring_data> RMKnownEntries(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries,
                                               unsigned count, int limit, RMRefusal refuse) {
  return known_of(rsp, entries, count, limit, refuse);
}

}  // namespace norq_rmf2v
