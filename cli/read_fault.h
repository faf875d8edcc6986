// A disk error on the source, injected for tests: both passes ask it before
// each read, so the failure paths run where no real disk fails on cue.
#pragma once

// For tests only: from now on, reads of any source end at byte offset at
// (a short read up to it), and a read from there on fails as a disk error
// would. A negative offset turns the fault off.
void src_fail_at(long long at);

// How many of the n bytes from offset at may be read before the fault: n
// when none is set or it lies further on, 0 when the read must fail.
int fault_room(int n, long long at);
