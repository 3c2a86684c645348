/*
 * Builds the parts of the layer around one shared context and feeds them the engine's
 * configuration. The engine must be attached before the table is configured, because configuring
 * reads its offsets, adapters and member lists. Until then the context holds no table, and the
 * calls that need one return false, return -1 or do nothing.
 */
#include "pulsard/connectivity/connectivity_layer.h"

#include "pulsard/connectivity/group_connections_codec.h"

// Null hooks or services are replaced by the do-nothing members, so the parts can call through the
// context unchecked. The parts keep a reference to ctx_, so it has to stay declared before them.
ConnectivityLayer::ConnectivityLayer(ProtocolHooks* services_hooks, ConnectivityServices* services, ProtocolLog* log,
                                     const ConnectivitySettings& settings)
    : ctx_(services_hooks != nullptr ? services_hooks : &no_hooks_, services != nullptr ? services : &no_services_, log),
      grace_(ctx_),
      connectivity_(ctx_),
      reachability_(ctx_),
      adapter_config_(ctx_),
      router_(ctx_, settings.routing),
      fragments_(std::make_unique<CommitFragments>(ctx_, settings.commit_fragment_size)) {
  ctx_.grace = &grace_;
}

ConnectivityLayer::~ConnectivityLayer() = default;

void ConnectivityLayer::attach(ProtocolEngine& engine) { ctx_.engine = &engine; }

void ConnectivityLayer::nct_info(int catalog, const std::string& text) {
  ctx_.log.info_text(ctx_.engine != nullptr ? ctx_.cur() : 0, catalog, text);
}

void ConnectivityLayer::configure(RoutePublisher* publisher) {
  ProtocolEngine& e = *ctx_.engine;
  node_bitmap nodes;
  clear_bitmap(nodes);
  int first_non_ip = kMaxOffsets;
  for (unsigned uo = 0; uo < e.offsets(); ++uo) {
    const int o = static_cast<int>(uo);
    const server_state& s = e.state(o);
    if (!s.in_use) continue;
    // Offsets rise, so the lowest non-IP one wins and becomes the table's IP adapter limit below:
    // with 6 offsets and non-IP ones at 3 and 5 the limit is 3, with none it is 6.
    if (s.nonIpFlag && o < first_non_ip) first_non_ip = o;
    if (s.myself.address != UNKNOWN_IP_ADDR && s.myself.number >= 0) add_node_to_bitmap(s.myself.number, nodes);
    for (int i = 0; i <= s.all_nodes.last_node; ++i)
      if (s.all_nodes.node[i].number >= 0) add_node_to_bitmap(s.all_nodes.node[i].number, nodes);
  }
  if (ctx_.my_node() >= 0) add_node_to_bitmap(ctx_.my_node(), nodes);
  connectivity_.set_configured_nodes(nodes);
  const int offsets = static_cast<int>(e.offsets());
  if (nct_ == nullptr) {
    ProtocolEngine* ep = &e;
    nct_ = std::make_unique<Hb_nct>(
        nodes, offsets, ctx_.my_node(), [ep](int node, int offset) { return ep->lookup_adapter_address(node, offset); },
        publisher, [this](int catalog, const std::string& text) { nct_info(catalog, text); });
  } else {
    // A later call reshapes the existing table, so pointers to it stay good; the publisher given
    // first stays in use.
    nct_->nct_cleanup(nodes, offsets);
  }
  nct_->set_max_ip_adapters(first_non_ip < offsets ? first_non_ip : offsets);
  nct_->set_src_routing_enabled(src_routing_enabled_);
  ctx_.nct = nct_.get();
}

void ConnectivityLayer::set_src_routing_enabled(const Hb_Boolean* flags) {
  // Remembered as well as applied, so the switches may be set before the table exists.
  src_routing_enabled_ = flags;
  if (nct_ != nullptr) nct_->set_src_routing_enabled(flags);
}

bool ConnectivityLayer::route_to(int node, Hb_Source_Route& r, int& length) {
  if (nct_ == nullptr) return false;
  return nct_->route(ctx_.my_node(), node, r, length);
}

void ConnectivityLayer::delete_amg(int, const GSgid_t& gid) {
  if (nct_ != nullptr) nct_->delete_amg(gid);
}

int ConnectivityLayer::configured_node_count() {
  return nct_ != nullptr ? connectivity_.configured_nodes().num_set : -1;
}

bool ConnectivityLayer::group_connectivity_for_relay(const std::uint8_t* body, std::size_t len, ByteOrder order,
                                                     std::vector<std::uint8_t>& out) {
  return group_connections_to_host_order(body, len, order, out);
}
