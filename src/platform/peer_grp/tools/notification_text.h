// One-line texts of the notifications libpeer_grp delivers, for grpclient.
//
//   <kind> token=<t> protocol=<request> summary=<bits> phase=<this>/<of>
//     proposer=<node>:<instance> changed=<bits> current=[<node>:<inst>,...]
//     changing=[...] leaves=[<reason bits>/<code>,...] state=<value>
//     proposed=<value> source=<value> message=<value>
// Fields a notification does not carry are left out. Values print as
// "text" when every byte is printable, else as 0x<hex>.
#pragma once

#include <string>

#include "platform/peer_grp/peer_grp.h"

std::string provider_text(peer_grp_provider_t p);
std::string value_text(const char* bytes, unsigned len);
std::string protocol_text(const peer_grp_protocol_notification_t& n);
std::string announcement_text(const peer_grp_announcement_notification_t& n);
std::string subscription_text(const peer_grp_subscription_notification_t& n);
std::string delayed_error_text(const peer_grp_delayed_error_notification_t& n);
std::string domain_text(const peer_grp_domain_control_notification_t& n);
