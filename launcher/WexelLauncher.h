// The native side of the script's _launcher object. It holds no state of its
// own: every member reads or writes LauncherState or the window records, so
// any number of script objects act on the same launcher.
#pragma once

#include "common/String.h"

class WexelLauncher {
public:
    // ---- properties --------------------------------------------------------
    String GetExeName() const;
    String GetCmd() const;
    int GetScreenWidth() const;
    int GetScreenHeight() const;
    double GetTick() const;
    String GetAppName() const;
    void SetAppName(StringPtr name);
    String GetFileName() const;
    void SetFileName(StringPtr name);
    String GetTitle() const;
    void SetTitle(StringPtr title);
    bool GetResizable() const;
    void SetResizable(bool on);
    int GetWidth() const;
    void SetWidth(int width);
    int GetHeight() const;
    void SetHeight(int height);
    bool GetMaximAtStart() const;
    void SetMaximAtStart(bool on);
    bool GetUseCurrentPath() const;
    void SetUseCurrentPath(bool on);
    int GetAppSize() const;
    void SetAppSize(int size);
    int GetAppTimeout() const;
    void SetAppTimeout(int ms);
    bool GetAppAutoStart() const;
    void SetAppAutoStart(bool on);
    String GetPassArgs() const;
    void SetPassArgs(StringPtr args);

    // ---- methods that only record settings ----------------------------------
    void Abort();
    void StartGame(StringPtr url);
    void StartLoader(StringPtr name, StringPtr p1, StringPtr p2, StringPtr p3, StringPtr p4, StringPtr p5,
                     StringPtr p6, StringPtr p7, StringPtr p8, StringPtr p9);
    void SetCleanCachePrompt(StringPtr caption, StringPtr text);
    void SetPrompts(StringPtr exitPrompt, StringPtr im, StringPtr bossKey, StringPtr sameServer);
    String GetIniValue(StringPtr file, StringPtr section, StringPtr key);
    void EnableMaxButton(bool on);
    void EnableMinButton(bool on);
    void EnableSystemButton(bool on);
    void SetEnvironment(StringPtr name, StringPtr value);
    void SetFrameURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4);
    void SetExitURL(StringPtr url);
    void SetLogoffURL(StringPtr url);
    void SetKickFunc(StringPtr name);
    void SetQuietURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4);
    void SetupPlugin(StringPtr url);
    void SetInfoServer(StringPtr url, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5);
    void CheckMC(StringPtr url, StringPtr md5Url);
    void CopyTo(StringPtr path);
    void DeleteFileStep(StringPtr path);
    void ReportChannel(StringPtr url);
    void Download(StringPtr url, StringPtr args, StringPtr registryKey);
    void SetGameMargins(int left, int top, int right, int bottom);
    void InstallApp();
    void UninstallApp();
    void SendMsg(_dword message, int wparam, _dword lparam);

    // ---- web windows ---------------------------------------------------------
    // Opens the portal page in a frame window (launch mode 1); it is navigated
    // when the run loop starts.
    void AddWebWindow(int x, int y, int width, int height, StringPtr url, int kind, bool earlyShow, int frameIndex);
    // The set... members only store values; they take effect when the IM or
    // video window is created.
    void SetIMParams(int x, int y, int width, int height, _dword borderColour, _dword titleColour, StringPtr titleFont,
                     StringPtr titleSuffix);
    void SetIMTitleBg(StringPtr image);
    void SetIMCloseButton(StringPtr normal, StringPtr hover, int top, int right);
    void SetVideoParams(_dword borderColour, _dword titleColour, StringPtr titleFont);
    void SetVideoTitleBg(StringPtr image);
    void SetVideoCloseButton(StringPtr normal, StringPtr hover, int top, int right);
};

// True for "" and "nil": several members ignore such arguments.
bool IsEmptyOrNil(StringPtr text);
