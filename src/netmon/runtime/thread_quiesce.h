// Waiting, before an adapter is closed, until the send thread has sent what it holds
// and the receive thread has acknowledged that it stopped reading.
#pragma once

class send_thread;
class receive_thread;

// Waits up to 10 s for each thread, logging whether it quiesced; the close goes on
// either way. Main thread. Bounded: a thread stuck in a send would otherwise hold
// the main thread, which answers the daemon's probes, until the daemon took the
// module for hung and killed it; the close that follows takes the sockets' lock,
// so a send still under way ends before its descriptor is closed.
void wait_for_threads_to_quiesce(send_thread& sender, receive_thread& receiver);
