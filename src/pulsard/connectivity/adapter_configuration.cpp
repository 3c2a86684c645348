#include "pulsard/connectivity/adapter_configuration.h"

#include <memory>

#include "pulsard/connectivity/adapter_configuration_codec.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/node_bitmap.h"

void AdapterConfigurationRelay::build_adapter_configuration_msg(adapter_configuration_hdr& msg,
                                                                const config_array& config, const GSgid_t& gid,
                                                                std::uint32_t serial_number, version msgvers) {
  msg.old_form = !adapter_configuration_new_form(msgvers);
  if (msg.old_form) {
    config_array_to_config_array_16(config, msg.config16);
  } else {
    copy_config_array(config, msg.config);
    msg.config.max_networks = kNetworksPerNode;
  }
  msg.gid = gid;
  msg.serial_number = serial_number;
}

void AdapterConfigurationRelay::send_offset_configuration(int offset, version msgvers) {
  const server_state& s = ctx_.st(offset);
  auto msg = std::make_unique<adapter_configuration_hdr>();
  build_adapter_configuration_msg(*msg, s.my_config, s.my_gid, s.adapter_configuration_serial_number, msgvers);
  const int saved = ctx_.cur();
  ctx_.e().set_current_offset(offset);
  send_adapter_configuration_msg(*msg, msgvers);
  ctx_.e().set_current_offset(saved);
}

bool AdapterConfigurationRelay::have_we_seen_this_adapter_configuration_msg(const GSgid_t& gid,
                                                                            std::uint32_t serial_number) {
  for (int k = 1; k < MAX_ACM_ID_CACHE; ++k) {
    const int i = (acm_id_next_entry_ - k + MAX_ACM_ID_CACHE) % MAX_ACM_ID_CACHE;
    acm_id_cache_entry& e = acm_id_array_[i];
    if (e.num_times_seen == 0 || e.gid != gid || e.serial_number != serial_number) continue;
    acm_id_array_[acm_id_next_entry_] = {gid, serial_number, e.num_times_seen + 1};
    ctx_.log.info(ctx_.cur(), 0, "ADAPTER_CONFIGURATION message %s seq no %d seen %d times\n", gsid_text(gid).c_str(),
                  static_cast<int>(serial_number), e.num_times_seen + 1);
    e.gid.w[0] = 0;
    e.num_times_seen = 0;
    acm_id_next_entry_ = (acm_id_next_entry_ + 1) % MAX_ACM_ID_CACHE;
    return true;
  }
  acm_id_array_[acm_id_next_entry_] = {gid, serial_number, 1};
  acm_id_next_entry_ = (acm_id_next_entry_ + 1) % MAX_ACM_ID_CACHE;
  return false;
}

