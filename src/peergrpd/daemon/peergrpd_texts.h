// The daemon's own texts: messages 1 to 71 of set 2 of "peer_grp.cat", with
// the built-in text of each (entry 0 is reserved).
#pragma once

#include "platform/catalog/message_table.h"

constexpr int kPeergrpdFirstMessage = 1;
constexpr int kPeergrpdLastMessage = 71;

extern const kz_msg_table_t kPeergrpdMessages;
