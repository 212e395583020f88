#include "launcher/windows/BossKey.h"
#include "common/Log.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/Tray.h"

#include <commctrl.h>

static const _char* const sSettingsFile = L"mcconfig.ini";

void (*gBossPagesHook)(bool hide) = _null;

void LoadBossKey() {
    LauncherState& state = LauncherState::Instance();
    HANDLE file = ::CreateFileW(sSettingsFile, GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING, 0, _null);
    if (file == INVALID_HANDLE_VALUE)
        return;
    _byte bytes[8];
    DWORD read = 0;
    if (::ReadFile(file, bytes, 8, &read, _null) && read == 8) {
        _dword key = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((_dword)bytes[3] << 24);
        _dword enabled = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((_dword)bytes[7] << 24);
        state.mBossHotKey = (int)key;
        state.mBossHotKeyEnabled = enabled != 0;
    }
    ::CloseHandle(file);
}

bool SaveBossKey() {
    LauncherState& state = LauncherState::Instance();
    DWORD attributes = ::GetFileAttributesW(sSettingsFile);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetFileAttributesW(sSettingsFile, FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(sSettingsFile);
    }
    HANDLE file = ::CreateFileW(sSettingsFile, GENERIC_WRITE, 0, _null, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, _null);
    if (file == INVALID_HANDLE_VALUE) {
        Log::Error(L"[MC] Cannot write %ls, error %d", sSettingsFile, (int)::GetLastError());
        return false;
    }
    _dword key = (_dword)state.mBossHotKey, enabled = state.mBossHotKeyEnabled ? 1 : 0;
    _byte bytes[8] = {(_byte)key, (_byte)(key >> 8), (_byte)(key >> 16), (_byte)(key >> 24),
                      (_byte)enabled, 0, 0, 0};
    DWORD written = 0;
    bool ok = ::WriteFile(file, bytes, 8, &written, _null) && written == 8;
    ::CloseHandle(file);
    return ok;
}

bool RegisterBossKey(HWND window, int value) {
    ::UnregisterHotKey(window, 0);
    if (value == 0)
        return false;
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
    LauncherState& state = LauncherState::Instance();
    FrameWindow* first = state.Frame(_FRAME_FIRST);
    if (first != _null && first->IsVisible())
        return;
    MainWindow& main = MainWindow::Instance();
    if (!main.Exists())
        return;
    if (main.IsVisible()) {
        if (withTray)
            RemoveTrayIcon(main.Handle());
        main.Hide();
        if (gBossPagesHook != _null)
            gBossPagesHook(true);
        for (int i = 1; i < _FRAME_COUNT; i++)
            if (FrameWindow* frame = state.Frame(i))
                frame->Hide();
    } else {
        if (withTray)
            AddTrayIcon(main.Handle(), state.mTitle);
        main.Show();
        if (::IsIconic(main.Handle()))
            ::ShowWindow(main.Handle(), SW_RESTORE);
        if (gBossPagesHook != _null)
            gBossPagesHook(false);
    }
}

bool SaveBossKeyFromFrame(int frameIndex, int controlId) {
    LauncherState& state = LauncherState::Instance();
    FrameWindow* frame = state.Frame(frameIndex);
    if (frame == _null)
        return false;
    int key = frame->GetHotKey(controlId);
    bool enabled = frame->IsChecked(controlId);
    int modifiers = (key >> 8) & 0xFF;
    if (enabled && modifiers == 0) {
        if (state.Frame(_FRAME_CONFIRM) != _null)
            ShowPrompt(L"", state.mBossKeyPrompt, _CONFIRM_NONE);
        else
            gPromptBox(frame->Handle(), state.mBossKeyPrompt, state.mTitle, MB_OKCANCEL);
        return false;
    }
    state.mBossHotKey = modifiers != 0 ? key : 0;
    state.mBossHotKeyEnabled = enabled;
    MainWindow& main = MainWindow::Instance();
    if (main.Exists()) {
        if (enabled)
            RegisterBossKey(main.Handle(), state.mBossHotKey);
        else
            ::UnregisterHotKey(main.Handle(), 0);
    }
    SaveBossKey();
    frame->Hide();
    return true;
}
