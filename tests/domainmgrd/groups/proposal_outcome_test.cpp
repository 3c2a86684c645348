// A proposal whose node is out of the daemon group before the protocol
// ends is not answered as a success: nobody can say whether the group took
// it, and the caller (a client's change, a stop) would report a change that
// may never have been made. It is refused with 2632-069, as a proposal on
// a node already out of the group is.
#include <gtest/gtest.h>

#include <exception>

#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "platform/norq_rmf/rm_errors.h"

namespace {

using namespace dmg;

TEST(ProposalOutcome, ANodeOutOfTheGroupWithNoOutcomeIsToldItIsGoingOffline) {
  DomainMgrController controller(nullptr);
  // Its going away hands the daemon's held update back to the daemon: with
  // no daemon here it stays.
  auto* provider = new DomainMgrProvider("ZEQ.DomainMgr", 0, &controller);
  int msg = 0, rc = -1;
  try {
    rc = provider->waitForProtocolComplete(0);  // never joined: idle, and no outcome comes
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    msg = err ? static_cast<int>(err->cu_msg_num) : -1;
    cu_rel_error_1(err);
  }
  EXPECT_EQ(msg, 69) << "answered " << rc;
}

}  // namespace
