// Building notifications for the subscriptions an event concerns, and sending them.
#include <cstring>

#include "proto/hb_client/client_names.h"
#include "proto/hb_client/client_packet_codec.h"
#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/diff_instance_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/node_list_record_codec.h"
#include "pulsard/clients/client_log.h"
#include "pulsard/clients/client_monitor.h"
#include "pulsard/clients/log_text.h"
#include "pulsard/protocol/group_ring.h"
#include "hb_common/util/hb_time.h"

// Works on a copy of the header, so the notification itself stays unchanged and can be encoded
// again. The value field is overwritten with the body length, whatever the caller put there; a
// kNone notification therefore goes out with value 0. For kMembers and kNodes the matching pointer
// must be set, as it is dereferenced without a check.
std::vector<std::uint8_t> encode_notification(const PendingNotification& n) {
  client_packet_header h = n.header;
  std::vector<std::uint8_t> body;
  switch (n.body) {
    case PendingNotification::Body::kNone:
      break;
    case PendingNotification::Body::kMembers:
      body.resize(kMemberListRecordSize);
      encode_member_list(*n.members, kHostOrder, body.data());
      break;
    case PendingNotification::Body::kNodes:
      body.resize(kNodeListRecordSize);
      encode_node_list(*n.nodes, kHostOrder, body.data());
      break;
    case PendingNotification::Body::kBytes:
      body = n.bytes;
      break;
  }
  h.value = static_cast<std::int32_t>(body.size());
  return encode_client_packet(h, body.data(), body.size(), kHostOrder);
}

PendingNotification ClientMonitor::make_notification(const Subscription& s, int kind) const {
  PendingNotification n;
  n.header.kind = kind;
  // At most kSubscriptionNameSize - 1 bytes are copied, so a longer name is cut and the last byte
  // of the field is left for the terminator.
  std::size_t len = std::min(s.name.size(), kSubscriptionNameSize - 1);
  std::memcpy(n.header.subscription_name, s.name.data(), len);
  return n;
}

// Stores the new packet in the subscription, where it waits for send_all_notifications(). A packet
// already waiting there is destroyed, so a subscription has at most one pending and references to
// the earlier one become invalid.
PendingNotification& ClientMonitor::prepare(Subscription& s, int kind) {
  s.packet = std::make_unique<PendingNotification>(make_notification(s, kind));
  return *s.packet;
}

void ClientMonitor::fill_group(PendingNotification& n, const OffsetGroup& g) const {
  n.header.leader_id = g.leader;
  n.header.group_id = g.group_id;
  n.header.group_status = g.status;
  n.body = PendingNotification::Body::kMembers;
  n.members = std::make_unique<GSid_array>();
  if (g.members)
    copy_GSid_array(*g.members, *n.members);
  else
    clear_GSid_array(*n.members);
}

// Bypasses the pending packet of the subscription, and also the sequence number and
// acknowledgement timer that send_all_notifications() may add.
void ClientMonitor::send_now(Client& c, const PendingNotification& n) { send_record(c, encode_notification(n)); }

// Second half of each send_..._messages() call: those build packets into the subscriptions, this
// sends whatever is pending and releases it. It looks at the subscriptions of all clients, not
// just those the current event touched.
void ClientMonitor::send_all_notifications() {
  for (Client& c : clients_) {
    for (Subscription& s : c.subscriptions) {
      if (!s.packet) continue;
      client_log(ClientLogType::kInfo, 0, "Sending Notification packet for [%s] subscription.",
                 printable(s.name.c_str()).c_str());
      PendingNotification& n = *s.packet;
      // 0 stands for a notification that starts no acknowledgement timer; the counter below skips
      // 0 for that reason.
      n.header.notification_sequence_no = 0;
      bool acknowledged = n.header.kind == HB_NODE_DEATH || n.header.kind == HB_NODE_JOIN;
      if (acknowledged && c.important_client && view_.dead_man_switch_armed() && view_.realm_is_cluster()) {
        // A critical client must answer this one in time, or the node is halted.
        if (c.client_hb_timer_id) timer_.unschedule(c.client_hb_timer_id);
        // The previous timer was dropped just above, so a client has at most one running and its
        // time limit counts from the latest notification.
        timeval now;
        GET_MONOTONIC_TIME(now);
        c.client_hb_timer_id = timer_.delta_schedule(client_heartbeat_timer_fct, &c.timer_arg, now,
                                                     view_.critical_ack_limit());
        if (global_notification_sequence_no_ == 0) global_notification_sequence_no_ = 1;
        n.header.notification_sequence_no = global_notification_sequence_no_++;
        // Whenever the increment lands on 0 the counter moves on to 1, so no timed notification
        // carries the number that means untimed.
        if (global_notification_sequence_no_ == 0) global_notification_sequence_no_ = 1;
        // Just the latest number is remembered. If two subscriptions of one client are sent as 5
        // and 6, handle_client_heartbeat() accepts 6 and ignores 5.
        c.notification_seq_no = n.header.notification_sequence_no;
      }
      send_record(c, encode_notification(n));
      // An empty pointer means nothing is pending. If the packet stayed, the next call would send
      // it again, and the per-adapter and per-node loops would add the next event's entries to it.
      s.packet.reset();
    }
  }
}

