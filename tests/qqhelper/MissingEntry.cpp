// A library named like the QQ Game helper that lacks its entry point, for
// the bridge's refusal of it.
extern "C" __declspec(dllexport) int SomethingElse() {
    return 0;
}
