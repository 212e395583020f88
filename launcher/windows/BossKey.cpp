#include "launcher/windows/BossKey.h"

void LoadBossKeySettings() {}
