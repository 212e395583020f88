// A substitute for the QQ Game helper library, for tests only (never
// shipped): CreateClientProcMsgObject hands out objects with the client's
// slots, which record every call. The test program loads this library
// through the launcher's bridge and reads the record through the exports
// below, as the peer would see it.
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#if defined(__i386__)
#define MC_THISCALL __attribute__((thiscall))
#else
#define MC_THISCALL
#endif

// The launcher's handler; external linkage, or the compiler could treat a
// class without an implementation here as never called.
class EventHandler {
public:
    virtual void MC_THISCALL OnEvent0(unsigned) = 0;
    virtual void MC_THISCALL OnEvent1(unsigned, unsigned) = 0;
    virtual void MC_THISCALL OnEvent2(unsigned) = 0;
    virtual void MC_THISCALL OnEvent3(unsigned, unsigned, unsigned) = 0;
};

namespace {

const unsigned kBufferBytes = 65540;

struct Behaviour {
    bool mCreateFails = false;
    int mReady = 1;
    unsigned mSendResult = 0;
};

Behaviour gBehaviour;
std::string gRecord;          // one line per call
std::vector<unsigned char> gLastMessage; // the whole buffer of the last send
int gLastSize = -1;
int gObjects = 0;

class ClientObject {
public:
    explicit ClientObject(int number) : mNumber(number) {}

    virtual int MC_THISCALL Initialize() {
        Note("initialize");
        return 1;
    }
    virtual int MC_THISCALL Connect(const char* text) {
        Note("connect " + std::to_string(strlen(text)) + " " + text);
        return 1;
    }
    virtual void MC_THISCALL Unused2() { Note("slot2"); }
    virtual int MC_THISCALL IsReady() {
        Note("ready");
        return gBehaviour.mReady;
    }
    virtual unsigned MC_THISCALL Send(int size, const unsigned char* message) {
        Note("send " + std::to_string(size));
        gLastSize = size;
        gLastMessage.assign(message, message + kBufferBytes);
        return gBehaviour.mSendResult;
    }
    virtual int MC_THISCALL SetEventHandler(EventHandler* handler) {
        Note(std::string("handler ") + (handler != nullptr ? "set" : "null"));
        if (handler != nullptr) {
            // Every notification must be callable with its own argument count.
            handler->OnEvent0(1);
            handler->OnEvent1(1, 2);
            handler->OnEvent2(3);
            handler->OnEvent3(4, 5, 6);
            mHandlers.push_back(handler);
        }
        return 1;
    }

private:
    void Note(const std::string& what) { gRecord += "#" + std::to_string(mNumber) + " " + what + "\n"; }

    int mNumber;
    std::vector<EventHandler*> mHandlers;
};

} // namespace

extern "C" __declspec(dllexport) void* CreateClientProcMsgObject() {
    if (gBehaviour.mCreateFails) {
        gRecord += "create failed\n";
        return nullptr;
    }
    gObjects++;
    gRecord += "create #" + std::to_string(gObjects) + "\n";
    return new ClientObject(gObjects);
}

// What the objects were asked, one line per call.
extern "C" __declspec(dllexport) const char* SubstituteRecord() {
    return gRecord.c_str();
}

// The buffer of the last send (kBufferBytes) and the size given with it; null
// before the first send.
extern "C" __declspec(dllexport) const unsigned char* SubstituteLastMessage(int* size) {
    *size = gLastSize;
    return gLastMessage.empty() ? nullptr : gLastMessage.data();
}

extern "C" __declspec(dllexport) void SubstituteBehave(int createFails, int ready, unsigned sendResult) {
    gBehaviour.mCreateFails = createFails != 0;
    gBehaviour.mReady = ready;
    gBehaviour.mSendResult = sendResult;
}
