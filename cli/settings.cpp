// The settings' values before any switch: escape byte 0x82, strings of at
// least five bytes of which more than half are letters or blanks, bytes
// only, no offsets, ASCII alone.
#include "settings.h"

uint8_t esc_code = 0x82;
int16_t min_len = 5;
uint8_t letter_share = default_share;
uint8_t wide_units = 0;
uint8_t offset_radix = 0;
uint8_t text_chars = 0;
bool esc_given = false;

scan_settings run_settings() {
    uint8_t esc = text_chars && !esc_given ? chars_esc : esc_code;
    return {min_len, esc, {letter_share, wide_units, offset_radix, text_chars}};
}
