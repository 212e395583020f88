// The fair reference of the start-up benchmark: what no launcher can skip
// before frame window 0 appears, done the plain way in a program that imports
// the launcher's system libraries. It starts GDI+ and OLE, looks up the
// WebBrowser class (which loads the browser's libraries), decodes the PNGs
// frame window 0 shows with the launcher's decoder (stb_image), composes them
// on an 800 x 600 premultiplied surface at their places in the default skin,
// and shows the layered window with UpdateLayeredWindow. It closes itself
// after ten seconds.
#include "LauncherImports.h"

#include <exdisp.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb_image.h>
#pragma GCC diagnostic pop

// Every position in sPictures and the clipping in DrawPicture assume this 800 x 600 surface.
static const int _WIDTH = 800, _HEIGHT = 600;

// What frame window 0 of the default skin shows, where it shows it.
struct Placed {
    // Name of the picture's resource in this module, looked up under the resource type "WEXELRES".
    const wchar_t* name;
    // Top-left corner on the surface, and the size the decoded PNG must have or the picture is
    // refused.
    int x, y, width, height;
};
// Drawn in array order, so each later picture is blended over the full-size background and
// anything drawn before it.
static const Placed sPictures[] = {
    {L"frame0_bg.png", 0, 0, 800, 600},      {L"frame0_min.png", 716, 10, 32, 28},
    {L"frame0_close.png", 752, 10, 32, 28},  {L"menu_clean.png", 520, 9, 28, 30},
    {L"menu_home.png", 556, 9, 28, 30},      {L"menu_im.png", 592, 9, 28, 30},
    {L"menu_game.png", 628, 9, 28, 30},      {L"menu_server.png", 664, 9, 28, 30},
};

// Decodes one embedded PNG and blends it, premultiplied, onto the surface.
static bool DrawPicture(const Placed& picture, unsigned* surface) {
    HRSRC resource = ::FindResourceW(nullptr, picture.name, L"WEXELRES");
    HGLOBAL loaded = resource != nullptr ? ::LoadResource(nullptr, resource) : nullptr;
    const stbi_uc* bytes = loaded != nullptr ? (const stbi_uc*)::LockResource(loaded) : nullptr;
    // A picture that cannot be found, loaded or locked returns false, and WinMain then exits with
    // 1 before showing anything.
    if (bytes == nullptr)
        return false;
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels makes stb_image expand any PNG format to RGBA bytes, whatever the
    // file's own channel count.
    stbi_uc* rgba = stbi_load_from_memory(bytes, (int)::SizeofResource(nullptr, resource), &width, &height,
                                          &channels, 4);
    // A size other than the one in sPictures is refused, so the placement rectangle always matches
    // the decoded pixels.
    if (rgba == nullptr || width != picture.width || height != picture.height) {
        stbi_image_free(rgba);
        return false;
    }
    // Rows and columns past the right or bottom edge of the surface are skipped rather than
    // written.
    for (int row = 0; row < height && picture.y + row < _HEIGHT; row++) {
        const stbi_uc* from = rgba + (size_t)row * width * 4;
        // The DIB is top-down (negative biHeight), so surface row y starts at y * _WIDTH.
        unsigned* to = surface + (size_t)(picture.y + row) * _WIDTH + picture.x;
        for (int x = 0; x < width && picture.x + x < _WIDTH; x++, from += 4) {
            unsigned a = from[3];
            // A fully transparent pixel leaves the destination as it is.
            if (a == 0)
                continue;
            // Premultiplies with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            unsigned r = (from[0] * a + 127) / 255, g = (from[1] * a + 127) / 255, b = (from[2] * a + 127) / 255;
            // Packed as 0xAARRGGBB, which a 32-bit BI_RGB DIB holds as the premultiplied BGRA that
            // ULW_ALPHA expects.
            unsigned s = (a << 24) | (r << 16) | (g << 8) | b;
            if (a == 255) {
                to[x] = s;
                continue;
            }
            unsigned d = to[x], keep = 255 - a;
            // Scales the destination's red and blue together by keep / 256 with rounding: 200 with
            // keep 127 gives (25400 + 128) >> 8 = 99.
            unsigned rb = (((d & 0x00FF00FF) * keep + 0x00800080) >> 8) & 0x00FF00FF;
            // Alpha and green are scaled without shifting back, so the mask leaves them at their
            // own bit positions.
            unsigned ag = (((d >> 8) & 0x00FF00FF) * keep + 0x00800080) & 0xFF00FF00;
            to[x] = s + rb + ag;
        }
    }
    stbi_image_free(rgba);
    return true;
}

static LRESULT CALLBACK ReferenceProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // The ten-second timer and window destruction both end the message loop.
    case WM_TIMER:
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    // Only a show command of -1 runs this, which keeps the launcher's imports linked without
    // calling them.
    if (show == -1)
        ImportLauncherDlls();
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return 1;
    if (FAILED(::OleInitialize(nullptr)))
        return 1;
    IClassFactory* browser = nullptr;
    // Fetching the WebBrowser class object makes COM load the browser's libraries; the factory is
    // released only after the loop.
    if (FAILED(::CoGetClassObject(CLSID_WebBrowser, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, nullptr,
                                  IID_IClassFactory, (void**)&browser)))
        return 1;

    WNDCLASSW wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = ReferenceProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = L"mcbench frame0 reference";
    ::RegisterClassW(&wc);
    int x = (::GetSystemMetrics(SM_CXSCREEN) - _WIDTH) / 2, y = (::GetSystemMetrics(SM_CYSCREEN) - _HEIGHT) / 2;
    // A layered window gets its content from UpdateLayeredWindow rather than WM_PAINT; x and y
    // centre it on the screen.
    HWND hwnd = ::CreateWindowExW(WS_EX_LAYERED, wc.lpszClassName, L"reference", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                                  x, y, _WIDTH, _HEIGHT, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr)
        return 1;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = _WIDTH;
    info.bmiHeader.biHeight = -_HEIGHT;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(hwnd);
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = ::CreateCompatibleDC(screen);
    if (bitmap == nullptr || memory == nullptr)
        return 1;
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    for (const Placed& picture : sPictures)
        if (!DrawPicture(picture, (unsigned*)bits))
            return 1;
    POINT position = {x, y}, source = {0, 0};
    SIZE size = {_WIDTH, _HEIGHT};
    // Constant alpha 255 with AC_SRC_ALPHA, so each pixel's own premultiplied alpha sets its
    // transparency.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(hwnd, screen, &position, &size, memory, &source, 0, &blend, ULW_ALPHA);
    ::ReleaseDC(hwnd, screen);
    ::ShowWindow(hwnd, SW_SHOW);

    ::SetTimer(hwnd, 1, 10000, nullptr);
    MSG msg;
    // Also leaves the loop when GetMessageW returns -1 on error.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    ::DeleteObject(bitmap);
    browser->Release();
    ::OleUninitialize();
    Gdiplus::GdiplusShutdown(token);
    return 0;
}
