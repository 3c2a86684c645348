// Subscribing and unsubscribing, and the interests a subscription leaves.
#include <bit>
#include <cstring>

#include "proto/hb_client/client_names.h"
#include "pulsard/clients/client_log.h"
#include "pulsard/clients/client_monitor.h"
#include "pulsard/clients/log_text.h"

ClientMonitor::Subscription* ClientMonitor::find_subscription(Client& c, const std::string& name) {
  for (Subscription& s : c.subscriptions)
    if (s.name == name) return &s;
  return nullptr;
}

ClientMonitor::Subscription& ClientMonitor::create_subscription(Client& c, const std::string& name) {
  c.subscriptions.push_front(Subscription{});
  Subscription& s = c.subscriptions.front();
  s.id = next_subscription_id_++;
  s.name = name;
  s.client = c.id;
  subscriptions_[s.id] = &s;
  return s;
}

void ClientMonitor::delete_subscription(Client& c, std::list<Subscription>::iterator it) {
  interests_.remove_subscription(it->id);
  c.interests -= it->interests;
  subscriptions_.erase(it->id);
  c.subscriptions.erase(it);
}

void ClientMonitor::add_interest(Client& c, Subscription& s, InterestList& list, int events) {
  list.add(s.id, events);
  ++s.interests;
  ++c.interests;
  client_log(ClientLogType::kTrace, 0, "New Interest entry created at 0x%llx.", static_cast<unsigned long long>(s.id));
}

std::size_t ClientMonitor::interests_needed(const Hb_Subscription_Group& g) const {
  auto bits = [&](std::size_t bytes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes; ++i) n += static_cast<std::size_t>(std::popcount(g.Hb_member_list[i]));
    return n;
  };
  switch (g.Hb_subscription_type) {
    case Hb_Node_Subscription: return bits(kNodeListBytes);
    case Hb_Adapter_Subscription: return bits(kAdapterListBytes);
    default: return 1;
  }
}

