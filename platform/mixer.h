// Sound card mixer controls, in the shape of tinyalsa's mixer calls: open a
// card, find a control by its name, set one of its values, close. The
// voice-trigger item switches its microphone bias this way.
//
// On the device these are the ALSA control ioctls on "/dev/snd/controlC<N>".
// On the host the card is the plain file "/dev/snd/controlC<N>" under the
// device root, one control a line, its values after "=" separated by blanks:
//
//   micbias2 power=0
//   ADC Capture Volume=40 40
//
// mixer_open reads the file once; mixer_ctl_set_value rewrites it whole
// (replaced under a new name, so a reader never sees half a file), which is
// how the simulator and the tests see what a program set. Names are matched
// whole and in letter case.
//
// Threads: one mixer is used by one thread at a time. Nothing here ends the
// process.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct mixer;
struct mixer_ctl;

// The mixer of `card`, or NULL with errno (ENOENT: no such card, EINVAL: its
// control list cannot be read, ENOMEM).
struct mixer* mixer_open(unsigned int card);
// Releases the mixer and its controls. NULL is ignored.
void mixer_close(struct mixer* mixer);
// The control called `name`, owned by the mixer (valid until mixer_close),
// or NULL when the card has none of that name or an argument is NULL.
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name);
// Sets value `id` (0 for a single-valued control) of the control. 0, or
// -EINVAL for a NULL control or an `id` beyond its values, or a negative
// errno when the card did not take it.
int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value);

#ifdef __cplusplus
}
#endif
