// What the broadcast and metagroup layers read of the daemon's domain
// information and code levels.
//
// Those belong to the daemon's start-up code, which sits above these layers;
// it fills the hooks in once at start-up (before pbs_init). Until then, and for
// any hook left null, a built-in default answers: domain level and own level
// 15, no domain type set, mixed levels not allowed, not in a peer domain. The
// default code-level store accepts only levels 1 to 15.
//
// Dispatch thread only.
#pragma once

struct PBDomainHooks {
  // The domain code level in force (gCodeLevel) and this daemon's own (gkTrueDaemonLevel).
  int (*codeLevel)() = nullptr;
  int (*trueDaemonLevel)() = nullptr;
  // Changes the domain code level; traces at traceLevel | 0x10 under header.
  void (*setCodeLevel)(int level, unsigned long traceLevel, const char* header) = nullptr;
  bool (*isDomainCLUSTER)() = nullptr;
  bool (*isDomainFELK)() = nullptr;
  bool (*isDomainMgrEnv)() = nullptr;
  bool (*doesDomainAllowMixing)() = nullptr;
  // Records whether the domain runs daemons of mixed levels.
  void (*setDomainMix)(bool mixed) = nullptr;
  bool (*isPeerDomainEnv)() = nullptr;
};

// Replaces the hooks (null members fall back to the defaults).
void PBSetDomainHooks(const PBDomainHooks& hooks);

namespace PBDomain {
constexpr int kFirstLevel = 1;
constexpr int kLastLevel = 15;
constexpr int kCurrentLevel = 15;

// A level a daemon may speak: 1 to 15.
constexpr bool ValidLevel(int level) { return level >= kFirstLevel && level <= kLastLevel; }

int CodeLevel();
int TrueDaemonLevel();
void SetCodeLevel(int level, unsigned long traceLevel, const char* header);
bool IsDomainCLUSTER();
bool IsDomainFELK();
bool IsDomainMgrEnv();
bool DoesDomainAllowMixing();
void SetDomainMix(bool mixed);
bool IsPeerDomainEnv();

// For tests and the tools that stand in for the start-up code: set the values
// the defaults answer with.
void SetDefaultCodeLevel(int level);
void SetDefaultDomainFlags(bool cluster, bool felk, bool mgrEnv, bool allowMixing);
}  // namespace PBDomain
