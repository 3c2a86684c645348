/*
 * Answers the domain questions by asking, at each call, the matching hook in gHooks, or gDefaults
 * when that hook is null. The choice is made hook by hook, so installed and built-in answers can
 * be mixed. Setters follow the same rule: a value goes to the hook or into gDefaults, not both.
 */
#include "peergrpd/broadcast/context/pb_domain_context.h"

#include "peergrpd/runtime/trace_stream.h"

namespace {

PBDomainHooks gHooks;

struct Defaults {
  int codeLevel = PBDomain::kCurrentLevel;
  int trueLevel = PBDomain::kCurrentLevel;
  bool cluster = false;
  bool felk = false;
  bool mgrEnv = false;
  bool allowMixing = false;
  bool mixed = false;
} gDefaults;

}  // namespace

void PBSetDomainHooks(const PBDomainHooks& hooks) { gHooks = hooks; }

namespace PBDomain {

int CodeLevel() { return gHooks.codeLevel ? gHooks.codeLevel() : gDefaults.codeLevel; }

int TrueDaemonLevel() {
  return gHooks.trueDaemonLevel ? gHooks.trueDaemonLevel() : gDefaults.trueLevel;
}

// An installed hook takes over completely, range test and trace included. Without one, an
// unchanged level returns silently, a level outside 1 to 15 is traced and dropped, and another is
// traced and stored: from 15, a call with 16 leaves 15 in force, a call with 12 changes it.
void SetCodeLevel(int level, unsigned long traceLevel, const char* header) {
  if (gHooks.setCodeLevel) {
    gHooks.setCodeLevel(level, traceLevel, header);
    return;
  }
  if (level == gDefaults.codeLevel) return;
  if (!ValidLevel(level)) {
    // A level from another daemon's message: refuse it instead of adopting it.
    GS_TRACE(TRACE_ERROR) << (header ? header : "") << " Refusing invalid codeLevel " << level
                          << endl;
    return;
  }
  GS_TRACE(traceLevel | TRACE_FYI) << (header ? header : "") << " Changing codeLevel from "
                                   << gDefaults.codeLevel << " to " << level << endl;
  gDefaults.codeLevel = level;
}

bool IsDomainCLUSTER() { return gHooks.isDomainCLUSTER ? gHooks.isDomainCLUSTER() : gDefaults.cluster; }
bool IsDomainFELK() { return gHooks.isDomainFELK ? gHooks.isDomainFELK() : gDefaults.felk; }
bool IsDomainMgrEnv() { return gHooks.isDomainMgrEnv ? gHooks.isDomainMgrEnv() : gDefaults.mgrEnv; }

bool DoesDomainAllowMixing() {
  return gHooks.doesDomainAllowMixing ? gHooks.doesDomainAllowMixing() : gDefaults.allowMixing;
}

void SetDomainMix(bool mixed) {
  if (gHooks.setDomainMix)
    gHooks.setDomainMix(mixed);
  else
    gDefaults.mixed = mixed;
}

// Has no field in gDefaults, so without a hook the answer is a fixed false.
bool IsPeerDomainEnv() { return gHooks.isPeerDomainEnv ? gHooks.isPeerDomainEnv() : false; }

// Stores the level without the range test and trace of SetCodeLevel; CodeLevel reads it only while
// no codeLevel hook is set.
void SetDefaultCodeLevel(int level) { gDefaults.codeLevel = level; }

void SetDefaultDomainFlags(bool cluster, bool felk, bool mgrEnv, bool allowMixing) {
  gDefaults.cluster = cluster;
  gDefaults.felk = felk;
  gDefaults.mgrEnv = mgrEnv;
  gDefaults.allowMixing = allowMixing;
}

}  // namespace PBDomain
