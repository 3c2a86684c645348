// What kind of domain the daemon runs in, who runs it, the switches the
// control scripts set, and the domain's active product version.
//
// One instance, gDomainInfo, filled once by SetDomain() at start-up; after
// that only a migration request (and the broadcast layer's mixing setters)
// change it. Dispatch thread only.
#pragma once

#include <cstdint>

class TraceStream;

class DomainInfo {
 public:
  enum EDomainType { kFELK = 1, kTELVOX = 2, kCLUSTER = 3 };
  enum EDomainEnvironment { kDOMAINMGR = 1, kKAPT = 2, kSCAFFOLD = 3 };

  DomainInfo() = default;
  ~DomainInfo() = default;

  // Fills the object from the environment (and, in a peer domain, from the
  // active version); true on success, false when the domain cannot be
  // established. A registry failure stops the daemon. Fields set before a
  // failure stay set.
  int SetDomain();

  // Carries out a migration request (flag word and optional version text in
  // cmd, nameLen bytes); null on success, else a static error text. May
  // trace into the controller's reply; called inside a controller request.
  const char* MigrationStatus(short long_, const void* cmd, int nameLen);

  bool IsDomainFELK() const { return domainType == kFELK; }
  bool IsDomainTELVOX() const { return domainType == kTELVOX; }
  bool IsDomainCLUSTER() const { return domainType == kCLUSTER; }
  bool IsDomainMgrEnv() const { return domainEnv == kDOMAINMGR; }
  bool IsKAPTEnv() const { return domainEnv == kKAPT; }
  bool IsScaffoldEnv() const { return domainEnv == kSCAFFOLD; }
  bool IsPeerDomainEnv() const { return IsDomainCLUSTER() && IsDomainMgrEnv(); }

  bool DoesDomainHaveOmniscientOverseer() const { return domainOmniscient; }
  bool IsDomainMixed() const { return domainMixed; }
  bool DoesDomainAllowMixing() const { return domainAllowsMixing; }
  bool IsDomainSafe() const { return domainSafety; }
  bool DoesDomainAllowSimDeath() const { return domainAllowsSimDeath; }
  std::uint32_t get_norq_version() const { return norq_vrmf_vers; }
  bool IsInited() const { return inited; }

  void SetDomainMix(int mixed) { domainMixed = mixed != 0; }
  void SetDomainMixing(int allowed) { domainAllowsMixing = allowed != 0; }

  // Domain control may be delegated to the domain master: peer domain,
  // active version above 2.3.0.9 and domain level at least 11.
  bool IsDomainMergeDelegated() const;
  bool IsHostMbrshipBarrierSupported() const;

 private:
  // Reads the version (environment or registry) and sets the domain level.
  void setPeerDomainVersion();

  EDomainType domainType = kFELK;
  bool domainOmniscient = true;
  bool domainMixed = false;
  bool domainAllowsMixing = true;
  bool domainSafety = true;
  bool domainAllowsSimDeath = true;
  EDomainEnvironment domainEnv = kDOMAINMGR;
  bool domControlDelegated = true;
  bool inited = false;
  std::uint32_t norq_vrmf_vers = 0;
};

// The description line: "Domain info: Type/Omniscience[...] Mixed[...] ...".
TraceStream& operator<<(TraceStream& ts, const DomainInfo* info);

extern DomainInfo gDomainInfo;

// The migration results.
extern const char* const kMigrationBadCommand;
extern const char* const kMigrationStillMixed;
