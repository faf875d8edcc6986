// The settings' values before any switch: escape byte 0x82, strings of at
// least five bytes.
#include "settings.h"

uint8_t esc_code = 0x82;
int16_t min_len = 5;
