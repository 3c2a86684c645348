// The orderly stop (SIGUSR1, or SIGTERM through it), run on the signal
// thread: every socket of a queued or served request is shut down, the
// server socket and its file removed, stale client sockets removed, the
// threads given up to half a second to end, and the process ends with the
// stop's exit code (0, or 16 when the key set-up failed).
#pragma once

[[noreturn]] void cas__server_cleanup(int signal);
