// The child that runs a failed provider's deactivate script.
//
// Made in the parent right after a successful fork; its end is handed back to
// the provider. The provider must outlive the record (it is told of the end).
#pragma once

#include "peergrpd/runtime/deact_script_owner.h"
#include "peergrpd/runtime/sig_children.h"

class SigDeactChild : public TSigChildren {
 public:
  SigDeactChild(pid_t childPid, DeactScriptOwner* provider);
  ~SigDeactChild() override;

  // Traces the end and returns the provider's DeactivateScriptDone result.
  int HandleStatus(int status, void* arg) override;
  TraceStream& WriteData(TraceStream& ts) override;

 private:
  DeactScriptOwner* provider;
};
