#include "reactiond/core/command_job.h"

#include <algorithm>


namespace reaction {

RunCommand::RunCommand(std::shared_ptr<AuditSink> audit, std::shared_ptr<Event> event, JobSetup setup)
    : CCommand(4096), audit_(std::move(audit)), event_(std::move(event)), setup_(std::move(setup)) {
  env_ = event_->environment();
  env_.insert(env_.end(), setup_.envList.begin(), setup_.envList.end());
  setNoTimeLimit();
  // The command's environment is the event's entries and the action's list,
  // nothing else: the program is still found on the daemon's PATH.
  setExactEnvironment();
}

RunCommand::~RunCommand() = default;

AuditRecord RunCommand::common(std::uint32_t category, std::uint32_t templateId) const {
  AuditRecord r(now_micros(), category, templateId, 1);
  r.u32(static_cast<std::uint32_t>(event_->getEventTypeMsgId()))
      .text(event_->getConditionName())
      .i64(event_->getTimeMicros())
      .text(setup_.command)
      .text(event_->getEventResponseName());
  return r;
}

void RunCommand::startCommand() {
  try {
    AuditRecord before = common(0, kTplWillRun);
    if (audit_) audit_->write(before);
    int rc = 0;
    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The runner itself calls commandComplete once the program has ended
    // (commandError when it could not start), so the completion record is
    // written exactly once.
    runUserCommandWait(setup_.command.c_str(), envp.data(), setup_.user.c_str(), &rc,
                       static_cast<int>(setup_.captureFlags));
  } catch (const std::exception&) {
    // A failure of the runner or the audit writer ends the job; nothing more is written.
  }
}

void RunCommand::outputCapture(char* outData, int outLen, char* errData, int errLen) {
  if ((setup_.captureFlags & kCaptureStdout) && outLen > 0 && out_.size() < kKeptOutput)
    out_.append(outData, std::min<std::size_t>(static_cast<std::size_t>(outLen), kKeptOutput - out_.size()));
  if ((setup_.captureFlags & kCaptureStderr) && errLen > 0 && err_.size() < kKeptOutput)
    err_.append(errData, std::min<std::size_t>(static_cast<std::size_t>(errLen), kKeptOutput - err_.size()));
}

void RunCommand::commandComplete(int rc) {
  int state = !out_.empty() && !err_.empty() ? 3 : !out_.empty() ? 1 : !err_.empty() ? 2 : 4;
  int check = setup_.checkReturnCode == 0 ? 0 : rc == setup_.expectedReturnCode ? 1 : 2;
  AuditRecord r = common(check == 2 ? 1 : 0, completion_template(state, check));
  r.i32(rc);
  if (check == 2) r.i32(setup_.expectedReturnCode);
  // Output bytes that are not text would end the record's text early: they are
  // kept as far as the first NUL.
  if (state == 1 || state == 3) r.text(out_.c_str());
  if (state == 2 || state == 3) r.text(err_.c_str());
  if (audit_) audit_->write(r);
}

void RunCommand::commandError(const norq_base::CException&) {
  // A command that could not be run writes no completion record.
}

void RunCommand::writeNotQueued(std::uint32_t waiting) {
  AuditRecord r = common(1, kTplQueueFull);
  r.i32(static_cast<std::int32_t>(waiting));
  if (audit_) audit_->write(r);
}

}  // namespace reaction
