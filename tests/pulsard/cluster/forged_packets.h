// Daemon packets as an attacker on a test cluster's network makes them without
// the domain's key: unsigned, with the identities it learnt (adapter and group
// ids as the daemons' logs print them) and any configuration instance. Sent
// with RawSender (packet_tap.h) from whatever source address the attacker
// claims.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/pulsard/cluster/service_log.h"

namespace topo_test {

struct ForgedPacket {
  std::int32_t kind = 0;            // the message kind (10 HEART_BEAT, 7 DISSOLVE_GROUP, 8 DEATH_IN_FAMILY, ...)
  LoggedId from{}, from_group{};    // the sender it claims
  LoggedId to{}, to_group{};        // where it goes
  std::uint32_t machines_id = 0;    // configuration id
  std::uint32_t machines_inst = 0;  // configuration instance
  bool stable = true;               // the sender's group status
  std::vector<LoggedId> body_ids{};  // the body: these identifiers one after the other
};

// The packet's bytes as a daemon on this host writes them (its byte order,
// unsigned). Throws std::invalid_argument for an address that is not one.
std::vector<std::uint8_t> encode_forged(const ForgedPacket& p);

}  // namespace topo_test
