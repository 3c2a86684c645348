// Settings of the metagroup layer, read once from the environment.
#pragma once

// Seconds between retries of a join that got no answer: "COHORTD_JOIN_RETRY_INTERVAL",
// a plain decimal number, default (and for 0 or garbage) 60.
unsigned long MGJoinRetrySeconds();
// Seconds before a delayed self-delete starts: 25.
constexpr unsigned long kMGSelfDeleteSeconds = 25;
