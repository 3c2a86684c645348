/*
 * Sets, clears or tests one bit in word 1 of adapter ids; a death notice is copied first and only
 * the copy is changed.
 */
#include "pulsard/refresh/removed_flag.h"

void set_died_because_removed_flag(GSid_t& id) { id.w[1] |= kDiedBecauseRemovedFlag; }

void set_died_because_removed_flag(GSid_array& group) {
  const int n = GSid_array_count(group);
  for (int i = 0; i < n; ++i) set_died_because_removed_flag(group.id[i]);
}

void clear_died_because_removed_flag(GSid_array& group) {
  const int n = GSid_array_count(group);
  for (int i = 0; i < n; ++i) group.id[i].w[1] &= ~kDiedBecauseRemovedFlag;
}

bool has_died_because_removed_flag(const GSid_t& id) { return (id.w[1] & kDiedBecauseRemovedFlag) != 0; }

void death_notice_copy(const GSid_array& list, bool removed, GSid_array& out) {
  // The copied bit may already be 1, as with an odd host-bit count such as 9, so the false case
  // has to clear it.
  copy_GSid_array(list, out);
  if (removed)
    set_died_because_removed_flag(out);
  else
    clear_died_because_removed_flag(out);
}
