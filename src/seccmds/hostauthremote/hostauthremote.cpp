// hostauthremote: for each host name or address given, the fully qualified
// host name that this host would use to check credentials from that host.
// Exit: 0 every operand resolved; 10 some could not be (the others are still
// shown); 127 option error, no operand, or no memory.
#include <arpa/inet.h>
#include <unistd.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_host.h"
#include "seccmds/common/identity_command.h"
#include "seccmds/common/hascmd_output.h"

namespace {

using seccmd::kzhas_cmd_print_errmsg;
using seccmd::kzhas_cmd_print_msg;

enum Msg : int {
  kMsgPurpose = 445,
  kMsgDescription = 449,
  kMsgUsage = 450,
  kMsgDetail = 451,
  kMsgResolved = 452,
  kMsgUnresolved = 453,
  kMsgMemory = 463,
  kMsgMissing = 465,
};

seccmd::Catalog g_cat(seccmd::kzseclib_source());

// 0 with the canonical name, 16 when it cannot be resolved.
int hostauthremote_get_hostname(const char *text, std::string *out) {
  hostent *entry = nullptr;
  unsigned char addr[16];
  int rc;
  if (inet_pton(AF_INET, text, addr) == 1)
    rc = cu_gethostbyaddr_1(addr, 4, AF_INET, &entry);
  else if (inet_pton(AF_INET6, text, addr) == 1)
    rc = cu_gethostbyaddr_1(addr, 16, AF_INET6, &entry);
  else
    rc = cu_gethostbyname_1(text, &entry);
  if (rc != 0 || entry == nullptr || entry->h_name == nullptr || entry->h_name[0] == '\0')
    return 16;
  out->assign(entry->h_name);
  return 0;
}

int report(const char *cmd, int argc, char **argv) {
  if (optind >= argc || argv[optind][0] == '\0') {
    kzhas_cmd_print_errmsg(g_cat, cmd, kMsgMissing, cmd);
    std::string usage = g_cat.format(kMsgUsage);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 127;
  }
  seccmd::print_identity_heading(g_cat, cmd, kMsgDescription);
  const seccmd::HasOutput &o = seccmd::g_has_output;
  int code = 0;
  for (int i = optind; i < argc; ++i) {
    std::string name;
    int rc;
    try {
      rc = hostauthremote_get_hostname(argv[i], &name);
    } catch (const std::bad_alloc &) {
      rc = 6;
    }
    if (rc == 0) {
      if (o.summaryout && !o.probeout)
        std::printf("%s: %s\n", argv[i], name.c_str());
      else
        kzhas_cmd_print_msg(g_cat, cmd, 5, kMsgResolved, argv[i], name.c_str());
    } else if (rc == 16) {
      kzhas_cmd_print_msg(g_cat, cmd, 3, kMsgUnresolved, argv[i]);
      if (code < 10) code = 10;
    } else {
      kzhas_cmd_print_errmsg(g_cat, cmd, kMsgMemory, cmd);
      return 127;
    }
  }
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  return seccmd::run_identity_command(argc, argv, g_cat, {kMsgDescription, kMsgUsage, kMsgDetail, kMsgPurpose},
                                      report);
}
