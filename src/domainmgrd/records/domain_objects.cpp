#include "domainmgrd/records/domain_objects.h"

#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/base/dmg_paths.h"

namespace dmg {

namespace {

struct Objects {
  std::mutex mu;
  const RMClassDef* classes[9] = {};
  std::string machine, params;
  std::vector<RMVuObject> table;
};

Objects& objects() {
  static Objects o;
  return o;
}

}  // namespace

void register_domain_class(std::uint32_t objId, const RMClassDef* def) {
  Objects& o = objects();
  std::lock_guard<std::mutex> g(o.mu);
  if (objId < 9) o.classes[objId] = def;
  o.table.clear();
}

const RMVuObject* domain_vu_objects() {
  Objects& o = objects();
  std::lock_guard<std::mutex> g(o.mu);
  if (o.table.empty()) {
    // "%1$s" is filled with the name the update's tree is made with, the
    // domain's id (as the domain's set-up and every directory of the domain
    // have it), not its name: a domain's files live in the tree of its id on
    // every node, while a link from the name exists on member nodes only and
    // a renamed domain would lose its files through it.
    o.machine = var_root() + "/%1$s/cfg/machine.lst";
    o.params = var_root() + "/%1$s/cfg/norq.params";
    for (std::uint32_t id : {kObjNetworkInterface, kObjNORQParameters, kObjPeerNode, kObjCommunicationGroup})
      if (o.classes[id]) o.table.push_back({255, id, o.classes[id]});
    o.table.push_back({1, kObjMachineList, o.machine.c_str()});
    o.table.push_back({1, kObjNORQParams, o.params.c_str()});
    if (o.classes[kObjTieBreaker]) o.table.push_back({255, kObjTieBreaker, o.classes[kObjTieBreaker]});
  }
  return o.table.data();
}

unsigned domain_vu_object_count() {
  domain_vu_objects();
  Objects& o = objects();
  std::lock_guard<std::mutex> g(o.mu);
  return static_cast<unsigned>(o.table.size());
}

}  // namespace dmg
