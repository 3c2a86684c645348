// The engine's use of the refresh dispatcher child.
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/refresh_dispatcher.h"
#include "pulsard/protocol/message_kinds.h"

void ProtocolEngine::start_refresh_dispatcher() {
  if (!settings_.spawn_refresh_command) return;
  prepared_command cmd;
  const std::string program = settings_.group_name + "ctrl";
  if (!prepare_command(program, {program, "-r"}, "", cmd)) {
    // Said once: every packet of a peer of another instance would say it again.
    if (!refresh_command_missing_said_)
      report("check_diff_mach_inst", 0,
             "Refresh command %s not found in the search path; this is not reported again until it is found.\n",
             program.c_str());
    refresh_command_missing_said_ = true;
    return;
  }
  refresh_command_missing_said_ = false;
  pid_t pid = spawn_prepared_command(cmd);
  if (pid < 0) {
    report("check_diff_mach_inst", 0, "Could not start the refresh command %s.\n", program.c_str());
    return;
  }
  refresh_pid = pid;
  refresh_unfinished_polls = 0;
}

void ProtocolEngine::cleanup_refresh_proc() {
  if (refresh_pid <= 0) return;
  int status = 0;
  switch (reap_child(refresh_pid, status)) {
    case ReapResult::kError:
      report("cleanup_refresh_proc", 157, "2523-156 Error %d in waitpid() system call.\n", status);
      // A child that cannot be waited for is never reaped: forget it, or every
      // pass of the main loop would report the same error again.
      refresh_pid = 0;
      break;
    case ReapResult::kSignalled:
      report("cleanup_refresh_proc", 158, "2523-157 Refresh dispatcher process terminated with signal %d.\n", status);
      [[fallthrough]];
    case ReapResult::kExited:
    case ReapResult::kNone:
      refresh_pid = 0;
      refresh_unfinished_polls = 0;
      break;
    case ReapResult::kRunning:
      if (++refresh_unfinished_polls > 50) {
        refresh_unfinished_polls = 0;
        report("cleanup_refresh_proc", 156, "2523-155 Refresh dispatcher process pid %ld has not finished.\n",
               static_cast<long>(refresh_pid));
      }
      break;
  }
}

ProtocolEngine::refresh_view ProtocolEngine::refresh_access() {
  return refresh_view{adapter_control,       adapter_enabled, adapter_force_disable, send_receive_enabled,
                      broadcast_enabled,     net_broadcast_enabled, netname,            nettype,
                      &am_group,             &offsets_in_use,       &dw,                &Trefresh};
}

void ProtocolEngine::move_offsets(const server_state_offset_pair* pairs) {
  std::vector<std::pair<int, int>> moves;
  for (const server_state_offset_pair* p = pairs; p->from_offset != -1; ++p) moves.emplace_back(p->from_offset, p->to_offset);
  am_group.offset_move(pairs);
  fragmenter_->move_offsets(moves);
}

void ProtocolEngine::deallocate_offset(int offset) {
  fragmenter_->release_offset(offset);
  // The network is gone with its record: clients still waiting for grace on it are
  // told it failed rather than left without an answer.
  if (am_group.is_entry_allocated(offset)) hooks_->cleanup_graceList(offset);
  am_group.deallocate_entry(offset);
}

void ProtocolEngine::set_configuration_instance(std::uint32_t machinesId, std::uint32_t machinesInst) {
  settings_.machinesId = machinesId;
  settings_.machinesInst = machinesInst;
}

void ProtocolEngine::send_propagation_proclaim() {
  EngineScope scope(*this);
  server_state& s = cur();
  PROCbroadcast(GROUP_PROCLAIM, s.origLocalProcTbl, s.origNonLocalProcTbl, 1);
}
