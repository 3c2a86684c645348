/*
 * Checks the domain id before it becomes part of a path, then computes the topology and hands it
 * to the recorder even when nothing is to be written. Only a written result goes on to the input
 * files, the list built from them and the versioned update.
 */
#include "domainmgrd/topology/topology_update.h"

#include <unistd.h>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/names.h"
#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

bool updateTopologyConfig(norq_rmf2v::RMVerUpd* vu, TopologyInput in,
                          const std::function<void(const TopologyResult&)>& record) {
  if (!is_peer_domain_id(in.domainId.c_str()))
    DMGException("PeerDomainRccp::updateTopologyConfig", __LINE__, __FILE__, 2, kMsgBadNameOrId, in.domainId.c_str());
  // Copied first because the input is moved away below, while the builder still needs the version.
  std::string version = in.activeVersion;
  std::string cfg = var_path(in.domainId) + "/cfg";
  TopologyResult r = compute_topology(std::move(in));
  if (chkdbglevel(8))
    for (const CGInfo& g : r.groups) traceCG(g, r.interfaces);
  if (record) record(r);
  if (!r.written) return false;
  write_input_files(r, cfg);
  build_machine_list(command_path("kzpulsar"), cfg, version);
  std::string built = cfg + "/machine.new";
  if (vu) vu->replaceFile(6, built.c_str(), nullptr);
  ::unlink(built.c_str());
  return true;
}

}  // namespace dmg
