// The faults of a build for tests; set before a pass begins, never during
// one, so the workers only read them.
#include "test_hooks.h"

static read_hook on_read;
static write_hook on_write;
static open_hook on_open;
static long long fail_at = -1;
static bool empty_fails, unreserve_fails, close_fails;

void set_read_hook(read_hook h) { on_read = h; }
void set_write_hook(write_hook h) { on_write = h; }
void set_open_hook(open_hook h) { on_open = h; }
void fail_empty(bool on) { empty_fails = on; }
void fail_unreserve(bool on) { unreserve_fails = on; }
void fail_close(bool on) { close_fails = on; }

static int fail_room(int n, long long at) {
    if (at + n <= fail_at) return n;
    return at < fail_at ? static_cast<int>(fail_at - at) : 0;
}

void src_fail_at(long long at) {
    fail_at = at;
    on_read = at < 0 ? nullptr : fail_room;
}

int read_room(int n, long long at) { return on_read ? on_read(n, at) : n; }
int write_room(int n) { return on_write ? on_write(n) : n; }

void between_opens() {
    if (on_open) on_open();
}

bool empty_allowed() { return !empty_fails; }
bool unreserve_allowed() { return !unreserve_fails; }
bool close_allowed() { return !close_fails; }
