// The settings' values before any switch: escape byte 0x82, strings of at
// least five bytes of which more than half are letters or blanks, bytes
// only, no offsets.
#include "settings.h"

uint8_t esc_code = 0x82;
int16_t min_len = 5;
uint8_t letter_share = default_share;
uint8_t wide_units = 0;
uint8_t offset_radix = 0;

scan_settings run_settings() {
    return {min_len, esc_code, {letter_share, wide_units, offset_radix}};
}
