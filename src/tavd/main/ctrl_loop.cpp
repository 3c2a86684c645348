// The control loop: one wait for every registered descriptor, then the
// signals, the ready descriptors (write callbacks before read callbacks, each
// in ascending order), the woken waits, and the three work queues.
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "tavd/base/tavd_exit.h"
#include "tavd/cci/cci.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/core/signal_flags.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/alloc/pools.h"
#include "tavd/log/log.h"
#include "tavd/main/main_loop.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"

namespace {

[[noreturn]] void stop(int reason) {
  log_entry(TAVD_EL_STOPPED, TAVD_HERE, {reason});
  tavd_exit(0);
}

void set_mask(int how) {
  int rc = ::pthread_sigmask(how, &signal_mask, nullptr);
  if (rc != 0) {
    log_syscall_err(TAVD_HERE, "pthread_sigmask", rc);
    tavd_exit(1);
  }
}

// Without the resource-manager part, ended children are still reaped.
void reap_children() {
  int status;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

void drain_routing_queue() {
  while (routing_queue_head) {
    // Above the default level: at it, every command would cost a trace write.
    tavd_trace(TRC_ROUTG, 1, 4, "main: routing queue\n");
    routing_elem* list = routing_queue_detach();
    if (tavd_services.rtg_route_cmds) {
      tavd_services.rtg_route_cmds(list);
    } else {
      while (list) {
        routing_elem* n = list->next;
        free_element(POOL_GQE, list);
        list = n;
      }
    }
  }
}

// The thread's signal mask with the daemon's signals let through: the wait
// takes it for its own duration (the signals stay blocked everywhere else),
// which spares unblocking and blocking them around it on every pass.
sigset_t wait_mask() {
  sigset_t m;
  int rc = ::pthread_sigmask(SIG_BLOCK, nullptr, &m);
  if (rc != 0) {
    log_syscall_err(TAVD_HERE, "pthread_sigmask", rc);
    tavd_exit(1);
  }
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&signal_mask, sig) == 1) sigdelset(&m, sig);
  return m;
}

}  // namespace

void ctrl_loop() {
  const sigset_t waiting = wait_mask();
  // Swapped with the queues each pass, so that both keep their room and a
  // pass costs no allocation.
  std::vector<log_conn_cb*> sending;
  std::vector<void*> commands;
  dispatch_wait_start();
  for (;;) {
    ++loop_count;
    tavd_trace(TRC_INIT, 3, 0, "main: pass %llu\n", static_cast<unsigned long long>(loop_count));
    fd_set rset = read_select_mask, wset = write_select_mask;
    bool use_write = num_wfds > 0;
    int nfds = highest_fd + 1, ready = 0;
    if (!(tavd_flags & TAVD_F_WORK_DUE)) {
      for (;;) {
        ready = dispatch_wait(&rset, &wset, use_write, &waiting);
        if (ready >= 0) break;
        if (errno != EINTR) {
          log_syscall_err(TAVD_HERE, "select", errno);
          tavd_exit(1);
        }
      }
    } else {
      // No wait: the signals that came meanwhile are taken all the same.
      set_mask(SIG_UNBLOCK);
      set_mask(SIG_BLOCK);
    }
    tavd_flags &= ~TAVD_F_WORK_DUE;

    if (caught_term) stop(TAVD_STOP_SIGTERM);
    if (caught_chld) {
      caught_chld = 0;
      if (tavd_services.tav_bury_them)
        tavd_services.tav_bury_them();
      else
        reap_children();
    }
    if (caught_alrm) {
      caught_alrm = 0;
      sched_process_work_queue();
    }
    if (use_write)
      for (int fd = 0; fd < nfds && ready > 0; ++fd)
        if (FD_ISSET(fd, &wset)) {
          tavd_trace(TRC_INIT, 3, 1, "main: write %d\n", fd);
          --ready;
          wsoc_call_tbl[fd].callback(wsoc_call_tbl[fd].arg);
        }
    for (int fd = 0; fd < nfds && ready > 0; ++fd)
      if (FD_ISSET(fd, &rset)) {
        tavd_trace(TRC_INIT, 3, 2, "main: read %d\n", fd);
        --ready;
        soc_call_tbl[fd].callback(soc_call_tbl[fd].arg);
      }
    if (tavd_flags & TAVD_F_QRY_AWAKE_Q) {
      sched_process_qry_awake_queue();
      mcp_complete_response_queue();
    }
    if (tavd_flags & TAVD_F_AWAKE_Q) {
      sched_process_awake_queue();
      mcp_complete_response_queue();
    }
    if (tavd_flags & TAVD_F_IMMED_OBSV) {
      tavd_flags &= ~TAVD_F_IMMED_OBSV;
      if (tavd_services.rvo_immediate) tavd_services.rvo_immediate();
      if (tavd_flags & TAVD_F_QRY_AWAKE_Q) {
        sched_process_qry_awake_queue();
        mcp_complete_response_queue();
      }
    }
    drain_routing_queue();
    if (tavd_services.pci_send_to_node) tavd_services.pci_send_to_node();
    // The open response groups are completed after each processing step,
    // not only after the woken queries and waiters: a group a read callback
    // left open (a manager's answer) would otherwise leave the response queue
    // below without being sent, and its client would wait for a later pass.
    mcp_complete_response_queue();
    sending.clear();
    sending.swap(response_queue);
    for (log_conn_cb* s : sending) {
      s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
      if (s->lccb_fd < 0 && !(s->lccb_flags & LCCB_CLOSED_ON_RSP_Q)) {
        if (tavd_services.pci_packet_rsp) tavd_services.pci_packet_rsp(s);
      } else {
        cci_send_rsp(s);
      }
    }
    if (tavd_services.pci_send_to_node) tavd_services.pci_send_to_node();
    commands.clear();
    commands.swap(command_queue);
    for (void* rm : commands)
      if (tavd_services.rm_command_step) tavd_services.rm_command_step(rm);
    if (tavd_flags & TAVD_F_STOP_NORMAL) stop(TAVD_STOP_NORMAL);
    if (tavd_flags & TAVD_F_STOP_FORCED) stop(TAVD_STOP_FORCED);
  }
}