void ClientMonitor::handle_subscribe(Client& c, const Hb_Subscription_Group& g) {
  std::string name(g.Hb_name);
  const int events = g.Hb_events;

  if (!find_subscription(c, kConfigSubscriptionName)) {
    // Every subscribing client gets the configuration first, and its updates later.
    Subscription& cs = create_subscription(c, kConfigSubscriptionName);
    add_interest(c, cs, interests_.config_update, Hb_Config_Update);
    PendingNotification n = make_notification(cs, HB_CONFIGURATION_UPDATE);
    n.body = PendingNotification::Body::kBytes;
    n.bytes = populate_config();
    client_log(ClientLogType::kInfo, 0, "Sending Notification packet for [%s] subscription.", kConfigSubscriptionName);
    send_now(c, n);
  }
  if (Subscription* old = find_subscription(c, name)) {
    client_log(ClientLogType::kError, 76, "2523-075 Old subscription entry %ld still exists.", static_cast<long>(old->id));
    return;
  }
  std::size_t needed = interests_needed(g);
  // Each subscription and interest is memory the daemon keeps for the client and
  // walks at every event: a client other than root could otherwise grow them without
  // bound and slow every notification. Root's clients get what they ask for.
  if (!c.peer.is_root() && (c.subscriptions.size() >= limits_.max_subscriptions_per_client ||
                            c.interests + needed > limits_.max_interests_per_client)) {
    client_log(ClientLogType::kError, 0,
               "Subscription [%s] of client %s with PID = %ld refused: %ld subscriptions and %ld interests held, the "
               "most allowed are %ld and %ld.",
               printable(name.c_str()).c_str(), c.comm.c_str(), static_cast<long>(c.peer.pid),
               static_cast<long>(c.subscriptions.size()), static_cast<long>(c.interests),
               static_cast<long>(limits_.max_subscriptions_per_client),
               static_cast<long>(limits_.max_interests_per_client));
    refuse(c, HB_SUBSCRIBE, HB_REFUSED_LIMIT);
    return;
  }

  Subscription& s = create_subscription(c, name);
  client_log(ClientLogType::kInfo, 0, "Subscription name [%s], type [%s] for event [%s].", printable(name.c_str()).c_str(),
             client_subscription_type_name(g.Hb_subscription_type).c_str(), client_event_name(events).c_str());

  auto reachable_list = [&] {
    auto list = std::make_unique<Hb_Node_List>();
    if (const Hb_Boolean* reachable = view_.last_reachable_nodes())
      for (int k = 0; k < HB_MAX_NODES; ++k) list->node[k] = reachable[k];
    return list;
  };

  switch (g.Hb_subscription_type) {
    case Hb_Node_Subscription: {
      const Hb_Boolean* reachable = view_.last_reachable_nodes();
      for (int node = 0; node < HB_MAX_NODES; ++node) {
        if (!view_.node_defined(node) || !subscription_has_member(g, node, HB_MAX_NODES)) continue;
        add_interest(c, s, interests_.nodes[node], events);
        if ((events & Hb_New_Group) && reachable && reachable[node] && !s.packet) {
          PendingNotification& n = prepare(s, HB_NODE_NEW_GROUP);
          n.header.group_status = view_.node_membership_status();
          n.body = PendingNotification::Body::kNodes;
          n.nodes = reachable_list();
        }
      }
      send_all_notifications();
      return;
    }
    case Hb_All_Nodes_Subscription: {
      add_interest(c, s, interests_.all_nodes, events);
      if (events & Hb_New_Group) {
        PendingNotification n = make_notification(s, HB_NODE_NEW_GROUP);
        n.header.group_status = view_.node_membership_status();
        n.body = PendingNotification::Body::kNodes;
        n.nodes = reachable_list();
        send_now(c, n);
      }
      return;
    }
    case Hb_Adapter_Subscription: {
      any_individual_adapter_subscription_ = true;
      std::uint32_t count = view_.adapter_count();
      for (std::uint32_t i = 0; i < count; ++i) {
        ClientAdapterEntry e = view_.adapter_entry(i);
        if (!subscription_has_member(g, static_cast<long>(e.adapter_number), HB_MAX_ADAPTERS)) continue;
        add_interest(c, s, interests_.adapter(i), events);
        if (!(events & Hb_New_Group)) continue;
        int offset = static_cast<int>(e.adapter_number % HB_MAX_NETWORKS);
        if (!view_.adapter_enabled(offset)) continue;
        OffsetGroup og = view_.current_group(offset);
        if (!og.members || !adapter_is_in_GSid_array(*og.members, GSid_t{{e.address, 0}})) continue;
        fill_group(prepare(s, HB_ADAPTER_NEW_GROUP), og);
      }
      send_all_notifications();
      return;
    }
    case Hb_All_Adapters_Subscription: {
      add_interest(c, s, interests_.all_adapters, events);
      if (!(events & Hb_New_Group)) return;
      for (int o = 0; o < HB_MAX_NETWORKS; ++o) {
        if (!view_.adapter_enabled(o)) continue;
        PendingNotification n = make_notification(s, HB_ADAPTER_NEW_GROUP);
        fill_group(n, view_.current_group(o));
        send_now(c, n);
      }
      return;
    }
    case Hb_Network_Subscription: {
      int found = -1;
      std::uint32_t representative = 0;
      for (int o = 0; o < HB_MAX_NETWORKS && found < 0; ++o) {
        std::uint32_t address = 0;
        if (!view_.local_adapter_address(o, address) && !view_.first_node_address(o, address)) continue;
        std::uint32_t index = view_.adapter_index_by_address(address);
        if (index == kNoAdapterIndex || index >= view_.adapter_count()) continue;
        ClientAdapterEntry e = view_.adapter_entry(index);
        if (!subscription_has_member(g, static_cast<long>(e.adapter_number), HB_MAX_ADAPTERS)) continue;
        found = o;
        representative = address;
      }
      if (found < 0) {
        client_log(ClientLogType::kTrace, 0, "Network for Subscription[%s] Not Found", printable(name.c_str()).c_str());
        delete_subscription(c, c.subscriptions.begin());  // the one just made
        client_log(ClientLogType::kError, 107, "2523-106 Network for Subscription[%s] Not Found.",
                   printable(name.c_str()).c_str());
        return;
      }
      add_interest(c, s, interests_.entire_net[found], events);
      if (!(events & Hb_New_Group)) return;
      PendingNotification n = make_notification(s, HB_ADAPTER_NEW_GROUP);
      if (view_.adapter_enabled(found)) {
        fill_group(n, view_.current_group(found));
      } else {
        // The network is not up here: a placeholder that names it and is unstable.
        n.header.leader_id = GSid_t{{representative, 0xFFFFFFFF}};
        n.header.group_id = GSid_t{{representative, 0xFFFFFFFF}};
        n.header.group_status = Hb_Group_Unstable;
        n.body = PendingNotification::Body::kMembers;
        n.members = std::make_unique<GSid_array>();
        clear_GSid_array(*n.members);
      }
      client_log(ClientLogType::kInfo, 0, "Sending Notification packet for [%s] subscription.",
                 printable(s.name.c_str()).c_str());
      send_now(c, n);
      return;
    }
    case Hb_Diff_Inst_Num_Subscription:
      add_interest(c, s, interests_.diff_instnum, events);
      return;
    default:
      client_log(ClientLogType::kError, 77, "2523-076 Unknown subscription type.");
      return;
  }
}

void ClientMonitor::handle_unsubscribe(Client& c, const char* name) {
  std::string wanted(name);
  auto it = c.subscriptions.begin();
  while (it != c.subscriptions.end() && it->name != wanted) ++it;
  // An unknown name changes nothing (HB_SUBSCRIBE unsubscribes its new name first).
  if (it == c.subscriptions.end()) return;
  delete_subscription(c, it);
  // The configuration subscription exists for the others; alone it goes too.
  if (c.subscriptions.size() == 1 && c.subscriptions.front().name == kConfigSubscriptionName)
    delete_subscription(c, c.subscriptions.begin());
}
