#include "launcher/windows/TencentClient.h"

#include "common/Log.h"
#include "common/StringEncoding.h"
#include "platform/Folder.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

// The library's objects are C++ objects of another compiler: their virtual
// functions are called by slot with the object as "this". On 32-bit Windows
// that is the thiscall convention, where the callee pops its arguments, so
// every declaration below must take exactly the arguments the peer's does.
#if defined(__i386__)
#define MC_THISCALL __attribute__((thiscall))
#else
#define MC_THISCALL
#endif

// The interfaces have external linkage on purpose: their implementations live
// in the other library, and a class the compiler could prove had no
// implementation would let it drop the calls through it.

// The client's view of the launcher: four notifications the launcher does
// not act on.
class IClientProcMsgEventHandler {
public:
    virtual void MC_THISCALL OnEvent0(_dword) = 0;
    virtual void MC_THISCALL OnEvent1(_dword, _dword) = 0;
    virtual void MC_THISCALL OnEvent2(_dword) = 0;
    virtual void MC_THISCALL OnEvent3(_dword, _dword, _dword) = 0;

protected:
    ~IClientProcMsgEventHandler() {}
};

class QQGameProcMsgEventHandler : public IClientProcMsgEventHandler {
public:
    void MC_THISCALL OnEvent0(_dword) override {}
    void MC_THISCALL OnEvent1(_dword, _dword) override {}
    void MC_THISCALL OnEvent2(_dword) override {}
    void MC_THISCALL OnEvent3(_dword, _dword, _dword) override {}
};

// The client object as far as the launcher calls it, in slot order.
class IClientProcMsgObject {
public:
    virtual int MC_THISCALL Initialize() = 0;                        // 0
    virtual int MC_THISCALL Connect(const char* text) = 0;           // 1
    virtual void MC_THISCALL Unused2() = 0;                          // 2, never called
    virtual int MC_THISCALL IsReady() = 0;                           // 3
    virtual _dword MC_THISCALL Send(int size, const _byte* message) = 0; // 4
    virtual int MC_THISCALL SetEventHandler(IClientProcMsgEventHandler* handler) = 0; // 5

protected:
    ~IClientProcMsgObject() {}
};

