// Feeds the group layer's adapter-membership groups from the heartbeat
// client: a group whose adapters the daemon already watches follows that
// watch (one subscription per network for both); any other group gets
// subscriptions of its own. Dispatch thread, once at start-up.
#pragma once

void RegisterAdapterFeeds();
