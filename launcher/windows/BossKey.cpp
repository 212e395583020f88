/*
 * Keeps the boss key in the mBossKey record of WindowSettings, which is the only state these
 * functions share. LoadBossKey fills it from the 8-byte settings file, SaveBossKeyFromFrame fills
 * it from a settings frame, and SaveBossKey writes it back. The file holds two little-endian
 * 32-bit words: the hot-key value in hot-key control form, then a flag that is nonzero when the
 * key is enabled. RegisterBossKey turns that value into global hot key id 0 on the main window,
 * and BossToggle is the action that hot key drives. SaveBossKeyFromFrame checks the key first,
 * then stores, registers and saves it, in that order.
 */
#include "launcher/windows/BossKey.h"
#include "common/Log.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/Tray.h"
#include "launcher/windows/WebWindow.h"
#include "launcher/windows/WindowSettings.h"
#include "platform/File.h"

#include <commctrl.h>

static const _char* const sSettingsFile = L"mcconfig.ini";

// Assembles a little-endian 32-bit value, so bytes 01 02 00 00 give 0x0201. The last byte is
// widened to _dword before its shift so bit 31 is not shifted into a signed int.
static _dword ReadU32(const _byte* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((_dword)bytes[3] << 24);
}

void LoadBossKey() {
    BossKeySettings& settings = WindowSettings::Instance().mBossKey;
    File file;
    // A missing file, or one shorter than 8 bytes, returns before any field is written, so
    // mBossKey keeps whatever it held.
    if (!file.OpenRead(sSettingsFile))
        return;
    _byte bytes[8];
    if (!file.Read(bytes, 8))
        return;
    settings.mHotKey = (int)ReadU32(bytes);
    settings.mEnabled = ReadU32(bytes + 4) != 0;
}

bool SaveBossKey() {
    const BossKeySettings& settings = WindowSettings::Instance().mBossKey;
    _dword key = (_dword)settings.mHotKey, enabled = settings.mEnabled ? 1 : 0;
    _byte bytes[8] = {(_byte)key, (_byte)(key >> 8), (_byte)(key >> 16), (_byte)(key >> 24),
                      (_byte)enabled, 0, 0, 0};
    // Written beside and moved over: a failed write leaves the old settings.
    String temporary = String(sSettingsFile) + L".tmp";
    if (!Files::SaveBytes(temporary, bytes, 8) || !Files::Move(temporary, sSettingsFile)) {
        Log::Error(L"[MC] Cannot write %ls, error %d", sSettingsFile, (int)::GetLastError());
        Files::Delete(temporary);
        return false;
    }
    return true;
}

bool RegisterBossKey(HWND window, int value) {
    ::UnregisterHotKey(window, 0);
    // Hot key 0 is unregistered before value is checked, so passing 0 also drops the old
    // registration.
    if (value == 0)
        return false;
    // The hot-key control packs the virtual key in the low byte and its HOTKEYF_ flags in the next
    // byte. For example, 0x0351 has flags 3 (shift and control) and key 0x51, and it is registered
    // as MOD_SHIFT | MOD_CONTROL with key 0x51.
    int flags = (value >> 8) & 0xFF;
    UINT modifiers = 0;
    if (flags & HOTKEYF_ALT)
        modifiers |= MOD_ALT;
    if (flags & HOTKEYF_CONTROL)
        modifiers |= MOD_CONTROL;
    if (flags & HOTKEYF_SHIFT)
        modifiers |= MOD_SHIFT;
    return ::RegisterHotKey(window, 0, modifiers, value & 0xFF) != FALSE;
}

void BossToggle(bool withTray) {
    WindowSettings& settings = WindowSettings::Instance();
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    // While frame window 0 is visible the toggle does nothing in either direction.
    if (first != _null && first->IsVisible())
        return;
    MainWindow& main = MainWindow::Instance();
    if (!main.Exists())
        return;
    if (main.IsVisible()) {
        if (withTray)
            RemoveTrayIcon(main.Handle());
        main.Hide();
        BossTogglePages(true);
        // Frames 1 and up are hidden on the way out but are not shown again on the way back.
        for (int i = 1; i < _FRAME_COUNT; i++)
            if (FrameWindow* frame = FrameWindow::At(i))
                frame->Hide();
    } else {
        if (withTray)
            AddTrayIcon(main.Handle(), settings.mMain.mTitle);
        main.Show();
        // Showing a minimized window leaves it minimized, so it is restored explicitly.
        if (::IsIconic(main.Handle()))
            ::ShowWindow(main.Handle(), SW_RESTORE);
        BossTogglePages(false);
    }
}

bool SaveBossKeyFromFrame(int frameIndex, int controlId) {
    WindowSettings& settings = WindowSettings::Instance();
    FrameWindow* frame = FrameWindow::At(frameIndex);
    if (frame == _null)
        return false;
    int key = frame->GetHotKey(controlId);
    bool enabled = frame->IsChecked(controlId);
    int modifiers = (key >> 8) & 0xFF;
    // An enabled key needs at least one modifier. With the box checked, 0x0051 is refused; with
    // the box unchecked, it is stored as 0 and disabled.
    if (enabled && modifiers == 0) {
        if (FrameWindow::At(_FRAME_CONFIRM) != _null)
            ShowPrompt(L"", settings.mPrompts.mBossKeyTooSimple, _CONFIRM_NONE);
        else
            gPromptBox(frame->Handle(), settings.mPrompts.mBossKeyTooSimple, settings.mMain.mTitle, MB_OKCANCEL);
        return false;
    }
    // A key without modifiers is stored as 0, which RegisterBossKey treats as no key.
    settings.mBossKey.mHotKey = modifiers != 0 ? key : 0;
    settings.mBossKey.mEnabled = enabled;
    MainWindow& main = MainWindow::Instance();
    if (main.Exists()) {
        // Registration changes only when the main window exists; otherwise the stored settings are
        // used later.
        if (enabled)
            RegisterBossKey(main.Handle(), settings.mBossKey.mHotKey);
        else
            ::UnregisterHotKey(main.Handle(), 0);
    }
    SaveBossKey();
    frame->Hide();
    return true;
}
