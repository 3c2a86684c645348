// Guards the console gopher class and the node probe the daemon never
// constructs: the class answers every action as not valid, naming itself;
// the probe, on loopback, announces itself alive, prints the status words it
// gets by UDP and TCP, answers an alive announcement with "free" over TCP,
// and drops what is not a status word.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "partitionopd/gopher/kvq_gopher_rccp.h"
#include "partitionopd/gopher/net_com.h"
#include "partitionopd/gopher/node_status_word.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace partop;
using namespace std::chrono_literals;

class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.PartitionOp", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

TEST(KvqGopher, EveryActionIsAnsweredAsNotValid) {
  char t[] = "/tmp/partop_gopher_XXXXXX";
  ASSERT_NE(::mkdtemp(t), nullptr);
  {
    TestRmcp rmcp(t);
    auto* g = new KvqGopherRccp("ZEQ.KvqGopher", RM_OBJECT_BASIC, &rmcp);
    for (int id : {0, 5}) {
      rmtesting::Action a;
      g->invokeClassAction(&a, id, nullptr);
      ASSERT_EQ(a.errors.size(), 1u);
      EXPECT_EQ(a.errors[0].second.id, 0x1000e);
      EXPECT_EQ(a.errors[0].second.text, "Action identifier " + std::to_string(id) + " is invalid for class \"ZEQ.KvqGopher\".\n");
      EXPECT_TRUE(a.completed);
    }
    rmtesting::Values v;
    rm_attribute_id_t ids[] = {0, 2};
    g->getClassAttributeValues(&v, ids, 2);
    ASSERT_EQ(v.items.size(), 2u);
    EXPECT_EQ(v.items[0].value.val_uint32, 1u);
    EXPECT_EQ(v.items[1].err.msg, 1);
  }
  std::filesystem::remove_all(t);
}

TEST(NodeStatusWord, OnlyFourBytesAreAWord) {
  std::uint8_t w[4];
  encode_status_word(0x01020304, w);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(decode_status_word(w, 4), 0x01020304);
  EXPECT_FALSE(decode_status_word(w, 3));
  EXPECT_FALSE(decode_status_word(w, 5));
  EXPECT_EQ(status_line("10.0.0.1", 2), " Node->10.0.0.1 is a Group MEMBER!!!!\n\n");
  EXPECT_EQ(status_line("x", 9), "Unkown Node Status 9 ....\n\n");
}

int bound(int type, std::uint16_t* port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

TEST(NetCom, AnnouncesPrintsAndAnswersOnLoopback) {
  std::uint16_t alive_port = 0, answer_port = 0;
  int alive = bound(SOCK_DGRAM, &alive_port);
  int answers = bound(SOCK_STREAM, &answer_port);
  ASSERT_EQ(::listen(answers, 4), 0);
  char path[] = "/tmp/netcom_out_XXXXXX";
  int out_fd = ::mkstemp(path);
  FILE* out = ::fdopen(out_fd, "w+");
  NetComConfig cfg;
  cfg.bindAddress = "127.0.0.1";
  cfg.udpPort = 0;
  cfg.aliveAddress = "127.0.0.1";
  cfg.alivePort = alive_port;
  cfg.answerPort = answer_port;
  cfg.out = out;
  {
    NetCom probe(cfg);
    ASSERT_TRUE(probe.ready());
    // Its announcement: the word 0.
    ASSERT_TRUE(readable(alive, 2000));
    std::uint8_t got[8];
    EXPECT_EQ(::recv(alive, got, sizeof got, 0), 4);
    EXPECT_EQ(decode_status_word(got, 4), 0);
    // Another probe's alive announcement to it: answered "free" over TCP.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(probe.udpPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint8_t word[4];
    encode_status_word(kNodeAlive, word);
    ASSERT_EQ(::sendto(alive, word, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    ASSERT_TRUE(readable(answers, 3000)) << "no answer to the announcement";
    int c = ::accept(answers, nullptr, nullptr);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(readable(c, 2000));
    EXPECT_EQ(::read(c, got, sizeof got), 4);
    EXPECT_EQ(decode_status_word(got, 4), kNodeFree);
    ::close(c);
    // Not a status word: dropped with a line. A member word by UDP, a lost one by TCP.
    ::sendto(alive, "garbage!", 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    encode_status_word(kNodeMember, word);
    ::sendto(alive, word, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in tp = to;
    tp.sin_port = htons(probe.tcpPort());
    ASSERT_EQ(::connect(t, reinterpret_cast<sockaddr*>(&tp), sizeof tp), 0);
    encode_status_word(kNodeLost, word);
    ASSERT_EQ(::write(t, word, 4), 4);
    ::close(t);
    // A TCP peer that sends nothing is let go within its time.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&tp), sizeof tp), 0);
    std::string text;
    for (int i = 0; i < 300 && (text.find("is LOST") == std::string::npos ||
                                text.find("Group MEMBER") == std::string::npos);
         ++i) {
      std::this_thread::sleep_for(20ms);
      std::fflush(out);
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    ::close(silent);
    EXPECT_NE(text.find(" Node->127.0.0.1 is a Group MEMBER!!!!"), std::string::npos) << text;
    EXPECT_NE(text.find(" Node->127.0.0.1 is LOST!!!!"), std::string::npos) << text;
    EXPECT_NE(text.find(" Node ->127.0.0.1 is ALIVE!!!"), std::string::npos) << text;
    EXPECT_EQ(text.find("garbage"), std::string::npos);
    EXPECT_NE(text.find("NetCom::_process_udp() >>> error in reading packet.."), std::string::npos) << text;
    // The start lines in their order: the constructor's, the probe thread's,
    // then the constructor's last once the sockets are made.
    std::size_t at = 0;
    for (const char* line : {"NetCom::NetCom() >>>....", "_net_start called .....",
                             "Called net_init...before thread exit", "NetCom::_net_init() >>> Host Name....: ",
                             "NetCom::NetCom() <<< Successfull...."}) {
      std::size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " in order in\n" << text;
      if (found != std::string::npos) at = found;
    }
    // A TCP peer that closes without its word: the read failure with its reason.
    int quitter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(quitter, reinterpret_cast<sockaddr*>(&tp), sizeof tp), 0);
    ::close(quitter);
    const std::string failed = "NetCom::_process_tcp() >>> error in reading packet..";
    for (int i = 0; i < 300 && text.find(failed + " No data available") == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
      std::fflush(out);
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    EXPECT_NE(text.find(failed + " No data available"), std::string::npos) << text;
  }
  std::fclose(out);
  std::remove(path);
  ::close(alive);
  ::close(answers);
}

}  // namespace
