#include "peergrpd/daemon/daemon_identity.h"

#include <clocale>

std::string daemon_name;
std::string daemon_msg_locale;
std::string DOMAIN_MASTER_PROG_NAME = "domainmgrd";

const char* _get_locale_info(int category) {
  const char* current = std::setlocale(category, nullptr);
  return current ? current : "(null)";
}
