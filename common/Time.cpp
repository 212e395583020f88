/*
 * Wraps the Windows tick count, local clock and performance counter in the engine's own types.
 */
#include "common/Time.h"

#include <windows.h>

namespace Time {

_dword Tick() { return ::GetTickCount(); }

LocalTime Local() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    LocalTime t = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    return t;
}

_qword Counter() {
    LARGE_INTEGER value;
    ::QueryPerformanceCounter(&value);
    return (_qword)value.QuadPart;
}

double ElapsedMs(_qword start, _qword end) {
    // The frequency is queried once and cached; a failed query leaves 0 and is retried on the next
    // call. The signed difference makes an end before start negative.
    static _qword sFrequency = 0;
    if (sFrequency == 0) {
        LARGE_INTEGER frequency;
        if (::QueryPerformanceFrequency(&frequency))
            sFrequency = (_qword)frequency.QuadPart;
    }
    if (sFrequency == 0)
        return 0.0;
    return (double)(_large)(end - start) * 1000.0 / (double)sFrequency;
}

} // namespace Time
