// The two settings of a run. apply_switches is their only writer; from the
// banner on they stay fixed.
#pragma once

#include <cstdint>

extern uint8_t esc_code;  // escape byte of the list entries
extern int16_t min_len;   // shortest run that may become a line
