#include "peergrpd/daemon/domain_info.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/norq_version.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_prm/prm.h"

DomainInfo gDomainInfo;

const char* const kMigrationBadCommand = "Unknown migration flag given.\n";
const char* const kMigrationStillMixed = "Migration done, but back-level daemons still in domain.\n";

namespace {

// Longest flag word and version text of a migration request.
constexpr std::size_t kMaxFlagWord = 119;
constexpr std::size_t kMaxVersionText = 111;

const char* env(const char* name) { return std::getenv(name); }

bool is(const char* value, const char* a, const char* b = nullptr) {
  return value && (std::strcmp(value, a) == 0 || (b && std::strcmp(value, b) == 0));
}

void setMessagingParameters() {
  kz2PrmSetParameter("mtu", 30240);
  kz2PrmSetParameter("removeFlagMask", -1);
}

// One yes/no switch: unset gives `unset`; other values than the two fail.
bool readSwitch(const char* name, const char* yes, const char* yes2, const char* no,
                const char* no2, bool unset, bool* out) {
  const char* v = env(name);
  if (!v) {
    *out = unset;
    return true;
  }
  if (is(v, yes, yes2)) {
    *out = true;
    return true;
  }
  if (is(v, no, no2)) {
    *out = false;
    return true;
  }
  GS_TRACE(TRACE_FYI) << "Unknown " << name << " setting [" << v << "]" << endl;
  return false;
}

}  // namespace

bool DomainInfo::IsDomainMergeDelegated() const {
  return domControlDelegated && IsDomainCLUSTER() && IsDomainMgrEnv() &&
         norq_vrmf_vers > PackNORQVersion(2, 3, 0, 9) &&
         gCodeLevel.WeAreAtLeastThisLevel(static_cast<CodeLevel::ECodeLevel>(11));
}

bool DomainInfo::IsHostMbrshipBarrierSupported() const {
  return IsPeerDomainEnv() && norq_vrmf_vers > PackNORQVersion(2, 3, 0, 9) &&
         gCodeLevel.WeAreAtLeastThisLevel(static_cast<CodeLevel::ECodeLevel>(11));
}

void DomainInfo::setPeerDomainVersion() {
  unsigned int version = 0;
  const char* text = env("KPD_ACTIVE_NORQ_VERSION");
  if (text && *text) {
    version = cvtNORQVerStringToNumeric(text);
  } else {
    int mixed = 0;
    int rc = obtainKPDVersionFromRegistry(&version, &mixed);
    if (rc != 0) {
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_STARTERR_ER)
                            << "Error occured while accessing /ZEQ/PeerDomain/Resources. RC=" << rc
                            << endl;
      // Domain detection failed: the daemon ends as for a domain it cannot
      // establish, with the bad-arguments code.
      ha_fatal_stop("!\"Error while accessing /ZEQ/PeerDomain/Resources\"", __FILE__, __LINE__,
                    HA_BUILD_STAMP, nullptr, kExitOnBadArgs);
    }
    if (version == 0)
      ha_fatal_stop("!\"No KPD_ACTIVE_NORQ_VERSION is set\"", __FILE__, __LINE__, HA_BUILD_STAMP,
                    nullptr, kExitOnBadArgs);
  }
  norq_vrmf_vers = version;
  CodeLevel::ECodeLevel level = convertNORQVerToGSVer(version);
  gCodeLevel.SetCodeLevel(level, 16, "gCodeLevel");
  GS_TRACE(TRACE_FYI) << "KPD Active NORQ version is " << gsform("0x%08x", version)
                      << " and its GSVERSION is " << static_cast<int>(level)
                      << ", DomainMergeDelegated=" << static_cast<int>(IsDomainMergeDelegated())
                      << ", HostMbrshipBarrierUsed="
                      << static_cast<int>(IsHostMbrshipBarrierSupported()) << endl;
}

