// The settings a program that links the configuration reader defines; a
// test program includes this once.
#pragma once

#include <cstdint>

char cas__hba_private_key_fname[4096];
char cas__hba_public_key_fname[4096];
char cas__hba_trusted_host_list_fname[4096];
std::int32_t cas__hba_using_ssh_keys;
std::int32_t cas__hba_key_generation_method;
