#include "tavd/commands/query_attrs.h"

#include <algorithm>
#include <cstring>

#include "tavd/cdef/cdb.h"

manager_query split_query_attrs(const rsrc_class_ctrl* cls, bool klass, const std::vector<std::int32_t>& client_ids,
                                bool node_names) {
  manager_query q;
  q.node_names = node_names && !klass;
  bool named_node_names = false, named_node_ids = false;
  for (std::int32_t id : client_ids) {
    if (klass) {
      q.ids.push_back(id);
      continue;
    }
    if (id == kActivePeerDomainId) {
      q.asked |= QA_PEER_DOMAIN;
    } else if (id == kNodeNameListId) {
      named_node_names = true;
    } else {
      if (id == cls->nodeids_attr_id) named_node_ids = true;
      q.ids.push_back(id);
    }
  }
  if (named_node_names && cls->nodeids_attr_id >= 0) {
    q.node_names = true;
    if (named_node_ids) q.asked |= QA_NODE_IDS_TOO;
    else q.ids.push_back(cls->nodeids_attr_id);
  }
  if (q.ids.empty()) {
    // Only the daemon's attributes: the manager is asked for one of the class's
    // own, which names the resources that answer, and its value is left out.
    std::int32_t carrier = kActivePeerDomainId;  // a class with no attribute of its own
    if (!cls->def.pattrs.empty()) carrier = cls->def.pattrs.front().attr_id;
    q.ids.push_back(carrier);
    if (carrier != kActivePeerDomainId) q.asked |= QA_CARRIER;
    else q.asked &= ~QA_PEER_DOMAIN;
  }
  std::sort(q.ids.begin(), q.ids.end());
  return q;
}

std::uint32_t query_attrs_asked(const std::uint8_t* rec, std::uint32_t len) {
  if (!rec || len < 12) return 0;
  std::uint32_t n;
  std::memcpy(&n, rec + 8, 4);
  std::size_t words = (len - 12) / 4;
  if (words == 0 || n >= words) return 0;
  std::uint32_t w;
  std::memcpy(&w, rec + 12 + 4 * static_cast<std::size_t>(n), 4);
  return (w & 0xFFFFFF00u) == kQueryAttrsMark ? w & 0xFFu : 0;
}