int DomainInfo::SetDomain() {
  inited = true;
  GS_TRACE(TRACE_FYI) << "Old " << this;

  const char* type = env("HA_DOMAIN_TYPE");
  if (!type) {
    GS_TRACE(TRACE_FYI) << "HA_DOMAIN_TYPE not set in environment!" << endl;
    return false;
  }
  if (is(type, "TELVOX", "TELVO")) {
    domainType = kTELVOX;
    domainOmniscient = false;
  } else if (is(type, "CLUSTER", "CLUSTERS")) {
    domainType = kCLUSTER;
    domainOmniscient = true;
  } else if (is(type, "FELK", "TEST")) {
    domainType = kFELK;
    domainOmniscient = true;
  } else {
    GS_TRACE(TRACE_FYI) << "Unknown HA_DOMAIN_TYPE setting [" << type << "]" << endl;
    return false;
  }

  const char* environment = env("COHORT_ENVIRONMENT");
  if (!environment) {
    GS_TRACE(TRACE_FYI) << "COHORT_ENVIRONMENT is not set. DOMAINMGR is assumed." << endl;
    domainEnv = kDOMAINMGR;
  } else if (is(environment, "HWCFG", "DOMAINMGR")) {
    domainEnv = kDOMAINMGR;
  } else if (is(environment, "KAPT")) {
    domainEnv = kKAPT;
  } else if (is(environment, "SCAFFOLD")) {
    domainEnv = kSCAFFOLD;
  } else {
    GS_TRACE(TRACE_FYI) << "COHORT_ENVIRONMENT=" << environment
                        << " is not valid. DOMAINMGR will be assumed." << endl;
    domainEnv = kDOMAINMGR;
  }

  const char* mixedLevel = env("COHORTD_MIXEDLEVEL");
  if (!mixedLevel || !*mixedLevel || is(mixedLevel, "yes", "1")) {
    domainMixed = true;
  } else if (is(mixedLevel, "no", "0")) {
    domainMixed = false;
  } else {
    GS_TRACE(TRACE_FYI) << "Unknown COHORTD_MIXEDLEVEL setting [" << mixedLevel
                        << "]...It will be considered as YES." << endl;
    domainMixed = true;
  }

  if (IsDomainCLUSTER() && IsDomainMgrEnv()) {
    setPeerDomainVersion();
  } else if (const char* level = env("COHORTD_CODELEVEL")) {
    gCodeLevel.SetCodeLevel(level, 16, "gCodeLevel");
  } else {
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 16, "gCodeLevel");
  }

  if (const char* dont = env("COHORTD_DONT_DELEGATE_DOMAIN_CONTROL")) {
    if (std::atol(dont) != 0) domControlDelegated = false;
  }

  if (const char* omni = env("COHORTD_OMNISCIENT_OVERSEER")) {
    if (is(omni, "yes")) {
      domainOmniscient = true;
    } else if (is(omni, "no")) {
      domainOmniscient = false;
    } else {
      GS_TRACE(TRACE_FYI) << "Unknown COHORTD_OMNISCIENT_OVERSEER setting [" << omni << "]"
                          << endl;
      return false;
    }
  }
  if (!readSwitch("COHORTD_ALLOW_MIXING", "yes", nullptr, "no", nullptr, true, &domainAllowsMixing))
    return false;
  if (!readSwitch("COHORTD_NEW_FUNCTION", "safe", nullptr, "unsafe", nullptr, true, &domainSafety))
    return false;
  if (!readSwitch("COHORTD_ALLOW_SIMULATE_DEATH", "yes", "1", "no", "0", true,
                  &domainAllowsSimDeath))
    return false;

  GS_TRACE(TRACE_FYI) << "New " << this;
  setMessagingParameters();
  return true;
}

