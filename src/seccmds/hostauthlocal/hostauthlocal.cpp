// hostauthlocal: lists the identities with which this host presents itself
// in host-based credentials, its own resolved host name first, so that an
// administrator can compare them with the trusted host lists of other hosts.
// Exit: 0 the host name is among the identities; 10 no identity, or the
// host name is not among them; 20 the host name or the interfaces cannot be
// obtained; 127 option error.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "hostauth/hostauth.h"
#include "platform/kz_cas/cas_config.h"
#include "seccmds/common/identity_command.h"
#include "seccmds/common/hascmd_output.h"

namespace {

using seccmd::kzhas_cmd_print_errmsg;
using seccmd::kzhas_cmd_print_msg;

enum Msg : int {
  kMsgIdentity = 420,
  kMsgHeader = 442,
  kMsgNoIdentities = 443,
  kMsgFooter = 444,
  kMsgDescription = 446,
  kMsgUsage = 447,
  kMsgDetail = 448,
  kMsgInterfaces = 462,
  kMsgPurpose = 468,
  kMsgNoHostName = 471,
  kMsgDiscrepancy = 472,
};

seccmd::Catalog g_cat(seccmd::kzseclib_source());

void identity(const char *cmd, const char *name) {
  const seccmd::HasOutput &o = seccmd::g_has_output;
  if (o.summaryout && !o.probeout)
    std::printf("%s\n", name);
  else
    kzhas_cmd_print_msg(g_cat, cmd, 5, kMsgIdentity, name);
}

int report(const char *cmd, int, char **) {
  seccmd::print_identity_heading(g_cat, cmd, kMsgDescription);
  std::vector<char> host(4097, '\0');
  std::int32_t len = 4096;
  if (casd__get_clienthost(host.data(), &len) != 0 || host[0] == '\0') {
    kzhas_cmd_print_errmsg(g_cat, cmd, kMsgNoHostName, cmd);
    return 20;
  }
  sec_locid_s *list = nullptr;
  if (sec_get_locid_list(&list, 1) != 0) {
    kzhas_cmd_print_errmsg(g_cat, cmd, kMsgInterfaces, cmd);
    return 20;
  }
  if (list == nullptr) {
    kzhas_cmd_print_msg(g_cat, cmd, 3, kMsgNoIdentities, cmd);
    return 10;
  }
  kzhas_cmd_print_msg(g_cat, cmd, 1, kMsgHeader, cmd);
  identity(cmd, host.data());
  bool matched = false;
  for (sec_locid_s *id = list; id != nullptr; id = id->sls_next) {
    if (strcasecmp(id->sls_name, host.data()) == 0) {
      matched = true;
      continue;
    }
    identity(cmd, id->sls_name);
  }
  sec_release_locid_list(list);
  kzhas_cmd_print_msg(g_cat, cmd, 1, kMsgFooter, cmd);
  if (matched)
    return 0;
  kzhas_cmd_print_msg(g_cat, cmd, 3, kMsgDiscrepancy, cmd, host.data());
  return 10;
}

}  // namespace

int main(int argc, char **argv) {
  return seccmd::run_identity_command(argc, argv, g_cat, {kMsgDescription, kMsgUsage, kMsgDetail, kMsgPurpose},
                                      report);
}
