// The few shell commands the programs run. There is no shell behind this:
// each known command form is carried out with direct system calls on device
// paths, so nothing in an argument can change what runs. Known forms:
//   echo WORDS > PATH        echo WORDS >> PATH
//   rm [-f] PATH...          (a '*' in the last component matches names)
//   chmod OCTAL PATH...
//   mkdir PATH               (one folder; its parent must exist)
//   mount -t TYPE SOURCE TARGET     umount TARGET
//   insmod PATH [PARAMS...]         rmmod NAME
//   logcat -v FORMAT -f PATH [&]    (follows the system log into PATH; without
//                                    '&' it runs for as long as logging runs)
//   sync
// Every command is recorded as an effect ("shell CMD"). Anything else, and
// any shell syntax beyond the forms above (; | $ ` quotes, subshells), is
// refused, logged and recorded ("shell refused CMD").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Status as system(3) reports it: 0 on success, an exit status of 1 in the
// high byte (256) when the command failed, 127 << 8 when it was refused.
int platform_system(const char* command);

#ifdef __cplusplus
}
#endif
