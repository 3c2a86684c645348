/*
 * Keeps the single GroupServices object, built at the first call.
 */
#include "domainmgrd/groups/group_services.h"

namespace dmg {

GroupServices& group_services() {
  static GroupServices s;
  return s;
}

}  // namespace dmg
