// The cached fields of protocol notifications: a notification may ask the
// client to take fields from its copy of the same protocol's previous
// notification (use_cached_fields). Pure functions.
#pragma once

#include "proto/peer_grp/protocol_notification.h"

// True when cached is the previous notification of the protocol that n
// reports: an n-phase notification with the same protocol kind and sequence
// number (n without a token is taken to continue it).
bool continues_protocol(const ProtocolNotification& n, const ProtocolNotification& cached);

// Fills every field that n lacks and names in its use-cached word from
// cached. Fields n carries are never replaced; result lists are never cached.
void fill_cached_fields(ProtocolNotification& n, const ProtocolNotification& cached);
