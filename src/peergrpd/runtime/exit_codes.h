// Exit codes of the group daemon, and the status of a stop caused from outside.
#pragma once

enum EExitRC {
  kExitOK = 0,
  kExitOnBadArgs = 1,
  kExitOnCannotCreateInstanceFile = 2,
  kExitOnCannotOpenLogFile = 3,
  kExitOnTopologyServicesDied = 4,
  kExitOnOPCTLStopNormal = 5,
  kExitOnOPCTLStopForced = 6,
  kExitOnOPCTLStopCancel = 7,
  kExitOnOPCTLStopUnknownType = 8,
  kExitOnGotFatalSignal = 9,
  kExitOnMergeOldNSDissolvedOK = 10,
  kExitOnMergeOldNSDissolveNotACKed = 11,
  kExitOnMergePeon = 12,
  kExitOnNSDeletedMe = 13,
  kExitOnNSDeletedMeWithTOP2 = 14,
  kExitOnGotNonStaleProclaimFromNS = 15,
  kExitOnTopologyServicesNotUp = 16,
  kExitMasterDaemonNotResponding = 17,
  kExitMasterDaemonStopped = 18,
  // Not one of the orderly exits: the daemon stopped after a fatal report whose
  // cause lay outside its own state (environment, domain, outside library).
  kExitOnFatalStop = 19,
};