// Takes a snapshot of the node number, adapter table and networks from view_ and returns it
// encoded. It serves both the configuration reply and the update notification, so a change here
// affects both.
std::vector<std::uint8_t> ClientMonitor::populate_config() const {
  auto config = std::make_unique<Hb_Configuration>();
  int node = view_.local_node_number();
  if (node < 0 || node >= HB_MAX_NODES) {
    // An undefined node number does not stop the record from being built; the receiver gets
    // kUnknownNodeNumber in its place.
    config->local_node_number = kUnknownNodeNumber;
    client_log(ClientLogType::kError, 74, "2523-073 My node number is not defined.");
  } else {
    config->local_node_number = static_cast<std::uint16_t>(node);
  }
  std::uint32_t count = view_.adapter_count();
  if (count > static_cast<std::uint32_t>(HB_MAX_ADAPTERS)) {
    client_log(ClientLogType::kError, 0, "Client adapter table holds %lu entries; only %d are sent.",
               static_cast<unsigned long>(count), HB_MAX_ADAPTERS);
    // Entries past the limit are dropped from the end of the table, so the indexes of those sent
    // still match the table.
    count = HB_MAX_ADAPTERS;
  }
  config->adapters.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ClientAdapterEntry e = view_.adapter_entry(i);
    Hb_Adapter a;
    a.Hb_ip_address = e.address;
    // An entry without an address gets HB_MAX_NETWORKS, one past the last valid offset, so it
    // cannot be taken for a member of a real network.
    a.Hb_network = static_cast<std::int16_t>(e.address == 0 ? HB_MAX_NETWORKS : view_.address_to_network_offset(e.address));
    std::memcpy(a.Hb_adapter_type, e.type, sizeof a.Hb_adapter_type);
    // The copy takes the whole field, so a type that fills it completely would otherwise arrive
    // without a terminator.
    a.Hb_adapter_type[sizeof a.Hb_adapter_type - 1] = '\0';
    a.Hb_adapter_num = e.adapter_number;
    config->adapters.push_back(a);
  }
  for (int o = 0; o < HB_MAX_NETWORKS; ++o) config->networks[o] = view_.network(o);
  return encode_configuration(*config, kHostOrder);
}

// Compares the whole value, not single bits, so a combined mask is no way to send several events
// at once. The senders rely on this: after death and join, their choice of kind treats whatever is
// left as a new group.
bool ClientMonitor::event_is_sendable(int event) const {
  switch (event) {
    case Hb_Death:
    case Hb_Join:
    case Hb_New_Group:
      return true;
    case Hb_No_Event:
      client_log(ClientLogType::kError, 78, "2523-077 Cannot send Hb_No_Event to clients.");
      return false;
    case Hb_All_Events:
      client_log(ClientLogType::kError, 79, "2523-078 Cannot send Hb_All_Events to clients.");
      return false;
    default:
      client_log(ClientLogType::kError, 80, "2523-079 Cannot send Unknown event to clients.");
      return false;
  }
}

