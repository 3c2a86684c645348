// The manager's runner of outside commands: a program given by its absolute
// path and its arguments, each passed as one argument (no shell, no search
// of PATH), run as root with exactly the environment given, waited for
// until it ends (no time limit), its standard output and standard error
// captured as text.
//
// One command at a time per object (its user serialises Execute); any thread.
// Capture buffers grow as output arrives (256 bytes first, then doubling) and
// hold the whole of each stream; output beyond 4 GiB is memory that cannot be
// had (CNoMemory: nothing is returned). Execute releases them before it
// returns.
#pragma once

#include <cstdint>

#include "platform/norq_base/c_command.h"

namespace nodefleet {

class CmdExec : public norq_base::CCommand {
 public:
  // `chunkSize` as CCommand's (the manager's runners pass 0x800).
  explicit CmdExec(unsigned chunkSize = 0x800);
  ~CmdExec() override;

  // Runs argv (argv[0] an absolute path, null-terminated) with `environment`
  // (null: none beyond PATH) and `options` (CCOMMAND_CAPTURE_* bits). Returns
  // the exit status (128 + signal for a signal), or -1 when the program could
  // not be run (a relative program among them) or its time ran out. Captured
  // output, when there is any, is stored in *stdoutText / *stderrText as new
  // strings released with free(); otherwise they are left as they are.
  int Execute(char* const* argv, char* const* environment, unsigned options, char** stdoutText, char** stderrText);

  void freeStdout();
  void freeStderr();

  // Framework use and tests: one chunk of each stream.
  void outputCapture(char* outData, int outLength, char* errData, int errLength) override;
  const char* capturedStdout() const { return out_; }
  std::uint32_t stdoutCapacity() const { return outCap_; }
  std::uint32_t stdoutLength() const { return outLen_; }

 private:
  static void append(char*& buf, std::uint32_t& cap, std::uint32_t& len, const char* data, int n);
  char* out_ = nullptr;
  std::uint32_t outCap_ = 0, outLen_ = 0;
  char* err_ = nullptr;
  std::uint32_t errCap_ = 0, errLen_ = 0;
};

}  // namespace nodefleet
