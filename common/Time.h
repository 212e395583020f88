// Millisecond tick, local time and the high-resolution counter.
#pragma once

#include "common/Types.h"

struct LocalTime {
    _word mYear, mMonth, mDayOfWeek, mDay, mHour, mMinute, mSecond, mMillisecond;
};

namespace Time {

// Milliseconds since the system started; wraps.
_dword Tick();
LocalTime Local();
_qword Counter();
// (end - start) * 1000 / frequency; 0 without a counter.
double ElapsedMs(_qword start, _qword end);

} // namespace Time
