/*
 * Takes the program name from the log context and leaves address formatting to dotted_address.
 */
#include "pulsard/refresh/refresh_text.h"

#include <arpa/inet.h>

#include "pulsard/log/log_context.h"
#include "hb_common/util/address_text.h"

const char* refresh_prog() { return pulsar_log_ctx().progname.c_str(); }

std::string refresh_address_text(std::uint32_t address) {
  return dotted_address(address);
}