namespace {

typedef IClientProcMsgObject* (*CreateClientFunction)();

const _char* const kLibraryName = L"QQGameProcMsgHelper.dll";

// Process-wide: the library is never unloaded and the client object never
// released, since the client process may still call back into either.
struct Bridge {
    HMODULE mModule = _null;
    IClientProcMsgObject* mClient = _null;
    String mFolder;
    _byte mMessage[TencentClient::_BUFFER_BYTES];
};

Bridge& TheBridge() {
    static Bridge sBridge;
    return sBridge;
}

// The text in the engine's UTF-8, cut to at most limit bytes (possibly inside
// a character); returns the bytes written to output.
_dword CutUtf8(StringPtr text, _dword limit, _byte* output) {
    char* utf8 = Encoding::Utf16ToUtf8(_null, 0, text.Text());
    if (utf8 == _null)
        return 0;
    _dword length = Str::Length(utf8);
    if (length > limit)
        length = limit;
    memcpy(output, utf8, length);
    free(utf8);
    return length;
}

void PutDword(_byte* at, _dword value) {
    at[0] = (_byte)value;
    at[1] = (_byte)(value >> 8);
    at[2] = (_byte)(value >> 16);
    at[3] = (_byte)(value >> 24);
}

void PutWord(_byte* at, _dword value) {
    at[0] = (_byte)value;
    at[1] = (_byte)(value >> 8);
}

String LibraryPath() {
    Bridge& bridge = TheBridge();
    String folder = bridge.mFolder;
    if (folder.IsEmpty()) {
        String exe = Folders::ExecutablePath();
        int slash = exe.FindLast(L'\\');
        if (slash < 0)
            slash = exe.FindLast(L'/');
        folder = slash >= 0 ? exe.SubString(0, slash) : String();
    }
    if (folder.IsEmpty())
        return String(kLibraryName);
    return folder + L"\\" + kLibraryName;
}

// Loads the library by full path; its folder is the current one while it
// loads, so libraries it needs beside it are found too.
HMODULE LoadHelperLibrary() {
    String path = LibraryPath();
    String folder;
    int slash = path.FindLast(L'\\');
    if (slash > 0)
        folder = path.SubString(0, slash);
    if (folder.IsEmpty())
        return _null; // no folder of our own to load it from: refuse a bare name
    _char saved[MAX_PATH];
    DWORD savedLength = ::GetCurrentDirectoryW(MAX_PATH, saved);
    bool restore = savedLength > 0 && savedLength < MAX_PATH && ::SetCurrentDirectoryW(folder.Text());
    HMODULE module = ::LoadLibraryExW(path.Text(), _null, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (restore)
        ::SetCurrentDirectoryW(saved);
    return module;
}

} // namespace

namespace TencentClient {

_dword BuildMessage(int a, int b, StringPtr s1, StringPtr s2, _byte* buffer) {
    memset(buffer, 0, _BUFFER_BYTES);
    _dword lengthA = CutUtf8(s1, _MAX_TITLE_BYTES, buffer + 18);
    PutWord(buffer + 16, lengthA);
    _dword lengthB = CutUtf8(s2, _MAX_BODY_BYTES, buffer + 20 + lengthA);
    PutWord(buffer + 18 + lengthA, lengthB);
    _dword payload = 12 + lengthA + lengthB;
    PutDword(buffer + 0, 3);
    PutDword(buffer + 4, payload);
    PutDword(buffer + 8, (_dword)b);
    PutDword(buffer + 12, (_dword)a);
    return payload;
}

void SetLibraryFolder(StringPtr folder) {
    TheBridge().mFolder = folder;
}

} // namespace TencentClient

bool CreateTencentClient(StringPtr text) {
    Bridge& bridge = TheBridge();
    if (bridge.mModule == _null) {
        bridge.mModule = LoadHelperLibrary();
        if (bridge.mModule == _null) {
            Log::Error(L"[MC] Load QQGameProcMsgHelper library failed!");
            return false;
        }
    }
    CreateClientFunction create =
        (CreateClientFunction)(void*)::GetProcAddress(bridge.mModule, "CreateClientProcMsgObject");
    if (create == _null) {
        Log::Error(L"[MC] Load QQGameProcMsgHelper function failed!");
        return false;
    }
    bridge.mClient = create();
    if (bridge.mClient == _null) {
        Log::Error(L"[MC] Create tencent client object failed!");
        return false;
    }
    Log::Trace(L"[MC] Create tencent client object Success!");
    bridge.mClient->Initialize();
    // Handed to the client for good: it may call it at any time.
    bridge.mClient->SetEventHandler(new QQGameProcMsgEventHandler);
    char connect[TencentClient::_MAX_CONNECT_BYTES + 1];
    _dword length = CutUtf8(text, TencentClient::_MAX_CONNECT_BYTES, (_byte*)connect);
    connect[length] = 0;
    bridge.mClient->Connect(connect);
    return true;
}

bool SendToTencentClient(int a, int b, StringPtr s1, StringPtr s2) {
    Bridge& bridge = TheBridge();
    if (bridge.mClient == _null)
        return false;
    _dword payload = TencentClient::BuildMessage(a, b, s1, s2, bridge.mMessage);
    if (bridge.mClient->IsReady() == 0)
        return false;
    _dword result = bridge.mClient->Send((int)(2 * payload + 8), bridge.mMessage);
    if (result != 0) {
        Log::Error(L"[MC] Send msg to tencent client failed! Error Code:%u", result);
        return false;
    }
    Log::Trace(L"[MC] Send msg to tencent client success!");
    return true;
}
