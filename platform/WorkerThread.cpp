#include "platform/WorkerThread.h"

WorkerThread::WorkerThread()
    : mThread(_null), mThreadId(0), mInterval(_DEFAULT_INTERVAL), mIdle(0), mLocking(1), mStarted(_null),
      mStopped(_null), mTaskAdded(_null) {
    ::InitializeCriticalSection(&mLock);
}

WorkerThread::~WorkerThread() {
    Stop();
    ::DeleteCriticalSection(&mLock);
}

WorkerThread* WorkerThread::Create(WorkerTask task, void* data) {
    WorkerThread* worker = new WorkerThread();
    worker->AddTask(task, data, 0);
    if (!worker->CreateThreadAndEvents(true) || !worker->Resume()) {
        delete worker;
        return _null;
    }
    return worker;
}

void WorkerThread::Lock() {
    if (mLocking)
        ::EnterCriticalSection(&mLock);
}

void WorkerThread::Unlock() {
    if (mLocking)
        ::LeaveCriticalSection(&mLock);
}

void WorkerThread::SetInterval(int interval) {
    if (interval < 0)
        interval = 0;
    // A pending stop wins over a new pace.
    for (;;) {
        LONG current = mInterval;
        if (current == _STOP || ::InterlockedCompareExchange(&mInterval, interval, current) == current)
            return;
    }
}

bool WorkerThread::CreateThreadAndEvents(bool suspended) {
    if (!MC_ASSERT(mThread == _null))
        return false;
    ::InterlockedExchange(&mInterval, mInterval == _STOP ? _DEFAULT_INTERVAL : mInterval);
    mStarted = ::CreateEventW(_null, TRUE, FALSE, _null);
    mStopped = ::CreateEventW(_null, TRUE, FALSE, _null);
    mTaskAdded = ::CreateEventW(_null, FALSE, FALSE, _null);
    if (mStarted != _null && mStopped != _null && mTaskAdded != _null) {
        DWORD id = 0;
        mThread = ::CreateThread(_null, 0, ThreadMain, this, CREATE_SUSPENDED, &id);
        mThreadId = id;
    }
    if (mThread == _null) {
        CloseHandles();
        return false;
    }
    if (!suspended && !Resume())
        return false;
    return true;
}

bool WorkerThread::Start(int interval, bool suspended) {
    if (mThread != _null)
        return false;
    ::InterlockedExchange(&mInterval, interval < 0 ? _DEFAULT_INTERVAL : interval);
    if (!CreateThreadAndEvents(true))
        return false;
    if (suspended)
        return true;
    if (!Resume())
        return false;
    ::WaitForSingleObject(mStarted, INFINITE);
    return true;
}

bool WorkerThread::Resume() {
    if (mThread == _null)
        return false;
    return ::ResumeThread(mThread) != (DWORD)-1;
}

void WorkerThread::AddTask(WorkerTask task, void* data, int value) {
    if (task == _null || StopRequested())
        return;
    TaskEntry entry = {task, data, value};
    Lock();
    mTasks.Append(entry);
    // Under the lock: the event cannot be closed by a Stop meanwhile.
    if (mTaskAdded != _null)
        ::SetEvent(mTaskAdded);
    Unlock();
}

_dword WorkerThread::TaskCount() {
    Lock();
    _dword count = mTasks.Length();
    Unlock();
    return count;
}

static VOID CALLBACK WakeUp(ULONG_PTR) {}

ThreadWaker::ThreadWaker() : mThread(_null) {
    // The pseudo handle of GetCurrentThread means "the caller" wherever it
    // is used: a real one is needed to reach this thread from another.
    HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, ::GetCurrentThread(), process, &mThread, THREAD_SET_CONTEXT, FALSE, 0))
        mThread = _null;
}

ThreadWaker::~ThreadWaker() {
    if (mThread != _null)
        ::CloseHandle(mThread);
}

void ThreadWaker::Wake() {
    if (mThread != _null)
        ::QueueUserAPC(WakeUp, mThread, 0);
}

void WorkerThread::Stop() {
    if (mThread == _null)
        return;
    // Stopping from inside a task would wait for itself.
    if (!MC_ASSERT(::GetCurrentThreadId() != mThreadId))
        return;
    ::InterlockedExchange(&mInterval, _STOP);
    // A thread still suspended would never see the request; one asleep sees
    // it as soon as the wake-up arrives.
    DWORD suspended;
    do {
        suspended = ::ResumeThread(mThread);
    } while (suspended != (DWORD)-1 && suspended > 1);
    ::QueueUserAPC(WakeUp, mThread, 0);
    ::WaitForSingleObject(mStopped, INFINITE);
    // The event comes just before the thread returns; let it get there so the
    // caller may free what the tasks used.
    ::WaitForSingleObject(mThread, INFINITE);
    Lock();
    mTasks.Clear();
    Unlock();
    CloseHandles();
}

void WorkerThread::CloseHandles() {
    if (mThread != _null)
        ::CloseHandle(mThread);
    if (mStarted != _null)
        ::CloseHandle(mStarted);
    if (mStopped != _null)
        ::CloseHandle(mStopped);
    Lock();
    if (mTaskAdded != _null)
        ::CloseHandle(mTaskAdded);
    mTaskAdded = _null;
    Unlock();
    mThread = _null;
    mThreadId = 0;
    mStarted = mStopped = _null;
}

DWORD WINAPI WorkerThread::ThreadMain(LPVOID parameter) {
    ((WorkerThread*)parameter)->Run();
    return 0;
}

void WorkerThread::Run() {
    ::SetEvent(mStarted);
    for (;;) {
        Lock();
        _dword count = mTasks.Length();
        Unlock();
        ::InterlockedExchange(&mIdle, count == 0 ? 1 : 0);

        for (_dword i = 0; i < count; i++) {
            Lock();
            if (mTasks.Length() == 0) {
                Unlock();
                break;
            }
            TaskEntry entry = mTasks[0];
            mTasks.RemoveAt(0);
            Unlock();
            if (entry.mTask(this, entry.mData, entry.mValue)) {
                Lock();
                mTasks.Append(entry);
                Unlock();
            }
            if (StopRequested())
                break;
        }
        if (StopRequested())
            break;

        LONG interval = mInterval;
        Lock();
        bool empty = mTasks.Length() == 0;
        Unlock();
        // Alertable, for the stop's wake-up; a task added meanwhile ends
        // the sleep too.
        if (interval >= 0)
            ::WaitForSingleObjectEx(mTaskAdded, empty ? (DWORD)interval * 10 : (DWORD)interval, TRUE);
    }
    ::SetEvent(mStopped);
}
