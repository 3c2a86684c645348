// A second thread for the other half of a private-key operation with factors:
// the caller hands the half modulo Q to it, computes the half modulo P
// itself, and then takes Q's result. One operation at a time uses the helper;
// an operation that finds it taken, a process whose helper could not start,
// and a process with one processor compute both halves on the calling thread.
// The helper never decides anything from the values: each half runs the same
// constant-time code whichever thread runs it, and when the helper has not
// begun by the time the caller's own half is done, the caller takes the job
// back and runs it itself, so a busy machine costs no more than one thread.
#pragma once

namespace ha::crypto {

// Offers job(arg) to the helper thread (started at the first offer, with every
// signal blocked, so the process's signals still reach its own threads). True:
// the job is the helper's until crtHelperFinish, which the caller must call
// once before it touches what the job writes. False: the helper is taken, off
// or could not start; the caller runs the job itself. Any thread.
bool crtHelperOffer(void (*job)(void *arg), void *arg);

// Returns once the offered job has run: on the helper, or on the calling
// thread when the helper had not begun it yet. Waits briefly by spinning, then
// in the kernel.
void crtHelperFinish();

// Wakes the helper ahead of a private-key operation the caller expects to
// start soon (within about 150 µs), so that the helper's wake-up overlaps the
// caller's own work instead of delaying the operation's second half; the
// helper spins for the offer meanwhile and sleeps again when none comes.
// Nothing when the helper is busy, off or cannot start. Any thread.
void crtHelperWakeAhead();

// Lets private-key operations use the helper (true, the default) or keeps
// them on the calling thread (false). Process-wide; for tests and the
// benchmark.
void rsaCrtTwoThreads(bool on);

}  // namespace ha::crypto
