/*
 * Adds, drops and relocates interests as subscriptions come and go and adapter-table entries
 * change places. The fixed lists exist from construction on, while an adapter's list is a map
 * entry that is erased once a removal or a put leaves it empty. A list handed out by a take call
 * is no longer held here, so the caller must put it back or the interests are lost.
 */
#include "pulsard/clients/interest_lists.h"

#include <algorithm>
#include <utility>

void InterestList::add(SubscriptionId s, int events) {
  // Event masks are not merged: add(7, 1) followed by add(7, 2) leaves the single interest {7, 2}.
  remove(s);
  items_.push_back({s, events});
}

bool InterestList::remove(SubscriptionId s) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Interest& i) { return i.subscription == s; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

InterestLists::InterestLists() : nodes(HB_MAX_NODES) {}

const InterestList* InterestLists::find_adapter(std::uint32_t index) const {
  auto it = adapters_.find(index);
  return it == adapters_.end() ? nullptr : &it->second;
}

std::size_t InterestLists::remove_subscription(SubscriptionId s) {
  std::size_t n = 0;
  n += config_update.remove(s);
  n += all_adapters.remove(s);
  n += all_nodes.remove(s);
  n += diff_instnum.remove(s);
  for (InterestList& l : entire_net) n += l.remove(s);
  for (InterestList& l : nodes) n += l.remove(s);
  for (auto it = adapters_.begin(); it != adapters_.end();) {
    n += it->second.remove(s);
    // erase() returns the next valid iterator; incrementing an erased one would be undefined.
    it = it->second.empty() ? adapters_.erase(it) : std::next(it);
  }
  return n;
}

void InterestLists::swap_adapters(std::uint32_t a, std::uint32_t b) {
  if (a == b) return;
  // Both lists come out before either goes in, so neither overwrites the other.
  InterestList la = take_adapter(a), lb = take_adapter(b);
  put_adapter(a, std::move(lb));
  put_adapter(b, std::move(la));
}

void InterestLists::move_adapter(std::uint32_t from, std::uint32_t to) {
  if (from == to) return;
  // Interests already held at the target index are replaced, not merged.
  put_adapter(to, take_adapter(from));
}

InterestList InterestLists::take_adapter(std::uint32_t index) {
  auto it = adapters_.find(index);
  if (it == adapters_.end()) return {};
  InterestList l = std::move(it->second);
  adapters_.erase(it);
  return l;
}

void InterestLists::put_adapter(std::uint32_t index, InterestList list) {
  if (list.empty())
    adapters_.erase(index);
  else
    adapters_[index] = std::move(list);
}

InterestList InterestLists::take_network(int offset) {
  if (offset < 0 || offset >= HB_MAX_NETWORKS) return {};
  InterestList l = std::move(entire_net[offset]);
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  entire_net[offset].clear();
  return l;
}

void InterestLists::put_network(int offset, InterestList list) {
  if (offset < 0 || offset >= HB_MAX_NETWORKS) return;
  entire_net[offset] = std::move(list);
}

void InterestLists::clear() {
  config_update.clear();
  all_adapters.clear();
  all_nodes.clear();
  diff_instnum.clear();
  for (InterestList& l : entire_net) l.clear();
  for (InterestList& l : nodes) l.clear();
  adapters_.clear();
}
