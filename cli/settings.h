// The settings of a run. apply_switches is their only writer; from the
// banner on they stay fixed.
#pragma once

#include <cstdint>

#include "scanner.h"

// The share's default, /L32: more than half.
constexpr uint8_t default_share = 50;

extern uint8_t esc_code;      // escape byte of the list entries
extern int16_t min_len;       // shortest run that may become a line
extern uint8_t letter_share;  // percent of letters and blanks a line needs
                              // more than; 0 for any
extern uint8_t wide_units;    // a wide_order: the units listed beside bytes
extern uint8_t offset_radix;  // radix of the offset before each line; 0: none
extern uint8_t text_chars;    // 1: characters beyond ASCII join runs
extern bool esc_given;        // an /E switch set esc_code

// The escape byte with characters beyond ASCII and no /E: DEL never stands
// in a string, so no text byte is escaped and every line is UTF-8.
constexpr uint8_t chars_esc = 0x7F;

// The settings of the run's passes, as the switches left them.
scan_settings run_settings();
