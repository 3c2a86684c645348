/*
 * Holds the current-domain pointer and the mutex its readers share, and turns a handle's four id
 * words into the domain's identifier text.
 */
#include "domainmgrd/change/domain.h"

#include "platform/kz_cu/cu_rsrc_id.h"

namespace dmg {

std::atomic<Domain*> pCurrentDomain{nullptr};

std::shared_mutex& domain_objects_mutex() {
  static std::shared_mutex m;
  return m;
}

std::string domain_id_of(const kz_resource_handle_t& h) {
  std::uint32_t ids[4] = {h.id1, h.id2, h.id3, h.id4};
  char out[CU_RSRC_ID_TEXT_LENGTH + 1];
  return cu_rsrc_id_to_string_1(ids, out);
}

}  // namespace dmg
