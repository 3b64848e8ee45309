// How the charger item reads the power-supply nodes' texts and judges a
// measurement, apart from reading the nodes and switching charging: the
// worker hands the texts it read (as the nodes gave them) to charge_judge,
// which returns the figures it shows and the verdict.
//
// Pure functions over the texts given: no locks, no waits, no log lines;
// nothing here ends the process.
#pragma once

enum {
  CHARGE_SAMPLES = 50,       // current readings per measurement ...
  CHARGE_SAMPLE_FIRST = 10,  // ... of which the sorted readings 10 to 39 count
  CHARGE_SAMPLE_COUNT = 30,
  CHARGE_FGU_READINGS = 3,   // fuel-gauge readings of the external charger IC rule
  CHARGE_PASS_MA = 200,      // sampled current that passes
  CHARGE_FULL_MV = 4150,     // a battery at this voltage or more is full
  CHARGE_FGU_PASS_MA = -40,  // a fuel-gauge reading at or above this: charging
  CHARGE_FGU_SWING_MA = 300, // the current swing that shows the charger switching
};

// How the current node's text is to be read.
enum {
  CHARGE_MODE_SAMPLED = 0,      // a number: sample it
  CHARGE_MODE_EXTERNAL_IC = 1,  // "ext charge ic": the fuel gauge tells
  CHARGE_MODE_DISCHARGING = 2,  // "discharging": nothing to measure
};

// The texts of one measurement, each terminated; an unreadable node is "".
struct charge_texts {
  const char* battery_voltage;          // mV
  const char* current;                  // the current node's first text: the mode
  const char* samples[CHARGE_SAMPLES];  // sampled mode: the readings that follow (mA)
  int fgu_count;                        // external IC mode: readings taken so far, 0 to 3
  const char* fgu[CHARGE_FGU_READINGS]; // the fuel gauge's I1, I2, I3 (mA)
};

struct charge_figures {
  int mode;         // CHARGE_MODE_*
  int battery_mv;
  int current_ma;   // sampled mode: the integer average of the middle readings
  int fgu_ma[CHARGE_FGU_READINGS];  // the readings given, 0 for those not taken
  // I1 - I2 and I3 - I2 once all three readings are there (they can pass
  // the int range), else 0.
  long long diff1, diff2;
  // RL_PASS or RL_FAIL, or 0 while undecided: discharging, or the external
  // IC rule needs the readings not yet taken.
  int verdict;
  int battery_full; // 1 when a sampled measurement fails on a full battery
};

// A number node's text as the driver writes it: leading blanks, a sign and
// decimal digits, anything after them ignored; no digits read 0. A value
// beyond the int range reads as the nearest limit.
int charge_node_int(const char* text);
// The mode `current_text` calls for.
int charge_current_mode(const char* current_text);
// Judges one measurement. `t->samples` are only read in sampled mode,
// `t->fgu` only in external IC mode (the first `t->fgu_count`).
void charge_judge(const charge_texts* t, charge_figures* f);
