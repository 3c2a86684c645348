// hbwatch: subscribes to the topology daemon's node and adapter events and prints
// each one on its own line, for administrators and tests.
//
// hbwatch [-n] [-a] [-N network]... [-i] [-C] [-r node] [-c count] [-t seconds] [-d domain]
//   -n  every node (the default when nothing else is asked for)
//   -a  every adapter
//   -N  the whole network with that offset (may be repeated)
//   -i  peers that run another configuration instance
//   -C  print the configuration and exit
//   -r  print the daemon's route from this node to that node and exit:
//       "route to node N: K hops: A1 A2 ..." (this node itself is the one hop
//       127.0.0.1), or "route to node N: none" when the node cannot be reached
//   -c  exit after that many events; -t exit after that many seconds
//   -d  the domain whose daemon to ask (sets HA_DOMAIN_NAME and HA_SYSPAR_NAME)
// Node events that the daemon wants acknowledged are acknowledged at once. Exit
// status: 0 done (also -h), 1 a bad option or operand, 2 the daemon cannot be reached or refused a request,
// 3 the connection to the daemon ended.
#include <arpa/inet.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hb_client/hb_client.h"
#include "proto/hb_client/client_names.h"

namespace {

const char* reason_text(int e) {
  switch (e) {
    case HB_ENONE: return "nothing found";
    case HB_ETIMEOUT: return "timeout while contacting the topology daemon";
    case HB_EINVAL: return "invalid argument";
    case HB_ENOTFOUND: return "not in the daemon's configuration";
    case HB_EDAEMON: return "problem with the topology daemon";
    case HB_ESOCKET: return "cannot open a socket to the topology daemon";
    case HB_ENOTREACHABLE: return "cannot connect to the topology daemon";
    case HB_EDIED: return "the topology daemon closed the connection";
    case HB_ENOTPERMITTED: return "only root may ask this of the topology daemon";
    case HB_ELIMIT: return "the topology daemon's limit of subscriptions is reached";
    default: return "unknown error";
  }
}

std::string dotted(Hb_IP_address a) {
  in_addr in;
  in.s_addr = a;
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &in, buf, sizeof buf) ? buf : "?";
}

void usage(const char* prog, FILE* to = stderr) {
  std::fprintf(to,
               "Usage: %s [-n] [-a] [-N network]... [-i] [-C] [-r node] [-c count] [-t seconds] [-d domain]\n",
               prog);
}

int print_configuration() {
  Hb_Node_Number me = -1;
  if (hb_get_my_node_number(&me) != Hb_Success) me = -1;
  int nodes = 0, networks = 0, adapters = 0;
  hb_get_number_of_configured_nodes(&nodes);
  hb_get_number_of_configured_networks(&networks);
  hb_get_number_of_configured_adapters(&adapters);
  std::printf("configuration: local node %d, %d nodes, %d networks, %d adapters\n", me, nodes, networks, adapters);
  Hb_Cursor nc = 0;
  Hb_Network_Number net;
  for (Hb_Rc rc = hb_get_first_configured_network_number(&net, &nc); rc == Hb_Success;
       rc = hb_get_next_configured_network_number(&net, &nc)) {
    char name[48] = {}, type[16] = {};
    hb_get_network_name_by_number(net, name);
    hb_get_network_type_by_number(net, type);
    std::printf("network %d name %s type %s:", net, name, type);
    Hb_Cursor ac = 0;
    Hb_Adapter_Number a;
    for (Hb_Rc r = hb_get_first_configured_adapter_in_network(net, &a, &ac); r == Hb_Success;
         r = hb_get_next_configured_adapter_in_network(net, &a, &ac)) {
      Hb_IP_address addr = 0;
      char itf[16] = {};
      hb_get_adapter_address_by_number(a, &addr);
      hb_get_adapter_type_by_number(a, itf);
      std::printf(" %u(%s %s)", a, dotted(addr).c_str(), itf);
    }
    std::printf("\n");
  }
  return 0;
}

// The daemon writes the route of this node to itself as the loopback address
// in host order, unlike the other hops, which are address words.
constexpr Hb_IP_address kSelfRouteWord = 0x7F000001;

