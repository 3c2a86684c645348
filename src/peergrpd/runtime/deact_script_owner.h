// What a deactivate-script child hands its end to: the provider that ran it.
// The group layer's provider implements this; the runtime never includes it.
#pragma once

class TraceStream;

class DeactScriptOwner {
 public:
  virtual ~DeactScriptOwner() = default;
  // The script ended with this exit code (0..255). Called once on the
  // dispatch thread; the child record is deleted right after.
  virtual int DeactivateScriptDone(int exitCode, void* arg) = 0;
  // Writes the provider's id into the trace line being built.
  virtual TraceStream& WriteProviderId(TraceStream& ts) = 0;
};
