// A background thread that keeps running queued tasks until it is told to
// stop. A task that returns true is queued again at the back, so repeating
// jobs (polling, retrying a download) are plain tasks.
//
// Stopping waits without a limit for the task that is running, so a task must
// check StopRequested() and return promptly once it is true. Stop() also
// queues a wake-up to the thread, which ends its alertable sleep at once; a
// task that sleeps should sleep alertably for the same reason.
//
// A worker whose queue is empty sleeps ten times its interval between
// looks; a task added meanwhile ends that sleep, so it starts at once.
#pragma once

#include "common/Array.h"
#include "common/Types.h"

#include <windows.h>

class WorkerThread;

// Lets another thread end an alertable wait of the thread that made it (the
// sleep of a message loop that polls for a worker's result), so the result
// is seen when it is ready instead of after the sleep.
class ThreadWaker {
public:
    // For the calling thread.
    ThreadWaker();
    ~ThreadWaker();
    // From any thread; a thread that is not waiting alertably notices at
    // its next alertable wait, which then ends at once.
    void Wake();

private:
    ThreadWaker(const ThreadWaker&) = delete;
    ThreadWaker& operator=(const ThreadWaker&) = delete;

    HANDLE mThread;
};

// Returns true to be run again.
typedef bool (*WorkerTask)(WorkerThread* worker, void* data, int value);

class WorkerThread {
public:
    static const int _DEFAULT_INTERVAL = 100;
    static const int _STOP = -1;

    WorkerThread();
    // Stops the thread when it still runs.
    ~WorkerThread();

    // A running worker whose queue holds the task (value 0); null when the
    // events or the thread cannot be made.
    static WorkerThread* Create(WorkerTask task, void* data);

    // For a worker without a thread: creates the events and the thread. A
    // suspended thread waits for Resume(); otherwise this returns once the
    // thread function has begun.
    bool Start(int interval = _DEFAULT_INTERVAL, bool suspended = false);
    bool Resume();
    // Ignored once a stop was requested.
    void AddTask(WorkerTask task, void* data, int value);
    // Requests the stop, waits for the thread to finish, empties the queue and
    // closes the handles. The worker can be started again afterwards.
    void Stop();

    bool StopRequested() const { return mInterval == _STOP; }
    bool IsIdle() const { return mIdle != 0; }
    bool IsRunning() const { return mThread != _null; }
    HANDLE Thread() const { return mThread; }
    _dword ThreadId() const { return mThreadId; }
    int Interval() const { return mInterval; }
    void SetInterval(int interval);
    // Without locking the caller promises that only the worker touches the queue.
    void SetLocking(bool locking) { mLocking = locking ? 1 : 0; }
    _dword TaskCount();

private:
    struct TaskEntry {
        WorkerTask mTask;
        void* mData;
        int mValue;
    };

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    static DWORD WINAPI ThreadMain(LPVOID parameter);
    void Run();
    bool CreateThreadAndEvents(bool suspended);
    void CloseHandles();
    void Lock();
    void Unlock();

    HANDLE mThread;
    _dword mThreadId;
    volatile LONG mInterval;
    volatile LONG mIdle;
    _byte mLocking;
    CRITICAL_SECTION mLock;
    HANDLE mStarted;
    HANDLE mStopped;
    // Set when a task is added: ends the sleep between passes.
    HANDLE mTaskAdded;
    // A queue that is short and only touched at its ends.
    Array<TaskEntry> mTasks;
};
