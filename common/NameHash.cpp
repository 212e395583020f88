/*
 * Computes the three name hashes, each walking the terminated text once over folded units.
 */
#include "common/NameHash.h"

namespace NameHash {

// Only ASCII a to z fold.
static inline _dword Fold(_char c) { return (c >= L'a' && c <= L'z') ? (_dword)(c - 32) : (_dword)c; }

_dword Hash1(StringPtr text) {
    _dword s1 = 0x7FED7FED, s2 = 0xEEEEEEEE;
    for (const _char* p = text.Text(); *p != 0; p++) {
        _dword c = Fold(*p);
        s1 = (s1 + s2) ^ c;
        s2 = c + s1 + s2 + (s2 << 5) + 3;
    }
    return s1;
}

_dword Hash2(StringPtr text) {
    _dword h = 0;
    for (const _char* p = text.Text(); *p != 0; p++)
        h = h * 31 + Fold(*p);
    return h;
}

_dword Hash3(StringPtr text) {
    _dword sums[4] = {0, 0, 0, 0};
    _dword i = 0;
    for (const _char* p = text.Text(); *p != 0; p++, i++)
        sums[i & 3] += Fold(*p) & 0xFF;
    // Each lane sums the low bytes of every fourth unit: "ab" folds to 0x41, 0x42 and gives
    // 0x4241.
    return sums[0] | (sums[1] << 8) | (sums[2] << 16) | (sums[3] << 24);
}

} // namespace NameHash
