// One command job: the command of one action of one event response, run for
// one event. It writes an audit record before the command starts, runs it as
// the super-user with the event's environment, then the action's EnvList,
// until it has ended, keeps the first 2048 bytes of standard error (and of
// standard output when the action asks), and writes the completion record with
// the return code, the result of the return-code check and the kept output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/norq_base/c_command.h"
#include "reactiond/core/audit_records.h"
#include "reactiond/core/event_env.h"

namespace reaction {

// Where a job's audit records go (the condition class's audit writer).
class AuditSink {
 public:
  virtual ~AuditSink() = default;
  virtual void write(AuditRecord& record) = 0;
};

inline constexpr std::uint32_t kKeptOutput = 2048;
inline constexpr std::uint32_t kCaptureStdout = 0x1, kCaptureStderr = 0x2;

struct JobSetup {
  std::string command;
  std::uint32_t checkReturnCode = 0;
  std::int32_t expectedReturnCode = 0;
  std::vector<std::string> envList;
  std::uint32_t captureFlags = kCaptureStderr;
  std::string user = "root";
};

class RunCommand : public norq_base::CCommand {
 public:
  RunCommand(std::shared_ptr<AuditSink> audit, std::shared_ptr<Event> event, JobSetup setup);
  ~RunCommand() override;

  // Runs the job to its end on the calling thread.
  void startCommand();
  // The environment the command gets.
  const std::vector<std::string>& commandEnv() const { return env_; }
  const std::shared_ptr<Event>& event() const { return event_; }
  const JobSetup& setup() const { return setup_; }
  // The record of a job that was not run because the queue was full.
  void writeNotQueued(std::uint32_t waiting);

 protected:
  void outputCapture(char* outData, int outLen, char* errData, int errLen) override;
  void commandComplete(int returnCode) override;
  void commandError(const norq_base::CException& e) override;

 private:
  AuditRecord common(std::uint32_t category, std::uint32_t templateId) const;
  std::shared_ptr<AuditSink> audit_;
  std::shared_ptr<Event> event_;
  JobSetup setup_;
  std::vector<std::string> env_;
  std::string out_, err_;
};

}  // namespace reaction
