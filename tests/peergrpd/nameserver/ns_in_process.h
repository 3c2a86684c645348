// One group daemon's name server in the test process, over the broadcast
// layer's in-process messaging-library double (layer_fixture.h): started as
// at start-up, its topology events given by hand, other daemons' messages
// delivered as bytes. The name server is one object per process, so each case
// runs in a child process of its own (Isolated), where checks that fail end
// the child with a message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "peergrpd/runtime/node_id.h"

namespace ns_test {

// In a child: stops it with the text when cond is false.
#define NS_CHECK(cond, text)                                                              \
  do {                                                                                    \
    if (!(cond)) ::ns_test::FailChild(__FILE__, __LINE__, #cond, std::string() + (text)); \
  } while (0)
[[noreturn]] void FailChild(const char* file, int line, const char* cond, const std::string& text);

class NsInProcess : public pbtest::LayerTest {
 protected:
  void SetUp() override;
  // Runs body in a child process; the case passes when it ends normally.
  void Isolated(const std::function<void()>& body);

  // The name server of node `me` (incarnation 1) starts; `configured` nodes
  // are configured, and the topology reports `up` (stable).
  void Start(int me, const std::set<int>& up, int configured = 4);
  void Up(const std::set<int>& nodes);
  void Down(const std::set<int>& nodes);
  void NewGroup(const std::set<int>& nodes);

  // This daemon (not the lowest node) is taken into the domain of `ns` with
  // the members `members`: the name server's insert and commit arrive.
  void JoinDomainOf(int ns, const std::vector<int>& members);
  // This daemon (the lowest node) forms the domain: the others grovel, ack
  // its insert, and its commit goes out.
  void FormDomain(const std::vector<int>& others);

  // A name-server message body (letter first) from node, point to point,
  // in the header's domain, from a daemon of the given level.
  void Send(int node, const std::vector<std::uint8_t>& payload, NodeId domain, std::uint8_t level = 15);
  static NodeId Wildcard();
  // Bodies.
  static std::vector<std::uint8_t> Die(const char* ffdc = nullptr);
  static std::vector<std::uint8_t> Proclaim(NodeId domain, int size, int seq = 1);
  static std::vector<std::uint8_t> Lookup(const std::string& name);
  static std::vector<std::uint8_t> Delete(const std::string& name, GroupId gid);
  // Sent name-server messages with this letter.
  std::vector<pbtest::SentMessage> SentLetters(char letter) const;
};

}  // namespace ns_test
