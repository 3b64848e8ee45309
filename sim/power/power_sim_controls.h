// Controls of the simulated legacy module "power.wdmk.so", exported by the
// module library itself; reached through dlsym (sim::power::Module).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Every call so far, one "op(args)" line each, in call order, as a malloc'd
// text the caller frees.
char* power_sim_calls(void);
// Forgets the calls and restores every setting below.
void power_sim_reset(void);
// "modes" (platform modes reported, default 2; the first two have voters),
// "fail_voters" / "fail_stats" (nonzero: that operation fails), "ops" (bit N
// keeps the operation at table position N, default 0x1ff). 0, or -1 for an
// unknown key.
int power_sim_set(const char* key, long value);

#ifdef __cplusplus
}
#endif
