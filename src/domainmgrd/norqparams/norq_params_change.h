// A change of the domain's tuning values (class "ZEQ.NORQParameters"), on
// the daemon group's leader: checked all or nothing, then recorded with the
// regenerated topology configuration and the tuning file (replicated file
// object 7, which every node's commit writes as "<var>/<id>/cfg/norq.params")
// in one versioned update that the daemon group commits on every node.
// Holds the control point's write lock and then the versioned update's write
// lock for the whole change, the proposal included.
#pragma once

namespace dmg {

void install_norq_params_change();

}  // namespace dmg
