// The set-up of a two-node peer domain for two managed nodes that share a
// storage facility image: what each node's peer-domain state calls for
// (prepare each node to trust the other, create the domain, add the missing
// node, re-synchronise its configuration, start it), driven through the
// nodes' monitoring daemons. The remote calls and the waits go through
// PeerDomainOps, so that the order of the steps is one function of the two
// states and of the calls' results.
#pragma once

#include <string>
#include <vector>

namespace nodefleet {

class PeerDomainOps {
 public:
  virtual ~PeerDomainOps() = default;
  // Peer-domain state of a node: 0 none, 1 offline, 2 online with only this
  // node, 3 online with both defined and this one online, 4 both online,
  // 127 the node could not be asked; *domain its domain's name ("" none).
  virtual int status(const std::string& host, std::string* domain) = 0;
  // The rest: 0 on success, -1 otherwise.
  virtual int prepare(const std::string& host, const std::string& address) = 0;
  virtual int make(const std::string& domain, const std::string& host1, const std::string& host2) = 0;
  virtual int start(const std::string& host) = 0;
  virtual int add(const std::string& host, const std::string& node) = 0;
  virtual int remove(const std::string& host, const std::string& node) = 0;
  virtual int sync(const std::string& domain, const std::string& host1, const std::string& host2) = 0;
  virtual void nap(double seconds) = 0;
};

// The two nodes: the requester (A) and its partner (B), their addresses.
struct PeerPair {
  std::string imageId;
  std::string node, partner;
  std::vector<std::string> nodeAddresses, partnerAddresses;
};

// 0 when the last step that ran succeeded; its non-zero result otherwise;
// -1 without any remote change when a node cannot be asked or the two are
// in different domains.
int setup_peer_domain(PeerDomainOps& ops, const PeerPair& pair);

}  // namespace nodefleet
