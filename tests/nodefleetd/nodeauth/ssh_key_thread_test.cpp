// The remote-shell key set-up of one node: the product's script runs with
// "-n" and the node's host name as two arguments of their own (no shell), on
// the framework's thread; an empty host name runs nothing.
#include "nodefleetd/nodeauth/ssh_key_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(SshKeyThread, RunsTheScriptForItsHostOnly) {
  char t[] = "/tmp/nf_ssh_XXXXXX";
  std::string dir = ::mkdtemp(t);
  ::setenv("KZ_NODEFLEET_DVXBIN", dir.c_str(), 1);
  std::ofstream(dir + "/sshkeysetup") << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> " << dir << "/args\n";
  ::chmod((dir + "/sshkeysetup").c_str(), 0755);
  nodefleet::SshKeyThread("node 7; touch " + dir + "/pwned").runHere(nullptr);
  nodefleet::SshKeyThread("").runHere(nullptr);
  std::ifstream in(dir + "/args");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "[-n]\n[node 7; touch " + dir + "/pwned]\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
  ::unsetenv("KZ_NODEFLEET_DVXBIN");
  std::filesystem::remove_all(dir);
}

}  // namespace
