#include "common/Scramble.h"

namespace Scramble {

// The pattern repeats every 32 bytes: four words, each followed by 4 bytes
// that are left alone.
static const _dword _PERIOD = 32;

void Keyed(void* bytes, _dword count, const Digest128& key, _dword offset) {
    _byte* p = (_byte*)bytes;
    if (p == _null || count == 0)
        return;
    const _dword words[4] = {key.w0, key.w1, key.w2, key.w3};
    _byte mask[_PERIOD];
    for (_dword i = 0; i < _PERIOD; i++)
        mask[i] = (i % 8) < 4 ? (_byte)(words[(i / 8) % 4] >> (8 * (i % 4))) : 0;
    _dword phase = offset % _PERIOD;
    for (_dword i = 0; i < count; i++) {
        p[i] ^= mask[phase];
        phase = (phase + 1) % _PERIOD;
    }
}

void Bytes(void* bytes, _dword count, _byte value) {
    _byte* p = (_byte*)bytes;
    if (p == _null)
        return;
    for (_dword i = 0; i < count; i++)
        p[i] ^= value;
}

} // namespace Scramble
