// The demo game module: a stand-in for a real game's loader that operators
// and tests can host. It exports the six entry points the launcher looks up
// and draws a small animated scene into the host window with GDI, listing
// the parameters it was given.
//
// Design notes:
// - The launcher keeps one module per process, so one scene record is
//   enough; calls for any other window than the one created are ignored.
// - Rendering happens from the host's idle tick, not from WM_PAINT: every
//   frame is drawn into a memory bitmap kept between frames (re-made only
//   when the client size changes) and copied to the window in one blit.
// - Update asks for a frame at most every _FRAME_MS so that a host that
//   ticks as fast as it can does not redraw more than the eye needs.
// - Nothing here ever blocks, allocates per tick or throws: a hosted module
//   must not take the launcher down with it.
#include <windows.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const unsigned _FRAME_MS = 33;
const unsigned _MAX_STEP_MS = 1000;
const int _MOVE_STEP = 12;
const COLORREF _PALETTE[] = {RGB(240, 180, 60), RGB(90, 200, 120), RGB(90, 160, 240), RGB(230, 90, 110),
    RGB(200, 120, 230)};
const int _PALETTE_SIZE = sizeof(_PALETTE) / sizeof(_PALETTE[0]);

struct Scene {
    HWND mHost = nullptr;
    std::wstring mCreateArgs;
    std::vector<std::pair<std::wstring, std::wstring>> mParams;
    unsigned mTime = 0;    // animation clock in ms (stops while paused)
    unsigned mPending = 0; // ms since the last frame asked for
    unsigned mFrames = 0;
    int mColour = 0;
    int mClicks = 0;
    int mPlayerX = 0, mPlayerY = 0; // offset of the player from the centre
    bool mPaused = false;
    int mActive = -1; // -1 not told yet
    int mLastKey = 0;
    // The back buffer.
    HDC mMemory = nullptr;
    HBITMAP mBitmap = nullptr;
    HGDIOBJ mOldBitmap = nullptr;
    int mWidth = 0, mHeight = 0;
    HFONT mTitleFont = nullptr, mTextFont = nullptr;
};

Scene* gScene = nullptr;

Scene* SceneOf(HWND host) {
    return gScene != nullptr && gScene->mHost == host ? gScene : nullptr;
}

void FreeBackBuffer(Scene& scene) {
    if (scene.mMemory != nullptr) {
        ::SelectObject(scene.mMemory, scene.mOldBitmap);
        ::DeleteDC(scene.mMemory);
        scene.mMemory = nullptr;
    }
    if (scene.mBitmap != nullptr) {
        ::DeleteObject(scene.mBitmap);
        scene.mBitmap = nullptr;
    }
    scene.mWidth = scene.mHeight = 0;
}

bool EnsureBackBuffer(Scene& scene, HDC target, int width, int height) {
    if (scene.mMemory != nullptr && scene.mWidth == width && scene.mHeight == height)
        return true;
    FreeBackBuffer(scene);
    scene.mMemory = ::CreateCompatibleDC(target);
    scene.mBitmap = ::CreateCompatibleBitmap(target, width, height);
    if (scene.mMemory == nullptr || scene.mBitmap == nullptr) {
        FreeBackBuffer(scene);
        return false;
    }
    scene.mOldBitmap = ::SelectObject(scene.mMemory, scene.mBitmap);
    scene.mWidth = width;
    scene.mHeight = height;
    return true;
}

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
    ::SetBkColor(dc, colour);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

void Disc(HDC dc, int x, int y, int radius, COLORREF colour) {
    HBRUSH brush = ::CreateSolidBrush(colour);
    HGDIOBJ oldBrush = ::SelectObject(dc, brush);
    HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
    ::Ellipse(dc, x - radius, y - radius, x + radius + 1, y + radius + 1);
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldBrush);
    ::DeleteObject(brush);
}

void Text(HDC dc, int x, int y, const std::wstring& text, COLORREF colour) {
    ::SetTextColor(dc, colour);
    ::TextOutW(dc, x, y, text.c_str(), (int)text.size());
}

