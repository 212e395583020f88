// The boss key and its settings file "mcconfig.ini".
#pragma once

void LoadBossKeySettings();