// Builds first, sends last. Subscriptions to all adapters or to the network at offset get the
// whole group; those to single adapters are then found through the group's members. An offset out
// of range just skips the network list.
void ClientMonitor::send_adapter_mon_messages(int event, const GSid_array& group, int offset) {
  if (clients_.empty()) {
    client_log(ClientLogType::kInfo, 0, "Currently there are no client subscriptions.");
    return;
  }
  client_log(ClientLogType::kInfo, 0, "Sending adapter [%s] notifications.", client_event_name(event).c_str());
  if (!event_is_sendable(event)) return;

  int kind = event == Hb_Death ? HB_ADAPTER_DEATH : event == Hb_Join ? HB_ADAPTER_JOIN : HB_ADAPTER_NEW_GROUP;
  client_packet_header header;
  header.kind = kind;
  if (event == Hb_New_Group) {
    GSid_t leader_id{};
    leader(group, leader_id);
    header.leader_id = leader_id;
    // The group passed in has no id or status, so they are taken from the first enabled offset
    // whose current group has the same leader. If none matches, the header keeps its initial id
    // and status.
    for (int o = 0; o < HB_MAX_NETWORKS; ++o) {
      if (!view_.adapter_enabled(o)) continue;
      OffsetGroup g = view_.current_group(o);
      if (!(g.leader == leader_id)) continue;
      header.group_id = g.group_id;
      header.group_status = g.status;
      break;
    }
  }
  // With whole_group false the member list starts cleared, for the per-adapter loop to fill one
  // member at a time.
  auto start = [&](Subscription& s, bool whole_group) {
    PendingNotification& n = prepare(s, kind);
    n.header.leader_id = header.leader_id;
    n.header.group_id = header.group_id;
    n.header.group_status = header.group_status;
    n.body = PendingNotification::Body::kMembers;
    n.members = std::make_unique<GSid_array>();
    if (whole_group)
      copy_GSid_array(group, *n.members);
    else
      clear_GSid_array(*n.members);
    return &n;
  };
  // A subscription found in both the all-adapters list and the network list has its packet built
  // twice with the same content; the second replaces the first, so one notification is sent.
  auto whole = [&](const InterestList& list) {
    list.for_each([&](const Interest& i) {
      if (!(i.events & event)) return;
      // Interests hold an id, not a pointer, so one whose subscription is no longer registered is
      // skipped here.
      auto it = subscriptions_.find(i.subscription);
      if (it == subscriptions_.end()) return;
      client_log(ClientLogType::kTrace, 0, "Building Adapter Notification Packet for [%s] subscription.",
                 printable(it->second->name.c_str()).c_str());
      start(*it->second, true);
    });
  };
  whole(interests_.all_adapters);
  if (offset >= 0 && offset < HB_MAX_NETWORKS) whole(interests_.entire_net[offset]);

  // Lets the table lookup for each member be skipped when nobody watches a single adapter.
  if (any_individual_adapter_subscription_) {
    int members = GSid_array_count(group);
    for (int m = 0; m < members; ++m) {
      std::uint32_t index = view_.adapter_index_by_address(group.id[m].w[0]);
      if (index == kNoAdapterIndex) continue;
      const InterestList* list = interests_.find_adapter(index);
      if (!list) continue;
      // The number is used for the trace line alone; an index beyond the table is logged as it
      // stands.
      std::uint32_t number = index < view_.adapter_count() ? view_.adapter_entry(index).adapter_number : index;
      list->for_each([&](const Interest& i) {
        if (!(i.events & event)) return;
        auto it = subscriptions_.find(i.subscription);
        if (it == subscriptions_.end()) return;
        Subscription& s = *it->second;
        client_log(ClientLogType::kTrace, 0, "Adapter %ld has interest 0x%llx.", static_cast<long>(number),
                   static_cast<unsigned long long>(s.id));
        // Reusing a pending packet gathers several members into one notification. When adapters A
        // and B die and one subscription watches both, A starts a packet with a cleared list and
        // is added, then B is added to the same packet.
        PendingNotification* n = s.packet ? s.packet.get() : start(s, false);
        // For a new group the full membership is sent even to a subscription watching one adapter;
        // copying it again for a further member changes nothing.
        if (event == Hb_New_Group)
          copy_GSid_array(group, *n->members);
        else
          add_id_to_GSid_array(*n->members, group.id[m]);
      });
    }
  }
  send_all_notifications();
}

