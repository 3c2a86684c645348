#include "pulsard/main/signing_glue.h"

#include <cstdio>
#include <cstdlib>

#include "pulsard/log/errlog.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/main/daemon_runtime.h"

void daemon_signing_hooks::info(int catalog, const std::string& text) {
  print_imsg_text(catalog, log_current_offset(), text.c_str());
}

void daemon_signing_hooks::error(const char* function, int catalog, const std::string& text) {
  print_error_text(function, catalog, log_current_offset(), text.c_str());
}

std::string daemon_signing_hooks::error_log(const char* template_name, const std::vector<std::string>& details) {
  int tmpl = errlog_template_by_label(template_name);
  if (tmpl < 0) return "---";
  std::string id = print_errlog_texts(__FILE__, __LINE__, "1.8.1.50", tmpl, 1, details);
  return id.empty() ? "---" : id;
}

// The shared security record is made at start, before the protocol runs: its failure
// ends the daemon with status 8, as a failure of the other shared objects at start
// does. The key failures (-1) leave through the orderly exit.
void daemon_signing_hooks::exit_daemon(int code) {
  if (code == 8) {
    std::fflush(nullptr);
    std::exit(8);
  }
  pulsar_exit(code);
}
