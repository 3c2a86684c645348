/*
 * Gives an adapter-membership group its link to the heartbeat client. The maker registered at
 * start-up builds a GroupFeed for one group and one network kind; its PMAdaptMbr is handed the
 * feed as the object to call back, and the overrides pass those calls straight on to the group.
 * The feed keeps no membership state of its own.
 */
#include "peergrpd/main/adapter_feeds.h"

#include <memory>
#include <string>

#include "peergrpd/group/adapter_feed.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/heartbeat/pm_adapt_mbr.h"
#include "peergrpd/heartbeat/pm_adapter_group.h"
#include "peergrpd/heartbeat/pm_ip_addr.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Hands the heartbeat client's events of one network kind to a group.
class GroupFeed : public SAdapterFeed, public PMAdapterGroup {
 public:
  GroupFeed(SGroupAdaptMbr* group, int netNum, const std::string& name) : group_(group), netNum_(netNum) {
    PMAdapterGroupRow row{SGroupAdaptMbr::amGroupTypes[netNum], SGroupAdaptMbr::amAdaptTypes[netNum],
                          SGroupAdaptMbr::amAdapterSpecific[netNum]};
    // Made in the body, after group_ and netNum_ are set, so an override called from here on finds
    // both. netNum has indexed three tables unchecked by now, so it must be a valid network kind.
    own_ = std::make_unique<PMAdaptMbr>(this, static_cast<short>(netNum), name.c_str(), row);
  }

  void MetaGroupInsertDone(unsigned short node, unsigned short instance, PMIPAddr* address) override {
    group_->MetaGroupInsertDone(node, instance, address);
  }
  void MetaGroupInsertDone(unsigned short node, unsigned short instance) override {
    group_->MetaGroupInsertDone(node, instance);
  }
  void MetaGroupInsertDone() override { group_->MetaGroupInsertDone(); }
  void AdaptersFailed(int count, unsigned short* nodes, unsigned short* instances, int* reasons,
                      PMIPAddr** addresses) override {
    group_->AdaptersFailed(count, nodes, instances, reasons, addresses);
  }
  void EstablishDelayedInsertCB(int valid) override { group_->EstablishDelayedInsertCB(valid ? gkTRUE : gkFALSE); }
  bool GroupWantsSpecialData(int networkNum, ESpecialDataTypes kind) override {
    // A static function answers, so group_ plays no part; the cast carries only the number across,
    // so both enums must keep equal values.
    return SGroupAdaptMbr::GroupWantsSpecialData(networkNum, static_cast<SGroupAdaptMbr::ESpecialDataTypes>(kind)) != 0;
  }
  void WriteName(TraceStream& ts) override { group_->WriteName(ts); }
  TraceStream& WriteData(TraceStream& ts) override {
    return ts << "adapter feed of network kind " << netNum_;
  }

 private:
  // Not owned: the group must outlive the feed.
  SGroupAdaptMbr* group_;
  int netNum_;
  std::unique_ptr<PMAdaptMbr> own_;
};

SAdapterFeed* makeFeed(SGroupAdaptMbr* group, int netNum, const SGroupName& name) {
  return new GroupFeed(group, netNum, name.GetStrValue().getText());
}

}  // namespace

void RegisterAdapterFeeds() { SetAdapterFeedMaker(makeFeed); }
