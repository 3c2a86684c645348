// Packet signing's reports into pulsard's logs and error log, and its exit.
#pragma once

#include "pulsard/signing/signing_hooks.h"

class daemon_signing_hooks final : public SigningHooks {
 public:
  void info(int catalog, const std::string& text) override;
  void error(const char* function, int catalog, const std::string& text) override;
  std::string error_log(const char* template_name, const std::vector<std::string>& details) override;
  void exit_daemon(int code) override;
};
