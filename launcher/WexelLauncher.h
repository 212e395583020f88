// The native side of the script's _launcher object: a thin binding. It holds
// no state of its own; every member reads or writes a named field of the
// settings records (LauncherState, WindowSettings), the session's launch
// mode or a window, so any number of script objects act on the same
// launcher.
#pragma once

#include "common/String.h"
#include "script/ScriptObject.h"

class FrameWindow;

class WexelLauncher : public ScriptObject {
public:
    // Binds itself to the script class when the classes are registered, so
    // objects made natively and by scripts look the same to scripts.
    WexelLauncher();
    // ---- properties --------------------------------------------------------
    String GetExeName();
    String GetCmd();
    int GetScreenWidth();
    int GetScreenHeight();
    double GetTick();
    String GetAppName();
    void SetAppName(StringPtr name);
    String GetFileName();
    void SetFileName(StringPtr name);
    String GetTitle();
    void SetTitle(StringPtr title);
    bool GetResizable();
    void SetResizable(bool on);
    int GetWidth();
    void SetWidth(int width);
    int GetHeight();
    void SetHeight(int height);
    bool GetMaximAtStart();
    void SetMaximAtStart(bool on);
    bool GetUseCurrentPath();
    void SetUseCurrentPath(bool on);
    int GetAppSize();
    void SetAppSize(int size);
    int GetAppTimeout();
    void SetAppTimeout(int ms);
    bool GetAppAutoStart();
    void SetAppAutoStart(bool on);
    String GetPassArgs();
    void SetPassArgs(StringPtr args);
    String GetTitleFont();
    void SetTitleFont(StringPtr font);
    _dword GetTitleColor();
    void SetTitleColor(_dword colour);
    int GetBorderWidth();
    void SetBorderWidth(int width);
    int GetBorderColor();
    void SetBorderColor(int colour);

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
    void SetLoader(StringPtr name, bool keep);
    void CreateShortcut(StringPtr name);
    void Browse(StringPtr url);
    void CleanCache();
    bool CreateTencentClient(StringPtr arg);
    bool InstallPreloadPack(StringPtr name);
    String GetMACAddress();

    // ---- the main window ------------------------------------------------------
    void SetMinSize(int width, int height);
    void SetBackgroundLogo(StringPtr image);
    void SetCustomTitleBarBackground(StringPtr left, StringPtr middle, StringPtr right);
    void SetCustomTitleBarIcon(StringPtr image);
    void SetCustomMenuBarMargins(int top, int left, int right, int spacing);
    void SetCustomMenuTextColor(_dword normal, _dword hover);
    void AddGameMenu(StringPtr text, _dword pos, bool right);
    void AddURLMenu(_dword id, StringPtr text, StringPtr url, _dword pos, bool right);
    void AddRefreshMenu(StringPtr text, _dword pos, bool right);
    void AddClearMenu(StringPtr text, _dword pos, bool right);
    void AddShortcutMenu(StringPtr text, StringPtr shortcutName, _dword pos, bool right);
    void AddCustomURLMenu(bool right, int order, _dword id, StringPtr url, StringPtr image, StringPtr hoverImage,
                          StringPtr downImage, StringPtr text, _dword textY, StringPtr textImage);
    void AddCustomGameMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                           StringPtr text, _dword textY);
    void AddCustomUserMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                           StringPtr text, StringPtr nameKey, StringPtr logoutKey, _dword textY, StringPtr textImage);
    void AddCustomDropDownMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                               StringPtr currentKey, StringPtr nameKey, StringPtr urlKey, StringPtr numberKey);
    void AddCustomIMMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                         StringPtr text, StringPtr urlKey, StringPtr secondKey, _dword textY, StringPtr textImage,
                         StringPtr hoverTextImage);
    void AddCustomBossMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                           StringPtr text, _dword textY, StringPtr textImage);
    void AddCustomRefreshMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                              StringPtr text, _dword textY, StringPtr textImage);
    void AddCustomCleanMenu(bool right, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                            StringPtr text);
    void AddCustomCloseButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage, StringPtr text);
    void AddCustomMaxButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage, StringPtr text);
    void AddCustomRestoreButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                                StringPtr text);
    void AddCustomMinButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage, StringPtr text);
    void AddCustomTrayButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage, StringPtr text);

    // ---- frame windows ----------------------------------------------------------
    void NewFrameWin(_dword idx, StringPtr title, int x, int y, int width, int height, _dword type);
    void Resize(int x, int y, int width, int height, _dword idx);
    void SetBackground(StringPtr image, _dword idx);
    void SetupRegion(StringPtr data, _dword idx);
    void AddCloseButton(int x, int y, int width, int height, StringPtr image, StringPtr hoverImage,
                        StringPtr downImage, _dword idx);
    void AddMinimizeButton(int x, int y, int width, int height, StringPtr image, StringPtr hoverImage,
                           StringPtr downImage, _dword idx);
    void AddComboBox(_dword id, int x, int y, int width, int height, StringPtr font, _dword colour, _dword size,
                     _dword background, _dword idx);
    void AddLabel(_dword id, int x, int y, int width, int height, StringPtr text, StringPtr font, _dword colour,
                  _dword size, _dword style, _dword idx);
    void AddCheckBox(_dword id, int x, int y, int width, int height, _dword idx);
    void AddHotkeyBox(_dword id, int x, int y, int width, int height, StringPtr font, _dword colour, _dword size,
                      _dword background, _dword idx);
    void AddProgressBar(_dword id, int x, int y, int width, int height, StringPtr font, _dword colour, _dword size,
                        _dword style, StringPtr image, StringPtr barImage, _dword idx);
    class WexelLauncherButton* AddUserButton(int x, int y, int width, int height, StringPtr image,
                                             StringPtr hoverImage, StringPtr downImage, _dword cursor, _dword idx);

    // ---- web windows ---------------------------------------------------------
    // Opens the portal page in a frame window (launch mode 1); it is navigated
    // when the run loop starts.
    void AddWebWindow(int x, int y, int width, int height, StringPtr url, _dword kind, bool earlyShow, _dword frameIndex);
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

// A button that addUserButton made: its click calls the script function last
// assigned to onClick.
class WexelLauncherButton : public ScriptObject {
public:
    WexelLauncherButton();
    ~WexelLauncherButton();

    // Reading gives 0: scripts cannot get the function back.
    int GetOnClick();
    // Keeps a reference to the assigned value when it is a function and
    // releases the one before.
    void SetOnClick(int ignored);
    // Calls the stored function with no arguments; its error is logged.
    void Click();
    bool HasClickFunction() const { return mClickKey != 0; }

private:
    _dword mClickKey; // key of the function in the object's table, 0: none
};

// Registers _Launcher and _LauncherButton on the manager and installs the
// frame windows' click path to onClick.
void RegisterLauncherClasses();
// Forgets the registration (the manager is going away).
void UnregisterLauncherClasses();
// The object the last _Launcher construction made.
WexelLauncher* LastLauncherObject();


// True for "" and "nil": several members ignore such arguments.
bool IsEmptyOrNil(StringPtr text);
