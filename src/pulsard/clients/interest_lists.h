// Who is interested in what: the interest lists of the client subscriptions.
//
// One list per watched object (the configuration, all adapters, each network offset,
// each entry of the client adapter table, all nodes, each node, peers of another
// configuration instance). A list holds at most one interest per subscription, the
// newest first. Subscriptions are named by their SubscriptionId. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "proto/hb_client/client_kinds.h"

using SubscriptionId = std::uint64_t;

struct Interest {
  SubscriptionId subscription;
  int events;
};

class InterestList {
 public:
  // Adds an interest as the newest; an interest of the same subscription is replaced
  // (and becomes the newest).
  void add(SubscriptionId s, int events);
  // Removes the subscription's interest; whether there was one.
  bool remove(SubscriptionId s);
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  void clear() { items_.clear(); }
  // Calls f(const Interest&) newest first. f must not change this list.
  template <typename F>
  void for_each(F&& f) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) f(*it);
  }

 private:
  std::vector<Interest> items_;  // oldest first
};

class InterestLists {
 public:
  InterestLists();

  InterestList config_update;
  InterestList all_adapters;
  InterestList all_nodes;
  InterestList diff_instnum;
  std::array<InterestList, HB_MAX_NETWORKS> entire_net;
  std::vector<InterestList> nodes;  // HB_MAX_NODES

  // The list of an adapter-table entry; created empty when asked for by adapter().
  InterestList& adapter(std::uint32_t index) { return adapters_[index]; }
  // The list of an entry, or null when it has none.
  const InterestList* find_adapter(std::uint32_t index) const;

  // Removes every interest of the subscription from every list; how many.
  std::size_t remove_subscription(SubscriptionId s);

  // Adapter-table entries changed places: the interests follow (swap), move to
  // another index (the old one is left empty) or are given up.
  void swap_adapters(std::uint32_t a, std::uint32_t b);
  void move_adapter(std::uint32_t from, std::uint32_t to);
  InterestList take_adapter(std::uint32_t index);
  void put_adapter(std::uint32_t index, InterestList list);
  // A network offset's interests, taken out (left empty) or put in place.
  InterestList take_network(int offset);
  void put_network(int offset, InterestList list);

  void clear();

 private:
  std::unordered_map<std::uint32_t, InterestList> adapters_;
};
