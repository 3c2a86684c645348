// From a notification record to the event the caller takes: its kind, its name and
// its group.
//
// Node notifications become node groups (the nodes whose words are not zero);
// adapter notifications adapter groups (each member's address named by the adapter
// number the configuration gives it, its instance word without bit 27 as the
// incarnation, bit 27 in a death as the died-because-removed flag); a configuration
// update keeps its name "Hb_Config_Group" and the event Hb_Config_Update; a
// first-failure id becomes the group "Hb_FFDC_Group"; a different-instance notice a
// different-instance group under its subscription's name. Pure functions over their
// arguments.
#pragma once

#include "platform/hb_client/config_cache.h"
#include "platform/hb_client/hb_client.h"
#include "platform/hb_client/session.h"

inline constexpr const char* kFfdcGroupName = "Hb_FFDC_Group";

// False when the body does not hold what the kind needs (the event is then dropped).
bool translate_notification(const ReceivedRecord& r, const ConfigCache& cache, int& event, char name[32],
                            Hb_Group& group);