const char* DomainInfo::MigrationStatus(short, const void* cmd, int nameLen) {
  std::string flag, versionText;
  bool tooLong = false;
  if (nameLen > 0 && cmd) {
    const char* p = static_cast<const char*>(cmd);
    std::string text(p, strnlen(p, static_cast<std::size_t>(nameLen)));
    std::size_t pos = 0;
    auto word = [&](std::string* out, std::size_t max) {
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n'))
        ++pos;
      std::size_t start = pos;
      while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n') ++pos;
      *out = text.substr(start, pos - start);
      if (out->size() > max) tooLong = true;
    };
    word(&flag, kMaxFlagWord);
    word(&versionText, kMaxVersionText);
  }

  GS_TRACE(TRACE_FYI) << "peergrpmigrate request from OPCTL in "
                      << (domainOmniscient ? "an omniscient " : "a non-omniscient ")
                      << (IsDomainFELK()      ? "FELK domaim."
                          : IsDomainCLUSTER() ? "Peer domaim."
                                              : "TELVOX/CLUSTER domain.")
                      << endl;

  bool routed = _traceStream.OutputToOPCTL();
  _traceStream.StopOPCTLOutput();
  if (!routed) GS_TRACE(TRACE_FYI) << "Before:" << this;
  std::uint32_t oldVersion = norq_vrmf_vers;
  const char* result = nullptr;

  if (tooLong) {
    // A word longer than the request's fields is no flag we know.
    result = kMigrationBadCommand;
  } else if (!flag.empty() && flag != "done" && flag != "complete") {
    if (flag == "begin") {
      GS_TRACE(TRACE_FYI) << "Migration begins, set domain to allow mixing." << endl;
      SetDomainMixing(true);
    } else {
      result = kMigrationBadCommand;
    }
  } else if (IsPeerDomainEnv()) {
    unsigned int version = versionText.empty() ? 0 : cvtNORQVerStringToNumeric(versionText.c_str());
    if (version == 0) {
      int mixed = 0;
      obtainKPDVersionFromRegistry(&version, &mixed);
    }
    if (version != 0) norq_vrmf_vers = version;
    // A failed read leaves the version as it was; the level follows the
    // version in force, never the 0 of a read that failed.
    gCodeLevel.SetCodeLevel(convertNORQVerToGSVer(norq_vrmf_vers), 2048, "gCodeLevel");
    std::string shown = versionText.empty() ? std::string(gsform("0x%08x", version)) : versionText;
    GS_TRACE(TRACE_FYI) << "NORQ Peer Domain is migrated to version " << shown
                        << ", DomainMergeDelegated=" << static_cast<int>(IsDomainMergeDelegated())
                        << ", HostMbrshipBarrierUsed="
                        << static_cast<int>(IsHostMbrshipBarrierSupported()) << endl;
    SetDomainMix(true);
    SetDomainMixing(false);
  } else if (IsDomainMixed() && DoesDomainHaveOmniscientOverseer()) {
    // Back-level daemons are still here: raising the level would leave them
    // unable to read what the others send.
    GS_TRACE(TRACE_WEIRD) << "In omniscient domain, told migration done, but still mixed." << endl;
    result = kMigrationStillMixed;
  } else {
    GS_TRACE(TRACE_FYI) << "Migration done, set domain to not mixed, and disallow further mixing."
                        << endl;
    gCodeLevel.SetCodeLevel(gkTrueDaemonLevel.GetCodeLevel(), 2048, "gCodeLevel");
    SetDomainMix(false);
    SetDomainMixing(false);
  }

  if (!routed) {
    GS_TRACE(TRACE_FYI) << "After: " << this;
  } else {
    _traceStream.StartOPCTLOutput();
  }
  if (norq_vrmf_vers != oldVersion) {
    if (auto tell = GetDaemonLayerHooks().tellNORQActiveVersionToAllSupplicants) tell();
    setMessagingParameters();
  }
  return result;
}

TraceStream& operator<<(TraceStream& ts, const DomainInfo* info) {
  ts << "Domain info: Type/Omniscience["
     << (info->IsDomainTELVOX() ? "TELVOX/" : info->IsDomainCLUSTER() ? "CLUSTER/" : "FELK/")
     << (info->IsKAPTEnv()         ? "KAPT/"
         : info->IsDomainMgrEnv() ? "PeerDomain/"
         : info->IsScaffoldEnv()  ? "Scaffold/"
                                  : "")
     << (info->IsDomainMergeDelegated() ? "DomMasterDelegated/" : "")
     << (info->DoesDomainHaveOmniscientOverseer() ? "Omniscient" : "NotOmniscient") << "] Mixed["
     << (info->IsDomainMixed() ? "Mixed" : "Uniform") << "] Mixing["
     << (info->DoesDomainAllowMixing() ? "Allowed" : "NotAllowed") << "] Safety["
     << (info->IsDomainSafe() ? "Safe" : "Unsafe") << "] SimulateDeath["
     << (info->DoesDomainAllowSimDeath() ? "Enabled" : "Disabled") << "]" << endl;
  return ts;
}
