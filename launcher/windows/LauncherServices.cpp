#include "launcher/windows/LauncherServices.h"
#include "common/Log.h"

namespace {

// Stands in until start-up installs the real services.
class MissingServices : public ILauncherServices {
public:
    // A refused exit request answers true, so the caller's message loop still ends.
    bool RequestExit(HWND, StringPtr) override { return Refuse(L"RequestExit", true); }
    void ConfirmExit() override { Refuse(L"ConfirmExit"); }
    void HandOver() override { Refuse(L"HandOver"); }
    void Refresh() override { Refuse(L"Refresh"); }
    void CreateShortcut(StringPtr) override { Refuse(L"CreateShortcut"); }
    void CleanCache() override { Refuse(L"CleanCache"); }
    void ToggleBossKey(bool) override { Refuse(L"ToggleBossKey"); }
    void ToggleImWindow(StringPtr) override { Refuse(L"ToggleImWindow"); }
    void HideImWindow() override { Refuse(L"HideImWindow"); }
    void ShowPage(int, StringPtr) override { Refuse(L"ShowPage"); }
    void SetupPlugin() override { Refuse(L"SetupPlugin"); }
    // Offered on every frame message: refused quietly, or the log would
    // fill with one line per mouse move.
    void PollFrame() override {}
    void PageBeforeNavigate(WebPage*) override { Refuse(L"PageBeforeNavigate"); }
    void PageNavigateComplete(WebPage*) override { Refuse(L"PageNavigateComplete"); }
    void PageFirstComplete(WebPage*) override { Refuse(L"PageFirstComplete"); }

private:
    // Every refusal logs one line naming the operation; only RequestExit passes a result other
    // than false.
    bool Refuse(const _char* name, bool result = false) {
        Log::Error(L"[MC] No launcher service installed for %ls", name);
        return result;
    }
};

MissingServices sMissing;
ILauncherServices* sInstalled = _null;

} // namespace

void InstallLauncherServices(ILauncherServices* services) { sInstalled = services; }

ILauncherServices& LauncherServices() { return sInstalled != _null ? *sInstalled : sMissing; }

bool LauncherServicesInstalled() { return sInstalled != _null; }
