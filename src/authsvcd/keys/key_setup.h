// Host keys and trusted host list at start-up, on a key set-up thread of its
// own: on a node's first start the key pair and the list (with this host's
// names and addresses, all holding its public key) are created; on later
// starts they are checked, and what an interrupted creation left behind is
// repaired. A private key file that others may read, or a list that others
// may write, is refused (checked with lstat: a link counts as neither).
// The outcome goes into the request queue's key set-up word: 1 ready, or 2,
// which makes the daemon stop in order without answering a request.
#pragma once

// Start-up step 11: 0 when the thread runs; when it cannot be started the
// set-up runs right here and its result is returned.
int cas__start_keyfer_thread();
void *cas__keyfile_checker(void *);

// The set-up itself: 0, or the failure (21 file problems, 23 internal,
// 6 memory, 1 a temporary key file appeared meanwhile, 4 from the local
// host check, and the library's codes passed on).
int cas__setup_has();

// The set-up's steps, exposed for their tests.
int cas__test_ssh_keyfiles(const char *keyfile);
int cas__test_hba_keyfiles(const char *private_file, const char *public_file, const char *private_tmp,
                           const char *public_tmp);
int cas__create_init_hba_keyfiles(const char *private_file, const char *public_file);
int cas__test_has_thlfile(const char *thl);
int cas__create_init_hba_thlfile(const char *thl, int recover);
int cas__check_host();
int cas__test_thlfile_key(const char *hostname);
