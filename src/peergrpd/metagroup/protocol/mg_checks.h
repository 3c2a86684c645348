// The check that opens every metagroup operation on a group: the group
// exists, and the name-server group is never being left.
#pragma once

#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/ha_assert.h"

#define MG_CHECK_GROUP(group)                                                                  \
  HA_ASSERT(NULL != (group) &&                                                                 \
            !((group)->isNSGroup() && ((group)->MGData.deleteSubmitted || (group)->MGData.awaitingDeleteDone)))
