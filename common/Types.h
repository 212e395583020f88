// Basic types of the engine. Everything above includes this first.
#pragma once

#include <cstddef>
#include <stddef.h>
#include <stdint.h>

typedef uint8_t  _byte;
typedef uint16_t _word;
typedef uint32_t _dword;
typedef uint64_t _qword;
typedef int64_t  _large;
typedef wchar_t  _char;   // UTF-16 code unit on both Windows targets

constexpr std::nullptr_t _null = nullptr;

static_assert(sizeof(_char) == 2, "the engine's text is UTF-16");

#define MC_WIDEN2(x) L##x
#define MC_WIDEN(x) MC_WIDEN2(x)

// Non-fatal precondition check: writes the assertion report to the error log
// and evaluates to the condition, so callers can still bail out themselves.
void ReportAssertion(const _char* condition, const _char* file, int line);
#define MC_ASSERT(cond) \
    ((cond) ? true : (ReportAssertion(L"" #cond, MC_WIDEN(__FILE__), __LINE__), false))

#define MC_COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

// What a container hands out for an invalid index, after reporting it: a
// scratch item, reset on every use, that nobody else reads.
template <typename T>
T& InvalidIndexItem() {
    static T sScratch;
    sScratch = T();
    return sScratch;
}
