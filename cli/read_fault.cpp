#include "read_fault.h"

// Set before a pass begins, never during one.
static long long fail_at = -1;

void src_fail_at(long long at) { fail_at = at; }

int fault_room(int n, long long at) {
    if (fail_at < 0 || at + n <= fail_at) return n;
    return at < fail_at ? static_cast<int>(fail_at - at) : 0;
}
