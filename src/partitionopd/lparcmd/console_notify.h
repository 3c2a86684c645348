// Passing a partition's capabilities to the console: the console's
// partition-capability program ("/opt/mzk/bin/lparcaps") runs as a separate
// program, its arguments each one argument:
//   -m <HWModel>*<HWSerialNum> -p <LParID> -v <DLPAR capabilities> --cmds=<SysCmdCaps1>
// A notification more than 10 seconds after the previous one starts the
// program without waiting for it; one that follows within 10 seconds waits
// those 10 seconds first, then runs the program and waits for it. The time of
// a notification (taken before any wait) is shared by every thread that
// notifies. The program's exit status is not read.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace partop {

class ConsoleNotifier {
 public:
  // Runs argv (argv[0] the program); `wait`: until it ends.
  using Runner = std::function<void(const std::vector<std::string>& argv, bool wait)>;
  static constexpr const char* kProgram = "/opt/mzk/bin/lparcaps";

  explicit ConsoleNotifier(Runner runner = {}, std::chrono::milliseconds gap = std::chrono::seconds(10));
  // 1 when the caller had to wait (__WaitForCim).
  int notify(const std::string& hwModel, const std::string& hwSerial, const std::string& lparId, unsigned dlparCaps,
             unsigned cmdCaps1);
  // The program run without a shell (the default runner).
  static void run_program(const std::vector<std::string>& argv, bool wait);

 private:
  Runner runner_;
  std::chrono::milliseconds gap_;
  std::mutex mu_;
  bool any_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace partop