void AdapterConfigurationRelay::send_adapter_configuration_msg(const adapter_configuration_hdr& msg, version msgvers) {
  have_we_seen_this_adapter_configuration_msg(msg.gid, msg.serial_number);
  const int cur = ctx_.cur();
  server_state& s = ctx_.st(cur);
  const int me = s.myself.number;
  std::vector<bool> duplicate(kNodeCount, false), already(kNodeCount, false);
  if (me >= 0 && me < kNodeCount) already[static_cast<std::size_t>(me)] = true;
  for (int i = 0; i <= s.my_group.last_id; ++i) {
    const int n = ctx_.get_node_number(s.my_group.id[i], cur);
    if (n < 0 || n >= kNodeCount) {
      ctx_.log.error(cur, "send_adapter_configuration_msg", 67, "2523-066 Node number of %s in my group not found.\n",
                     gsid_text(s.my_group.id[i]).c_str());
      continue;
    }
    duplicate[static_cast<std::size_t>(n)] = true;
  }
  const std::vector<std::uint8_t> body = encode_adapter_configuration(msg);
  if (body.empty()) return;
  for (unsigned uj = 0; uj < ctx_.e().offsets(); ++uj) {
    const int j = static_cast<int>(uj);
    if (j == cur || !ctx_.e().adapter_is_enabled(j)) continue;
    const server_state& t = ctx_.st(j);
    auto forward_group = std::make_unique<GSid_array>();
    clear_GSid_array(*forward_group);
    std::vector<int> recipients;
    for (int i = 0; i <= t.my_group.last_id; ++i) {
      const GSid_t& m = t.my_group.id[i];
      const int n = ctx_.get_node_number(m, j);
      if (n < 0 || n >= kNodeCount) {
        ctx_.log.error(cur, "send_adapter_configuration_msg", 68, "2523-067 Adapter(%s) at offset %ld not found.\n",
                       gsid_text(m).c_str(), static_cast<long>(j));
        continue;
      }
      if (duplicate[static_cast<std::size_t>(n)] && n < me) {
        // That node sees both groups and forwards on this network.
        clear_GSid_array(*forward_group);
        recipients.clear();
        break;
      }
      if (!duplicate[static_cast<std::size_t>(n)] && !already[static_cast<std::size_t>(n)]) {
        ctx_.log.info(cur, 0,
                      "Adding node %d adapter %d address 0x%x to forward list to receive ADAPTER_CONFIGURATION message.\n",
                      n, j, m.w[0]);
        add_id_to_GSid_array(*forward_group, m);
        recipients.push_back(n);
      }
    }
    if (GSid_array_is_empty(*forward_group) || OLDER_VERSION(t.CurrentVersion, kVersion_1_2)) continue;
    s.forwardVersion = msgvers;
    for (int n : recipients) already[static_cast<std::size_t>(n)] = true;
    ctx_.e().GSbroadcast(t.my_id, t.my_gid, *forward_group, ADAPTER_CONFIGURATION, body.data(),
                         static_cast<int>(body.size()), ctx_.e().last_packet_status());
  }
}

bool AdapterConfigurationRelay::for_relay(const std::uint8_t* body, std::size_t len, version msgvers, ByteOrder order,
                                          std::vector<std::uint8_t>& out) {
  auto msg = std::make_unique<adapter_configuration_hdr>();
  if (!decode_adapter_configuration(body, len, order, msgvers, *msg)) {
    ++refused_;
    return false;
  }
  out = encode_adapter_configuration(*msg);
  return !out.empty();
}

bool AdapterConfigurationRelay::apply(const adapter_configuration_hdr& msg, const config_array& config, bool& changed) {
  int d = -1;
  const int cur = ctx_.cur();
  for (int i = 0; i <= config.last_node && i < kMaxConfigEntries; ++i) {
    const config_entry& e = config.node[i];
    if (d < 0) {
      for (unsigned uo = 0; uo < ctx_.e().offsets() && d < 0; ++uo) {
        const server_state& t = ctx_.st(static_cast<int>(uo));
        if (t.in_use && t.adapterByAddr != nullptr && Hash_search(e.defined, t.adapterByAddr) != nullptr)
          d = static_cast<int>(uo);
      }
      if (d < 0) {
        ctx_.log.error(cur, "handle_adapter_configuration_msg", 226,
                       "2523-225 Cannot find network offset in ADAPTER_CONFIGURATION message. GID %s, address 0x%x.\n",
                       gsid_text(msg.gid).c_str(), e.defined);
        return false;
      }
    }
    server_state& t = ctx_.st(d);
    if (t.committing_client) break;
    auto* node = static_cast<ccst_node*>(Hash_search(e.defined, t.adapterByAddr));
    if (node == nullptr) {
      ctx_.log.trace(d, "handle_adapter_configuration_msg", "Adapter 0x%x is not on offset %d: entry skipped.\n",
                     e.defined, d);
      continue;
    }
    if (adapter_is_in_GSid_array(t.my_group, GSid_t{{node->address, 0}})) continue;
    if ((t.committing_leader || deadline_running(t.Tjoin_batch)) &&
        adapter_is_in_GSid_array(t.my_new_group, GSid_t{{node->address, 0}}))
      continue;
    if (e.address == node->address) continue;
    ctx_.log.info(d, 0, "Address 0x%x (defined 0x%x) being changed to 0x%x in response to ADAPTER_CONFIGURATION message.\n",
                  node->address, node->defined, e.address);
    changed = true;
    if (e.address != e.defined) {
      bool moved = false;
      const int saved = ctx_.cur();
      ctx_.e().set_current_offset(d);
      const bool refused = ctx_.e().move_address_back_to_boot(e.address, moved);
      ctx_.e().set_current_offset(saved);
      if (refused) continue;
      // The address must not stay with another adapter's record.
      const auto* holder = static_cast<const ccst_node*>(Hash_search(e.address, t.adapterByAddr));
      if (holder != nullptr && holder != node && holder->address == e.address) {
        ctx_.log.trace(d, "handle_adapter_configuration_msg",
                       "Address 0x%x is held by another adapter (defined 0x%x): entry skipped.\n", e.address,
                       holder->defined);
        continue;
      }
    }
    const std::uint32_t old_address = node->address;
    if (old_address != node->defined) Hash_delete(old_address, t.adapterByAddr);
    AdapterTable* table = ctx_.e().adapter_table();
    const std::uint32_t idx = table != nullptr ? table->index_by_address(old_address) : kNoAdapterIndex;
    ctx_.log.info(d, 0, "IPAT address change: %s (%s) -> %s.\n", address_text(old_address).c_str(),
                  address_text(node->defined).c_str(), address_text(e.address).c_str());
    node->address = e.address;
    // A peer's join or commit can move a record onto another network's address, which
    // takes that address out of the one client table: traced and left, never a stop.
    if (idx != kNoAdapterIndex)
      table->modify_address(idx, e.address);
    else if (table != nullptr)
      ctx_.log.trace(d, "handle_adapter_configuration_msg", "Address 0x%x not in the client adapter table.\n",
                     old_address);
    if (e.address != node->defined) Hash_insert(e.address, t.adapterByAddr, node);
    if (config_entry* mine = config_array_search(t.my_config, node->defined)) mine->address = e.address;
  }
  return true;
}

