// A shared object that is no mechanism module: it has no "mpm_init".
extern "C" int not_an_mpm_init(void) { return 0; }