// Same two steps as for adapters, with nodes as an array of HB_MAX_NODES flags: whole list for the
// all-nodes subscriptions, then single nodes, then one send. A null array sends nothing.
void ClientMonitor::send_node_mon_messages(int event, const Hb_Boolean* nodes, const char* ffdc_id) {
  if (clients_.empty()) {
    client_log(ClientLogType::kInfo, 0, "Currently there are no client subscriptions.");
    return;
  }
  client_log(ClientLogType::kInfo, 0, "Sending node [%s] notifications.", client_event_name(event).c_str());
  if (!event_is_sendable(event) || !nodes) return;
  int kind = event == Hb_Death ? HB_NODE_DEATH : event == Hb_Join ? HB_NODE_JOIN : HB_NODE_NEW_GROUP;

  auto start = [&](Subscription& s, bool whole_list) -> PendingNotification& {
    PendingNotification& n = prepare(s, kind);
    n.header.group_status = view_.node_membership_status();
    // strnlen() bounds the copy to the field, so an id of kFfdcIdSize or more bytes fills it
    // without a terminator. A null id leaves the field untouched.
    if (ffdc_id) std::memcpy(n.header.ffdc_id, ffdc_id, strnlen(ffdc_id, kFfdcIdSize));
    n.body = PendingNotification::Body::kNodes;
    n.nodes = std::make_unique<Hb_Node_List>();
    if (whole_list)
      for (int k = 0; k < HB_MAX_NODES; ++k) n.nodes->node[k] = nodes[k];
    return n;
  };
  interests_.all_nodes.for_each([&](const Interest& i) {
    if (!(i.events & event)) return;
    auto it = subscriptions_.find(i.subscription);
    if (it == subscriptions_.end()) return;
    client_log(ClientLogType::kTrace, 0, "Building Adapter Notification Packet for [%s] subscription.",
               printable(it->second->name.c_str()).c_str());
    start(*it->second, true);
  });
  // Only flagged nodes have their interest lists looked at, so a subscription to an unflagged node
  // hears nothing, even of a new group.
  for (int node = 0; node < HB_MAX_NODES; ++node) {
    if (!nodes[node]) continue;
    interests_.nodes[node].for_each([&](const Interest& i) {
      if (!(i.events & event)) return;
      auto it = subscriptions_.find(i.subscription);
      if (it == subscriptions_.end()) return;
      Subscription& s = *it->second;
      client_log(ClientLogType::kTrace, 0, "Node %ld has interest 0x%llx.", static_cast<long>(node),
                 static_cast<unsigned long long>(s.id));
      // One packet collects the nodes of a subscription: with nodes 3 and 5 down and both watched,
      // node 3 starts the packet and node 5 sets a second flag in it.
      PendingNotification& n = s.packet ? *s.packet : start(s, false);
      if (event == Hb_New_Group)
        for (int k = 0; k < HB_MAX_NODES; ++k) n.nodes->node[k] = nodes[k];
      else
        n.nodes->node[node] = Hb_True;
    });
  }
  send_all_notifications();
}

void ClientMonitor::send_config_update_messages() {
  // Encoded once and copied into each packet below. As this comes before the client check, an
  // undefined node number is logged even when no client is connected.
  std::vector<std::uint8_t> config = populate_config();
  if (clients_.empty()) {
    client_log(ClientLogType::kInfo, 0, "Currently there are no client subscriptions.");
    return;
  }
  client_log(ClientLogType::kInfo, 0, "Sending Configuration Update Notification Packet for [%s] subscription.",
             "Hb_Config_Update");
  interests_.config_update.for_each([&](const Interest& i) {
    if (!(i.events & Hb_Config_Update)) return;
    auto it = subscriptions_.find(i.subscription);
    if (it == subscriptions_.end()) return;
    client_log(ClientLogType::kTrace, 0, "Building Configuration Notification Packet for [%s] subscription.",
               printable(it->second->name.c_str()).c_str());
    PendingNotification& n = prepare(*it->second, HB_CONFIGURATION_UPDATE);
    n.body = PendingNotification::Body::kBytes;
    n.bytes = config;
  });
  send_all_notifications();
}

// Uses the configuration list but does not test the event mask, so each registered subscription on
// it is told. The id travels in the header, and no body is filled in here.
void ClientMonitor::send_FFDC_id_messages(const char* ffdc_id) {
  interests_.config_update.for_each([&](const Interest& i) {
    auto it = subscriptions_.find(i.subscription);
    if (it == subscriptions_.end()) return;
    PendingNotification& n = prepare(*it->second, HB_FFDC_ID);
    if (ffdc_id) std::memcpy(n.header.ffdc_id, ffdc_id, strnlen(ffdc_id, kFfdcIdSize));
  });
  send_all_notifications();
}

void ClientMonitor::send_diff_instnum_mon_messages(int event, const Hb_Diff_Instance_Info& info) {
  if (clients_.empty()) {
    client_log(ClientLogType::kInfo, 0, "Currently there are no client subscriptions.");
    return;
  }
  client_log(ClientLogType::kInfo, 0, "Sending message instance [%s] notifications.", client_event_name(event).c_str());
  // This event has its own check because event_is_sendable() does not list it.
  if (event != Hb_Diff_Inst_Num_Event) return;
  // The encoder writes through a raw pointer, so the buffer must have its full size beforehand.
  // Each matching subscription then gets a copy of these bytes.
  std::vector<std::uint8_t> body(kDiffInstanceRecordSize);
  encode_diff_instance(info, kHostOrder, body.data());
  interests_.diff_instnum.for_each([&](const Interest& i) {
    if (!(i.events & Hb_Diff_Inst_Num_Event)) return;
    auto it = subscriptions_.find(i.subscription);
    if (it == subscriptions_.end()) return;
    client_log(ClientLogType::kTrace, 0, "Building Adapter Notification Packet for [%s] subscription.",
               printable(it->second->name.c_str()).c_str());
    PendingNotification& n = prepare(*it->second, HB_DIFF_INSTANCE_NUM);
    n.body = PendingNotification::Body::kBytes;
    n.bytes = body;
  });
  send_all_notifications();
}
