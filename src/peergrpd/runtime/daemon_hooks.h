// What the runtime needs from the daemon's start-up and controller code.
//
// The runtime sits below main and the controller connection, so it cannot call
// them directly. At start-up main registers these hooks; until then each one
// has a safe default. All hooks are called on the dispatch thread only.
#pragma once

// How the subsystem controller asked the daemon to stop.
enum class EStopRequest { kNone, kNormal, kForced, kCancel, kUnknown };

struct DaemonHooks {
  // Records the died event in the mark file. Default: nothing.
  void (*makeMarkFileToDie)() = nullptr;
  // The daemon's orderly exit; must not return. Default: std::exit(code).
  void (*exitTheDaemon)(int code) = nullptr;
  // Whether (and how) the controller asked for a stop; read once per loop
  // pass. Default: never.
  EStopRequest (*stopCondition)() = nullptr;
  // Passes reply text to the controller while a request is being answered.
  // Default: the text goes to standard error.
  void (*informPuts)(const char* text) = nullptr;
  // Carries out what signal handlers left for the loop (a SIGINT or SIGTERM
  // ends the daemon there); called after each descriptor handler and each
  // due job, so that nothing more is served once such a signal came. Must be
  // cheap when nothing is pending. Default: nothing.
  void (*serveSignals)() = nullptr;
};

// Replaces the registered hooks (null members fall back to the defaults).
void SetDaemonHooks(const DaemonHooks& hooks);
const DaemonHooks& GetDaemonHooks();

// Calls through the hooks, with the defaults applied.
void RuntimeMakeMarkFileToDie();
[[noreturn]] void RuntimeExitTheDaemon(int code);
EStopRequest RuntimeStopCondition();
void RuntimeInformPuts(const char* text);
void RuntimeServeSignals();
