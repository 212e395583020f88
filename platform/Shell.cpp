/*
 * Runs shell verbs on files through ShellExecuteExW and saves shell links through COM. The three
 * execution calls share the Execute helper, which keeps the shell from showing error dialogs.
 * CreateShortcut initialises COM for its own call only, and releases its interfaces before
 * uninitialising.
 */
#include "platform/Shell.h"

#include "common/StringFormatter.h"
#include "platform/Environment.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {

bool Execute(const _char* verb, StringPtr file, StringPtr parameters, int show) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters.IsEmpty() ? _null : parameters.Text();
    info.nShow = show;
    return ::ShellExecuteExW(&info) != FALSE;
}

// Releases a COM interface on every way out.
template <typename T>
struct ComPointer {
    T* mPointer = _null;
    ~ComPointer() {
        if (mPointer != _null)
            mPointer->Release();
    }
};

} // namespace

namespace ShellApi {

bool OpenCommandLine(StringPtr commandLine) {
    Array<String> arguments;
    SplitCommandLine(commandLine, arguments);
    if (arguments.Length() == 0)
        return false;
    // Each argument is quoted again after splitting: the arguments "app" and "x y" give the file
    // "\"app\"" and the parameters " \"x y\"".
    String file = FormatString(L"\"%ls\"", arguments[0].Text());
    String parameters;
    for (_dword i = 1; i < arguments.Length(); i++)
        parameters += FormatString(L" \"%ls\"", arguments[i].Text());
    return Execute(L"open", file, parameters, SW_SHOWNORMAL);
}

bool Run(StringPtr file, StringPtr parameters) { return Execute(_null, file, parameters, SW_SHOWNORMAL); }

bool RunElevated(StringPtr file, StringPtr parameters) {
    _dword major = 0, minor = 0;
    // A failed version query counts as a system before Vista, so the plain open verb is used.
    bool vista = Environment::SystemVersion(major, minor) && major >= 6;
    return Execute(vista ? L"runas" : L"open", file, parameters, SW_HIDE);
}

bool CreateShortcut(StringPtr target, StringPtr folder, StringPtr linkFile, StringPtr description,
                    StringPtr arguments, StringPtr iconFile) {
    HRESULT initialised = ::CoInitialize(_null);
    bool saved = false;
    {
        ComPointer<IShellLinkW> link;
        ComPointer<IPersistFile> file;
        if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, _null, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         (void**)&link.mPointer)) &&
            SUCCEEDED(link.mPointer->QueryInterface(IID_IPersistFile, (void**)&file.mPointer))) {
            link.mPointer->SetPath(target);
            link.mPointer->SetArguments(arguments);
            link.mPointer->SetDescription(description);
            link.mPointer->SetWorkingDirectory(folder);
            if (!iconFile.IsEmpty())
                link.mPointer->SetIconLocation(iconFile, 0);
            saved = SUCCEEDED(file.mPointer->Save(linkFile, TRUE));
        }
    }
    // S_FALSE (COM already initialised on this thread) also counts as success and must be balanced
    // as well.
    if (SUCCEEDED(initialised))
        ::CoUninitialize();
    return saved;
}

} // namespace ShellApi
