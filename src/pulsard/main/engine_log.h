// The protocol engine's messages into pulsard's service and user logs.
#pragma once

#include "pulsard/membership/protocol_log.h"

class engine_log final : public ProtocolLog {
 public:
  void info(int offset, int catalog, const std::string& text) override;
  bool info_enabled(int catalog) override;
  int info_level() override;
  bool debug_enabled() override;
  void error(int offset, const char* function, int catalog, const std::string& text) override;
  void error_args(int offset, const char* function, int catalog, const std::string& text,
                  const msg_args& args) override;
  void tunables(int offset, const offset_timing& t) override;
  void trace(int offset, const char* function, const std::string& text) override;
};
