#include "peergrpd/daemon/node_identity.h"

#include <cstdlib>

#include "peergrpd/daemon/env_numbers.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Read as the daemon's settings are read: decimal, text reading as 0.
long long asDecimal(const char* name) { return std::strtoll(std::getenv(name), nullptr, 10); }

}  // namespace

void SetNodeIdentityFromEnvironment() {
  if (!std::getenv("COHORTD_NODE_NUMBER")) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << "COHORTD_NODE_NUMBER not specified."
                          << endl;
    HA_FATAL_STOP("COHORTD_NODE_NUMBER not specified.");
  }
  long long node = asDecimal("COHORTD_NODE_NUMBER");
  // The node number indexes the per-node tables of every layer (kMAX_NODES
  // entries): a number beyond them would have the daemon write past those
  // tables, so it stops here instead.
  if (node < 0 || node > kMaxNodeNumber) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << "COHORTD_NODE_NUMBER ["
                          << std::getenv("COHORTD_NODE_NUMBER") << "] is "
                          << EnvNumberProblem(EnvNumber::kOutOfRange, 0, kMaxNodeNumber)
                          << "; it is no node number." << endl;
    HA_FATAL_STOP("COHORTD_NODE_NUMBER is not a valid node number.");
  }

  if (!std::getenv("COHORTD_INCARNATION_NUMBER")) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER)
                          << "COHORTD_INCARNATION_NUMBER not specified." << endl;
    HA_FATAL_STOP("COHORTD_INCARNATION_NUMBER not specified.");
  }
  long long incarnation = asDecimal("COHORTD_INCARNATION_NUMBER");
  std::uint16_t low = static_cast<std::uint16_t>(incarnation & 0xFFFF);
  // 0xFFFF is the null sequence number: an incarnation of that value would
  // compare as none, and peers would take this daemon's messages for a
  // daemon without an incarnation.
  if (low == SequenceNum::NaN) {
    GS_TRACE(TRACE_FYI) << "COHORTD_INCARNATION_NUMBER [" << incarnation
                        << "] reads as no incarnation in 16 bits; incarnation 0 is used." << endl;
    low = 0;
  }
  gMyNodeId = NodeId(static_cast<NodeNum>(node), SequenceNum(low));
}