void DrawScene(Scene& scene, HDC dc, int width, int height) {
    const double pi = 3.14159265358979;
    double t = scene.mTime / 1000.0;
    RECT all = {0, 0, width, height};
    FillSolid(dc, all, RGB(16, 22, 40));
    // Sky bands and the ground.
    int horizon = height * 2 / 3;
    for (int i = 0; i < 8; i++) {
        RECT band = {0, horizon * i / 8, width, horizon * (i + 1) / 8};
        FillSolid(dc, band, RGB(16 + i * 6, 22 + i * 8, 40 + i * 12));
    }
    RECT ground = {0, horizon, width, height};
    FillSolid(dc, ground, RGB(30, 60, 36));
    // A sun with three planets around it.
    int cx = width / 2, cy = horizon / 2;
    Disc(dc, cx, cy, 26, RGB(255, 210, 80));
    for (int i = 0; i < 3; i++) {
        double angle = t * (0.9 + 0.5 * i) + i * 2 * pi / 3;
        int orbit = 60 + 40 * i;
        Disc(dc, cx + (int)(cos(angle) * orbit), cy + (int)(sin(angle) * orbit * 0.45), 7 + 2 * i,
            RGB(120 + 40 * i, 180 - 30 * i, 255 - 60 * i));
    }
    // A ball bouncing along the ground.
    double along = fmod(t * 120.0, (double)(width > 40 ? width - 40 : 1));
    int bounce = (int)(fabs(sin(t * 3.0)) * (height - horizon) * 0.8);
    Disc(dc, 20 + (int)along, horizon - 14 - bounce + (height - horizon) / 2, 14, RGB(230, 230, 240));
    // The player: moved by the arrow keys, coloured by clicks.
    int px = cx + scene.mPlayerX, py = horizon + (height - horizon) / 2 + scene.mPlayerY;
    RECT player = {px - 20, py - 20, px + 20, py + 20};
    FillSolid(dc, player, _PALETTE[scene.mColour]);

    // What the module was given and what it saw.
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = ::SelectObject(dc, scene.mTitleFont);
    Text(dc, 16, 12, L"Wexel demo game", RGB(255, 255, 255));
    ::SelectObject(dc, scene.mTextFont);
    wchar_t line[160];
    swprintf(line, 160, L"frame %u   time %.1f s   clicks %d   key %d   %ls%ls", scene.mFrames, t, scene.mClicks,
        scene.mLastKey, scene.mActive == 1 ? L"active" : (scene.mActive == 0 ? L"inactive" : L"-"),
        scene.mPaused ? L"   paused" : L"");
    Text(dc, 16, 44, line, RGB(200, 210, 230));
    Text(dc, 16, 64, L"create: " + scene.mCreateArgs, RGB(200, 210, 230));
    Text(dc, 16, 88, L"parameters:", RGB(255, 230, 150));
    int y = 108;
    if (scene.mParams.empty())
        Text(dc, 32, y, L"(none)", RGB(200, 210, 230));
    for (const auto& param : scene.mParams) {
        if (y > height - 40)
            break;
        Text(dc, 32, y, param.first + L" = " + param.second, RGB(200, 210, 230));
        y += 18;
    }
    Text(dc, 16, height - 26, L"click: colour   arrows: move   space: pause   R: reset", RGB(180, 190, 200));
    ::SelectObject(dc, oldFont);
}

} // namespace

extern "C" {

int _WexelCreate(HWND host, const wchar_t* a, const wchar_t* b, const wchar_t* c, int mode) {
    if (host == nullptr || gScene != nullptr)
        return 0;
    gScene = new Scene();
    gScene->mHost = host;
    wchar_t text[200];
    swprintf(text, 200, L"\"%ls\", \"%ls\", \"%ls\", %d", a != nullptr ? a : L"", b != nullptr ? b : L"",
        c != nullptr ? c : L"", mode);
    gScene->mCreateArgs = text;
    gScene->mTitleFont = ::CreateFontW(26, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0,
        L"Arial");
    gScene->mTextFont = ::CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0,
        L"Arial");
    return 1;
}

void _WexelSetup(const wchar_t* key, const wchar_t* value) {
    if (gScene == nullptr || key == nullptr)
        return;
    gScene->mParams.push_back({key, value != nullptr ? value : L""});
}

int _WexelUpdate(HWND host, unsigned ms) {
    Scene* scene = SceneOf(host);
    if (scene == nullptr)
        return 0;
    if (ms > _MAX_STEP_MS)
        ms = _MAX_STEP_MS; // after a stall the scene resumes instead of jumping
    if (!scene->mPaused)
        scene->mTime += ms;
    scene->mPending += ms;
    // A minimised window shows nothing: no frames are asked for.
    if (::IsIconic(::GetAncestor(host, GA_ROOT)) || scene->mPending < _FRAME_MS)
        return 0;
    scene->mPending = 0;
    return 1;
}

void _WexelRender(HWND host) {
    Scene* scene = SceneOf(host);
    if (scene == nullptr)
        return;
    RECT client;
    if (!::GetClientRect(host, &client) || client.right <= 0 || client.bottom <= 0)
        return;
    HDC dc = ::GetDC(host);
    if (dc == nullptr)
        return;
    if (EnsureBackBuffer(*scene, dc, client.right, client.bottom)) {
        DrawScene(*scene, scene->mMemory, client.right, client.bottom);
        ::BitBlt(dc, 0, 0, client.right, client.bottom, scene->mMemory, 0, 0, SRCCOPY);
        scene->mFrames++;
    }
    ::ReleaseDC(host, dc);
}

int _WexelMessage(HWND host, UINT message, WPARAM wparam, LPARAM lparam) {
    Scene* scene = SceneOf(host);
    if (scene == nullptr)
        return 0;
    switch (message) {
    case WM_ACTIVATE:
        scene->mActive = LOWORD(wparam) != WA_INACTIVE ? 1 : 0;
        return 1;
    case WM_LBUTTONDOWN:
        scene->mColour = (scene->mColour + 1) % _PALETTE_SIZE;
        scene->mClicks++;
        return 1;
    case WM_KEYDOWN:
        scene->mLastKey = (int)wparam;
        switch (wparam) {
        case VK_LEFT: scene->mPlayerX -= _MOVE_STEP; return 1;
        case VK_RIGHT: scene->mPlayerX += _MOVE_STEP; return 1;
        case VK_UP: scene->mPlayerY -= _MOVE_STEP; return 1;
        case VK_DOWN: scene->mPlayerY += _MOVE_STEP; return 1;
        case VK_SPACE: scene->mPaused = !scene->mPaused; return 1;
        case 'R':
            scene->mPlayerX = scene->mPlayerY = 0;
            scene->mColour = 0;
            return 1;
        }
        return 0;
    }
    (void)lparam;
    return 0;
}

void _WexelDelete(HWND host) {
    Scene* scene = SceneOf(host);
    if (scene == nullptr)
        return;
    FreeBackBuffer(*scene);
    if (scene->mTitleFont != nullptr)
        ::DeleteObject(scene->mTitleFont);
    if (scene->mTextFont != nullptr)
        ::DeleteObject(scene->mTextFont);
    delete scene;
    gScene = nullptr;
}

} // extern "C"
