/*
 * Keeps a table of the adapters in one membership group, keyed by node and instance, from the join
 * and failure calls it receives. PMAdaptMbr is created with a pointer back to this object, and its
 * subscription count decides whether the group is valid. An optional follower is told of the same
 * joins and failures. Addresses arrive as owned pointers: this object frees what it is given and
 * hands the follower copies of its own.
 */
#include "adapter_group_record.h"

#include <arpa/inet.h>

#include <vector>

#include "peergrpd/heartbeat/pm_adapt_mbr.h"
#include "peergrpd/heartbeat/pm_ip_addr.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

PMIPAddr* copyOf(const PMIPAddr* a) { return a ? new PMIPAddr(*a) : nullptr; }

std::string dotted(const PMIPAddr* a) {
  // Only one-word addresses, the size of an IPv4 address, are turned into text; null or longer
  // ones give an empty string. The word goes to inet_ntop unswapped, so it has to be in network
  // byte order.
  if (!a || a->SizeInWords() != 1) return "";
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = a->Word(0);
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

PMAdapterGroupWatch::PMAdapterGroupWatch(const char* name, short networkNum, const PMAdapterGroupRow& row,
                                         int specialData)
    : name_(name), networkNum_(networkNum), specialData_(specialData) {
  // Made in the body, after the name and the other initialisers are set, because it receives this
  // while the object is still being built.
  feeder_ = std::make_unique<PMAdaptMbr>(this, networkNum, name, row);
}

PMAdapterGroupWatch::~PMAdapterGroupWatch() = default;

void PMAdapterGroupWatch::MetaGroupInsertDone(unsigned short node, unsigned short instance, PMIPAddr* address) {
  // Takes ownership at once, so the address is freed on every way out; null is allowed and leaves
  // the member without words.
  std::unique_ptr<PMIPAddr> owned(address);
  initialised_ = true;
  Member m{dotted(address), {}};
  if (address)
    for (int i = 0; i < address->SizeInWords(); ++i) m.words.push_back(address->Word(i));
  // A repeated join of the same node and instance replaces the entry, so the adapter count does
  // not grow.
  members_[{node, instance}] = m;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Adapter membership group " << name_ << ": adapter " << node << "."
                                      << instance << " (" << dotted(address) << ") joined; " << members_.size()
                                      << " adapters" << endl;
  // The follower gets a separate copy, since the original is freed on return.
  if (follower_) follower_->MetaGroupInsertDone(node, instance, copyOf(address));
}

void PMAdapterGroupWatch::MetaGroupInsertDone(unsigned short node, unsigned short instance) {
  MetaGroupInsertDone(node, instance, nullptr);
}

void PMAdapterGroupWatch::MetaGroupInsertDone() {
  initialised_ = true;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Adapter membership group " << name_ << ": no adapters" << endl;
  if (follower_) follower_->MetaGroupInsertDone();
}

void PMAdapterGroupWatch::AdaptersFailed(int count, unsigned short* nodes, unsigned short* instances, int* reasons,
                                         PMIPAddr** addresses) {
  // The follower is told first, because the loop below frees the addresses that the copies are
  // made from. An empty report is not passed on.
  if (follower_ && count > 0) {
    std::vector<PMIPAddr*> copies;
    if (addresses)
      for (int i = 0; i < count; ++i) copies.push_back(copyOf(addresses[i]));
    follower_->AdaptersFailed(count, nodes, instances, reasons, addresses ? copies.data() : nullptr);
  }
  for (int i = 0; i < count; ++i) {
    // Frees each address at the end of its turn; the arrays themselves stay with the caller.
    // Erasing an adapter that is not in the table does nothing.
    std::unique_ptr<PMIPAddr> owned(addresses ? addresses[i] : nullptr);
    members_.erase({nodes[i], instances[i]});
    GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Adapter membership group " << name_ << ": adapter " << nodes[i] << "."
                                        << instances[i] << " (" << dotted(owned.get()) << ") "
                                        << (reasons[i] == kSuppFailureAdapterRemoved ? "removed" : "failed") << "; "
                                        << members_.size() << " adapters" << endl;
  }
}

void PMAdapterGroupWatch::EstablishDelayedInsertCB(int valid) {
  GS_TRACE(TRACE_FYI) << "Adapter membership group " << name_ << (valid ? " watches its networks" : " has no network")
                      << endl;
}

// The answer follows the current subscription count, so it can change during the object's life.
bool PMAdapterGroupWatch::Valid() const { return feeder_ && feeder_->SubscriptionCount() > 0; }

bool PMAdapterGroupWatch::GroupWantsSpecialData(int, ESpecialDataTypes kind) { return (specialData_ & kind) != 0; }

void PMAdapterGroupWatch::WriteName(TraceStream& ts) { ts << name_; }

std::string PMAdapterGroupWatch::StatusLine() const {
  // Tells a group without any subscription apart from a valid one that merely has 0 adapters.
  if (!Valid()) return name_ + ": no network of this kind is configured";
  std::string line = name_ + ": " + std::to_string(members_.size()) + " adapters:";
  // Adds each adapter as node.instance, so node 3 with instance 7 reads "3.7", followed by the
  // address in brackets if it has a text form.
  for (const auto& [key, m] : members_) {
    line += " " + std::to_string(key.first) + "." + std::to_string(key.second);
    if (!m.address.empty()) line += " (" + m.address + ")";
  }
  return line;
}
