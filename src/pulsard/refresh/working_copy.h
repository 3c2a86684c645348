// The refresh's working copy of one old network offset's membership state: what the
// adapter-by-adapter changes rewrite before the restore step puts it back into the
// per-network record at the network's new offset. Main thread only.
#pragma once

#include <vector>

#include "pulsard/membership/ccst_node.h"
#include "hb_common/types/config_array.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/refresh/configuration_refresh.h"

struct ConfigurationRefresh::working_copy {
  GSid_array my_group;
  // Adapters that slid into the network while staying in its group (announced as joins).
  GSid_array added_slide_join_group;
  GSid_t my_id;
  std::vector<ccst_node> all_nodes;  // at most max_entries records
  ccst_node myself;
  config_array my_config;
};
