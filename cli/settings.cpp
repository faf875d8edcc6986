#include "settings.h"

uint8_t esc_code = 0x82;
int16_t min_len = 5;
