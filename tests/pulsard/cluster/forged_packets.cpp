#include "tests/pulsard/cluster/forged_packets.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "hb_common/types/hb_basic_types.h"
#include "hb_common/util/byte_cursor.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/protocol/packet_codec.h"

namespace topo_test {

namespace {

GSid_t id_of(const LoggedId& id) {
  in_addr a{};
  if (inet_pton(AF_INET, id.address.c_str(), &a) != 1) throw std::invalid_argument("not an address: " + id.address);
  return GSid_t{{a.s_addr, id.instance}};
}

}  // namespace

std::vector<std::uint8_t> encode_forged(const ForgedPacket& f) {
  auto p = std::make_unique<packet_str>();
  std::memset(p.get(), 0, sizeof(packet_str));
  p->kind = f.kind;
  p->vers = kDaemonVersion;
  p->from_id = id_of(f.from);
  p->from_group = id_of(f.from_group);
  p->to_id = id_of(f.to);
  p->to_group = id_of(f.to_group);
  p->status = f.stable ? Hb_Group_Stable : Hb_Group_Unstable;
  p->origin.server.machinesId = f.machines_id;
  p->origin.server.machinesInst = f.machines_inst;
  p->reserved = static_cast<std::uint32_t>(std::time(nullptr));
  std::size_t len = 0;
  for (const LoggedId& id : f.body_ids) {
    const GSid_t g = id_of(id);
    store_raw32(p->message + len, g.w[0]);
    store_u32(p->message + len + 4, g.w[1], kHostOrder);
    len += 8;
  }
  p->len = static_cast<int>(len);
  std::vector<std::uint8_t> out(PACKET_MAX_SIZE);
  out.resize(encode_packet(*p, kHostOrder, out.data(), out.size()));
  return out;
}

}  // namespace topo_test
