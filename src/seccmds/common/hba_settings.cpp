// The host-authentication settings the daemon's configuration reader fills
// in a program that links it (see cas_config.h): the commands that read the
// configuration link this one definition.
#include "platform/kz_cas/cas_config.h"

char cas__hba_private_key_fname[4096];
char cas__hba_public_key_fname[4096];
char cas__hba_trusted_host_list_fname[4096];
std::int32_t cas__hba_using_ssh_keys;
std::int32_t cas__hba_key_generation_method;
