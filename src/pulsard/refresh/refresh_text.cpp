#include "pulsard/refresh/refresh_text.h"

#include <arpa/inet.h>

#include "pulsard/log/log_context.h"

const char* refresh_prog() { return pulsar_log_ctx().progname.c_str(); }

std::string refresh_address_text(std::uint32_t address) {
  in_addr a;
  a.s_addr = address;
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}