int print_route(Hb_Node_Number node) {
  Hb_IP_address hops[11] = {};
  int count = 0;
  if (hb_get_route(node, hops, &count) != Hb_Success) {
    std::fprintf(stderr, "hbwatch: route to node %d: %s\n", node, reason_text(hb_get_errno()));
    return 2;
  }
  if (count <= 0) {
    std::printf("route to node %d: none\n", node);
    return 0;
  }
  std::string line = "route to node " + std::to_string(node) + ": " + std::to_string(count) +
                     (count == 1 ? " hop:" : " hops:");
  for (int i = 0; i < count && i < 11; ++i)
    line += " " + (count == 1 && hops[i] == kSelfRouteWord ? std::string("127.0.0.1") : dotted(hops[i]));
  std::printf("%s\n", line.c_str());
  return 0;
}

void print_event(int event, const char* name, Hb_Group& g, Hb_Seq_Num seq) {
  Hb_Group_Status status;
  hb_get_group_status(&g, &status);
  std::string line = "event " + client_event_name(event) + " group " + name + " status " +
                     (status == Hb_Group_Stable ? "Stable" : "Unstable");
  if (g.Hb_group_type == Hb_Node_Group && event != Hb_Config_Update && std::strcmp(name, "Hb_FFDC_Group") != 0) {
    line += " nodes:";
    Hb_Node_Number n;
    for (Hb_Rc rc = hb_get_first_node(&g, &n); rc == Hb_Success; rc = hb_get_next_node(&g, &n))
      line += " " + std::to_string(n);
  } else if (g.Hb_group_type == Hb_Adapter_Group) {
    line += " adapters:";
    Hb_Adapter_Identifier id;
    for (Hb_Rc rc = hb_get_first_adapter(&g, &id); rc == Hb_Success; rc = hb_get_next_adapter(&g, &id)) {
      Hb_IP_address addr = 0;
      hb_get_adapter_address_by_number(id.Hb_adapter_number, &addr);
      char inc[16];
      std::snprintf(inc, sizeof inc, "%08x", id.Hb_incarnation);
      line += " " + (id.Hb_adapter_number == HB_UNKNOWN_ADAPTER ? std::string("unknown")
                                                                  : std::to_string(id.Hb_adapter_number)) +
              "(" + dotted(addr) + " inc " + inc + (hb_has_adapter_died_because_removed(&id) ? " removed" : "") + ")";
    }
  } else if (g.Hb_group_type == Hb_Diff_Instance_Type) {
    Hb_Diff_Instance_Info info;
    if (hb_get_different_instance_sender(&g, &info) == Hb_Success)
      line += " sender " + dotted(info.addr) + " instance " + std::to_string(info.machinesInst);
  }
  Hb_FFDC_Id ffdc;
  if (hb_get_FFDC_id(&g, &ffdc) == Hb_Success) line += " ffdc " + std::string(ffdc, strnlen(ffdc, sizeof ffdc));
  if (seq != 0) line += " seq " + std::to_string(seq);
  std::printf("%s\n", line.c_str());
  if (event == Hb_Config_Update) {
    int nodes = 0, networks = 0, adapters = 0;
    hb_get_number_of_configured_nodes(&nodes);
    hb_get_number_of_configured_networks(&networks);
    hb_get_number_of_configured_adapters(&adapters);
    std::printf("configuration: %d nodes, %d networks, %d adapters\n", nodes, networks, adapters);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool nodes = false, adapters = false, instances = false, config_only = false;
  std::vector<int> networks;
  long count = -1, seconds = -1;
  long route_to = -1;
  int opt;
  while ((opt = getopt(argc, argv, "naN:iCr:c:t:d:h")) != -1) {
    switch (opt) {
      case 'n': nodes = true; break;
      case 'a': adapters = true; break;
      case 'N': networks.push_back(std::atoi(optarg)); break;
      case 'i': instances = true; break;
      case 'C': config_only = true; break;
      case 'r': {
        char* end = nullptr;
        route_to = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || route_to < 0 || route_to >= HB_MAX_NODES) {
          std::fprintf(stderr, "hbwatch: -r takes a node number from 0 to %d\n", HB_MAX_NODES - 1);
          usage(argv[0]);
          return 1;
        }
        break;
      }
      case 'c': count = std::atol(optarg); break;
      case 't': seconds = std::atol(optarg); break;
      case 'd':
        setenv("HA_DOMAIN_NAME", optarg, 1);
        setenv("HA_SYSPAR_NAME", optarg, 1);
        break;
      case 'h':
        // Asking for help is no failure.
        usage(argv[0], stdout);
        return 0;
      default:
        usage(argv[0]);
        return 1;
    }
  }
  if (optind != argc) {
    usage(argv[0]);
    return 1;
  }
  if (!nodes && !adapters && !instances && networks.empty()) nodes = true;

  Hb_Node_Number me;
  if (hb_get_my_node_number(&me) != Hb_Success && hb_get_errno() != HB_ENOTREACHABLE) {
    std::fprintf(stderr, "hbwatch: %s\n", reason_text(hb_get_errno()));
    return 2;
  }
  int probe = 0;
  if (hb_get_number_of_configured_nodes(&probe) != Hb_Success) {
    std::fprintf(stderr, "hbwatch: %s\n", reason_text(hb_get_errno()));
    return 2;
  }
  if (config_only) return print_configuration();
  if (route_to >= 0) return print_route(static_cast<Hb_Node_Number>(route_to));

  auto group = std::make_unique<Hb_Subscription_Group>();
  auto subscribe = [&](const char* name, int events) {
    if (hb_subscribe(name, group.get(), events) != Hb_Success) {
      std::fprintf(stderr, "hbwatch: cannot subscribe %s: %s\n", name, reason_text(hb_get_errno()));
      std::exit(2);
    }
    std::printf("subscribed %s\n", name);
  };
  if (nodes) {
    hb_empty_subscription_group(group.get());
    hb_add_all_nodes_to_subscription_group(group.get());
    subscribe("hbwatch_nodes", Hb_Death | Hb_Join | Hb_New_Group);
  }
  if (adapters) {
    hb_empty_subscription_group(group.get());
    hb_add_all_adapters_to_subscription_group(group.get());
    subscribe("hbwatch_adapters", Hb_All_Events);
  }
  for (int net : networks) {
    hb_empty_subscription_group(group.get());
    if (hb_add_network_to_subscription_group(group.get(), static_cast<Hb_Network_Number>(net)) != Hb_Success) {
      std::fprintf(stderr, "hbwatch: network %d: %s\n", net, reason_text(hb_get_errno()));
      return 2;
    }
    std::string name = "hbwatch_net_" + std::to_string(net);
    subscribe(name.c_str(), Hb_All_Events);
  }
  if (instances) {
    hb_empty_subscription_group(group.get());
    subscribe("hbwatch_instances", Hb_Diff_Inst_Num_Event);
  }

  int fd = -1;
  if (hb_get_socket_descriptor(&fd) != Hb_Success) {
    std::fprintf(stderr, "hbwatch: %s\n", reason_text(hb_get_errno()));
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto group_out = std::make_unique<Hb_Group>();
  long seen = 0;
  while (count < 0 || seen < count) {
    timeval tv{1, 0}, *wait = nullptr;
    if (seconds >= 0) {
      auto left = std::chrono::seconds(seconds) - (std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      tv = {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
      wait = &tv;
    }
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    int rc = select(fd + 1, &rd, nullptr, nullptr, wait);
    if (rc < 0) continue;
    if (rc == 0) continue;
    int event = 0;
    char name[32];
    Hb_Seq_Num seq = 0;
    if (hb_get_event_message(0, &event, name, group_out.get(), &seq) != Hb_Success) {
      std::fprintf(stderr, "hbwatch: %s\n", reason_text(hb_get_errno()));
      return 3;
    }
    if (seq != 0) hb_client_heartbeat(seq);
    print_event(event, name, *group_out, seq);
    ++seen;
  }
  hb_close();
  return 0;
}
