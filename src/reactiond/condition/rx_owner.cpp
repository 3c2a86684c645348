/*
 * The owner test: uid 0 passes first; kNoOwner never matches, even itself.
 */
#include "reactiond/condition/rx_owner.h"

namespace reaction {

bool may_drive(std::uint32_t owner, std::uint32_t responseOwner) {
  return owner == 0 || (owner != kNoOwner && owner == responseOwner);
}

}  // namespace reaction
