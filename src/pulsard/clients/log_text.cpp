/*
 * Turns outside text and address words into strings for log lines; a null text gives an empty
 * string.
 */
#include "pulsard/clients/log_text.h"

#include <arpa/inet.h>

#include <cstdint>

std::string printable(const char* text, std::size_t max) {
  std::string out;
  if (!text) return out;
  for (std::size_t i = 0; text[i] && i < max; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    out += (ch < 0x20 || ch > 0x7E) ? '?' : static_cast<char>(ch);
  }
  return out;
}

std::string dotted_address(std::uint32_t address) {
  in_addr a;
  // No byte swap: s_addr takes network order too.
  a.s_addr = address;
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}
