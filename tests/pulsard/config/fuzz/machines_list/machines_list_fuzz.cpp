// Fuzz target: the machines list, read at start-up and at a refresh. Each input is
// the file; the daemon's reader fills a fresh staging area from it with the daemon's
// logs open in a private directory. An input whose first byte is 0x01 is read as a
// refresh instead: the daemon first read a two-network list at start-up, then the
// rest of the input is the changed file. No file may crash the daemon: a bad one is
// reported and refused.
// Host names in a list are looked up; the target runs in a network namespace of its
// own, so that a mutated name never reaches a name server.
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "pulsard/config/machines_list_reader.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "hb_common/util/message_levels.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

std::string g_list;

void set_up() {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    std::fprintf(stderr, "machines list fuzz: no network namespace; host names in inputs may be looked up\n");
  const std::string d = fuzzin::private_dir("mlfuzz");  // removed when the run ends
  ::setenv("HB_LOGDIR", d.c_str(), 1);
  ::setenv("KZ_FFDC_ERRLOG", (d + "/errlog").c_str(), 1);
  ::setenv("KZ_FFDC_SYSLOG", "0", 1);
  ::unsetenv("HB_MACHINES_INST");
  g_list = d + "/machines.lst";
  ::setenv("HB_MACHINES_LIST", g_list.c_str(), 1);
  pulsar_log_ctx().progname = "pulsard";
  print_level_init();
  if (log_open("pulsar", false, nullptr, "C", {.redirect_std_streams = false}) != 0) std::abort();
  max_log_length = 1000000;  // one file for the run
}

}  // namespace

namespace {

// The list the daemon started with before a refresh input.
const char kStartList[] =
    "*InstanceNumber=7\n*configId=1234\n*!TS_realm=CLUSTER\n"
    "Network Name ip_net_0\nNetwork Type ether\n1 lo 127.0.0.1\n2 lo 127.0.0.2\n"
    "Network Name ip_net_1\nNetwork Type ether\n1 lo 127.0.1.1\n2 lo 127.0.1.2\n";

void write_list(const char* bytes, std::size_t n) {
  std::ofstream(g_list, std::ios::binary | std::ios::trunc).write(bytes, static_cast<std::streamsize>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_list.empty()) set_up();
  const bool refresh = size > 0 && data[0] == 0x01;
  machines_reader_state state;
  state.my_node_number = 1;
  machines_reader_hooks hooks;
  hooks.exit_daemon = [](int) {};  // a refused security state ends only this read
  if (refresh) {
    write_list(kStartList, sizeof kStartList - 1);
    auto first = std::make_unique<machines_config>();
    if (read_machines(0, *first, state, hooks) != kMachinesReadOk) std::abort();  // the start list itself failed
    write_list(reinterpret_cast<const char*>(data + 1), size - 1);
    auto staging = std::make_unique<machines_config>();
    (void)read_machines(1, *staging, state, hooks);
    return 0;
  }
  write_list(reinterpret_cast<const char*>(data), size);
  auto staging = std::make_unique<machines_config>();
  (void)read_machines(0, *staging, state, hooks);
  return 0;
}
