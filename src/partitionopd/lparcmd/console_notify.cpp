/*
 * Hands each notification to a runner, either an injected one or the default that starts the
 * program, and spaces out notifications that come close together. Whether to wait is decided under
 * the mutex from the time of the previous call; the sleep and the run come after the mutex is
 * released, so a waiting caller does not hold up the decision of another.
 */
#include "partitionopd/lparcmd/console_notify.h"

#include <thread>

#include "partitionopd/messages/partop_messages.h"
#include "platform/norq_base/c_command.h"

namespace partop {

ConsoleNotifier::ConsoleNotifier(Runner runner, std::chrono::milliseconds gap)
    : runner_(runner ? std::move(runner) : Runner(run_program)), gap_(gap) {}

void ConsoleNotifier::run_program(const std::vector<std::string>& argv, bool wait) {
  // argv is captured by copy, because the detached thread can outlive the caller's vector.
  auto body = [argv] {
    std::vector<char*> av;
    for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    norq_base::CCommand cmd;
    int status = 0;
    cmd.runCommandWait(nullptr, av.data(), &status, 0);
  };
  if (wait) body();
  else std::thread(body).detach();
}

int ConsoleNotifier::notify(const std::string& hwModel, const std::string& hwSerial, const std::string& lparId,
                            unsigned dlparCaps, unsigned cmdCaps1) {
  bool waited;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = std::chrono::steady_clock::now();
    // With a 10 s gap, a call 4 s after the previous one waits; the first call does not, as any_
    // is still false.
    waited = any_ && now - last_ <= gap_;
    last_ = now;
    any_ = true;
  }
  std::vector<std::string> argv = {kProgram, "-m", hwModel + "*" + hwSerial, "-p", lparId, "-v",
                                   std::to_string(dlparCaps), "--cmds=" + std::to_string(cmdCaps1)};
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  if (waited) {
    __VTrace("Wait for CIM %d", static_cast<int>(gap_.count() / 1000));
    std::this_thread::sleep_for(gap_);
  }
  __VTrace("notify_cmd=%s", line.c_str());
  runner_(argv, waited);
  return waited ? 1 : 0;
}

}  // namespace partop
