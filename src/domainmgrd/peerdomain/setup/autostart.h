// The two marker files the node's start-up scripts look for: one while the
// node is defined to a peer domain, one while it is online in one. Enabling
// creates a missing marker exclusively with mode 0644 and its fixed text (an
// existing file is left as it is); disabling removes it, ignoring errors.
// Enabling raises norq_rmf::RMOperError "open" or "write". Any thread.
#pragma once

#include <string>

namespace dmg {

std::string autostart_marker();         // <cfg>/DomainMgr.autostart
std::string online_autostart_marker();  // <cfg>/DomainMgr-online.autostart
void enableAutoStart();
void disableAutoStart();
void enableOnlineAutoStart();
void disableOnlineAutoStart();

}  // namespace dmg