void AdapterConfigurationRelay::handle_adapter_configuration_msg(int offset, const std::uint8_t* body, std::size_t len,
                                                                 version msgvers, ByteOrder order) {
  auto msg = std::make_unique<adapter_configuration_hdr>();
  if (!decode_adapter_configuration(body, len, order, msgvers, *msg)) {
    ++refused_;
    ctx_.log.trace(offset, "handle_adapter_configuration_msg", "ADAPTER_CONFIGURATION of %zu bytes dropped: malformed.\n",
                   len);
    return;
  }
  if (have_we_seen_this_adapter_configuration_msg(msg->gid, msg->serial_number)) return;
  ctx_.log.info(offset, 0, "Handling an ADAPTER_CONFIGURATION message %s seq no %d.\n", gsid_text(msg->gid).c_str(),
                static_cast<int>(msg->serial_number));
  auto config = std::make_unique<config_array>();
  if (msg->old_form) {
    config_array_16_to_config_array(msg->config16, *config);
    config->max_networks = kNetworksPerNode;
  } else {
    if (!config_array_max_networks_convert(msg->config)) {
      ++refused_;
      ctx_.log.trace(offset, "handle_adapter_configuration_msg", "ADAPTER_CONFIGURATION dropped: max_networks %d.\n",
                     msg->config.max_networks);
      return;
    }
    copy_config_array(msg->config, *config);
  }
  bool member = false;
  for (unsigned o = 0; o < ctx_.e().offsets(); ++o)
    if (ctx_.e().adapter_is_enabled(static_cast<int>(o)) && ctx_.st(static_cast<int>(o)).my_gid == msg->gid) member = true;
  bool changed = false;
  if (!member && !apply(*msg, *config, changed)) return;

  const version v = ctx_.e().getSmallestMsgVersion();
  if (adapter_configuration_new_form(v)) {
    if (msg->old_form) {
      msg->old_form = false;
      copy_config_array(*config, msg->config);
    }
    msg->config.max_networks = kNetworksPerNode;
  } else if (!msg->old_form) {
    config_array_to_config_array_16(*config, msg->config16);
    msg->old_form = true;
  }
  send_adapter_configuration_msg(*msg, v);
  if (changed) ctx_.hooks->update_monitoring();
}
