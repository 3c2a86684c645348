#include "peergrpd/daemon/node_identity.h"

#include <climits>
#include <cstdlib>

#include "peergrpd/daemon/env_numbers.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"

void SetNodeIdentityFromEnvironment() {
  long long node = 0;
  EnvNumber r = ReadEnvDecimal("COHORTD_NODE_NUMBER", 0, kMaxNodeNumber, &node);
  if (r == EnvNumber::kUnset) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << "COHORTD_NODE_NUMBER not specified."
                          << endl;
    HA_FATAL_STOP("COHORTD_NODE_NUMBER not specified.");
  }
  // Read as a plain number, a text would make this daemon node 0 (or a node
  // beyond the domain's numbers): another node's identity, never its own.
  if (r != EnvNumber::kOk) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << "COHORTD_NODE_NUMBER ["
                          << std::getenv("COHORTD_NODE_NUMBER") << "] is "
                          << EnvNumberProblem(r, 0, kMaxNodeNumber) << "; it is no node number."
                          << endl;
    HA_FATAL_STOP("COHORTD_NODE_NUMBER is not a valid node number.");
  }

  long long incarnation = 0;
  r = ReadEnvDecimal("COHORTD_INCARNATION_NUMBER", 0, LLONG_MAX, &incarnation);
  if (r == EnvNumber::kUnset) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER)
                          << "COHORTD_INCARNATION_NUMBER not specified." << endl;
    HA_FATAL_STOP("COHORTD_INCARNATION_NUMBER not specified.");
  }
  if (r != EnvNumber::kOk) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER) << "COHORTD_INCARNATION_NUMBER ["
                          << std::getenv("COHORTD_INCARNATION_NUMBER") << "] is "
                          << EnvNumberProblem(r, 0, LLONG_MAX)
                          << "; it is no incarnation number." << endl;
    HA_FATAL_STOP("COHORTD_INCARNATION_NUMBER is not a valid incarnation number.");
  }
  std::uint16_t low = static_cast<std::uint16_t>(incarnation & 0xFFFF);
  if (low == SequenceNum::NaN) {
    GS_TRACE(TRACE_FYI) << "COHORTD_INCARNATION_NUMBER [" << incarnation
                        << "] reads as no incarnation in 16 bits; incarnation 0 is used." << endl;
    low = 0;
  }
  gMyNodeId = NodeId(static_cast<NodeNum>(node), SequenceNum(low));
}
