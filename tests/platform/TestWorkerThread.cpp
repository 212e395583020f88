#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

struct Counter {
    volatile LONG mRuns;
    int mLimit;
    int mLastValue;
    WorkerThread* mSeenWorker;
};

bool CountTask(WorkerThread* worker, void* data, int value) {
    Counter* counter = (Counter*)data;
    counter->mSeenWorker = worker;
    counter->mLastValue = value;
    return ::InterlockedIncrement(&counter->mRuns) < counter->mLimit;
}

bool WaitFor(volatile LONG* value, LONG wanted, DWORD milliseconds) {
    DWORD start = ::GetTickCount();
    while (*value < wanted) {
        if (::GetTickCount() - start > milliseconds)
            return false;
        ::Sleep(5);
    }
    return true;
}

// Records the order in which tasks run.
struct Journal {
    CRITICAL_SECTION mLock;
    char mEntries[64];
    volatile LONG mCount;
};

bool JournalTask(WorkerThread* worker, void* data, int value) {
    Journal* journal = (Journal*)data;
    LONG at = ::InterlockedIncrement(&journal->mCount) - 1;
    if (at < 64)
        journal->mEntries[at] = (char)('a' + (value & 0xFF));
    // 'a' runs three times, 'b' once.
    int runs = 0;
    for (LONG i = 0; i <= at && i < 64; i++)
        if (journal->mEntries[i] == journal->mEntries[at])
            runs++;
    return value == 0 && runs < 3;
}

} // namespace

TEST(WorkerThread, CreateRunsTheTaskWithValueZeroUntilItDeclines) {
    Counter counter = {0, 5, -1, nullptr};
    WorkerThread* worker = WorkerThread::Create(CountTask, &counter);
    ASSERT_NE(worker, nullptr);
    worker->SetInterval(1);
    ASSERT_TRUE(WaitFor(&counter.mRuns, 5, 5000));
    // A declined task is gone: the count stays.
    ::Sleep(100);
    EXPECT_EQ(counter.mRuns, 5);
    EXPECT_EQ(counter.mLastValue, 0);
    EXPECT_EQ(counter.mSeenWorker, worker);
    EXPECT_EQ(worker->TaskCount(), 0u);
    delete worker;
}

TEST(WorkerThread, RepeatingTasksGoToTheBackOfTheQueue) {
    Journal journal = {};
    WorkerThread worker;
    // Queued before the thread runs, so the order is fixed.
    worker.AddTask(JournalTask, &journal, 0);
    worker.AddTask(JournalTask, &journal, 1);
    ASSERT_TRUE(worker.Start(1, false));
    ASSERT_TRUE(WaitFor(&journal.mCount, 4, 5000));
    ::Sleep(50);
    worker.Stop();
    ASSERT_EQ(journal.mCount, 4);
    EXPECT_EQ(std::string(journal.mEntries, 4), "abaa");
}

TEST(WorkerThread, IdleFlagFollowsTheQueue) {
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(1, false));
    DWORD start = ::GetTickCount();
    while (!worker.IsIdle() && ::GetTickCount() - start < 2000)
        ::Sleep(5);
    EXPECT_TRUE(worker.IsIdle());
    Counter counter = {0, 1000000, -1, nullptr};
    worker.AddTask(CountTask, &counter, 7);
    ASSERT_TRUE(WaitFor(&counter.mRuns, 3, 5000));
    EXPECT_FALSE(worker.IsIdle());
    EXPECT_EQ(counter.mLastValue, 7);
    worker.Stop();
}

TEST(WorkerThread, StopWakesASleepingThreadAndEndsIt) {
    WorkerThread worker;
    // With an empty queue the thread sleeps ten intervals: 100 s here.
    ASSERT_TRUE(worker.Start(10000, false));
    ::Sleep(50);
    HANDLE thread = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), worker.Thread(), ::GetCurrentProcess(), &thread, SYNCHRONIZE,
                                  FALSE, 0));
    DWORD start = ::GetTickCount();
    worker.Stop();
    EXPECT_LT(::GetTickCount() - start, 2000u);
    EXPECT_EQ(::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ::CloseHandle(thread);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Thread(), nullptr);
}

// An idle worker sleeps ten intervals (100 s here) between looks at its
// queue; a task added meanwhile must not wait for that, whether the thread
// is already asleep or added right after start.
TEST(WorkerThread, ATaskAddedToASleepingWorkerStartsAtOnce) {
    for (int pause : {0, 50}) {
        SCOPED_TRACE(pause);
        WorkerThread worker;
        ASSERT_TRUE(worker.Start(10000, false));
        ::Sleep(pause);
        Counter counter = {0, 1, -1, nullptr};
        worker.AddTask(CountTask, &counter, 3);
        EXPECT_TRUE(WaitFor(&counter.mRuns, 1, 20000));
        EXPECT_EQ(counter.mLastValue, 3);
        worker.Stop();
    }
}

// A waker ends the alertable wait of the thread that made it, from another
// thread; a wait begun after the wake-up ends at once too.
struct WakeJob {
    ThreadWaker* mWaker;
    DWORD mDelay;
};

DWORD WINAPI WakeLater(LPVOID data) {
    WakeJob* job = (WakeJob*)data;
    ::Sleep(job->mDelay);
    job->mWaker->Wake();
    return 0;
}

TEST(ThreadWaker, EndsTheAlertableWaitOfItsThread) {
    ThreadWaker waker;
    for (DWORD delay : {50u, 0u}) {
        SCOPED_TRACE(delay);
        WakeJob job = {&waker, delay};
        HANDLE thread = ::CreateThread(nullptr, 0, WakeLater, &job, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        if (delay == 0) {
            // Woken before the wait begins.
            ASSERT_EQ(::WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        }
        EXPECT_EQ(::SleepEx(60000, TRUE), (DWORD)WAIT_IO_COMPLETION);
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
}

TEST(WorkerThread, StopRequestRefusesNewTasksAndEmptiesTheQueue) {
    Counter counter = {0, 1000000, -1, nullptr};
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(1, true));
    worker.AddTask(CountTask, &counter, 1);
    EXPECT_EQ(worker.TaskCount(), 1u);
    // A thread that was never resumed still ends.
    worker.Stop();
    EXPECT_EQ(worker.TaskCount(), 0u);
    EXPECT_TRUE(worker.StopRequested());
    worker.AddTask(CountTask, &counter, 1);
    EXPECT_EQ(worker.TaskCount(), 0u);
    // Starting again clears the request.
    ASSERT_TRUE(worker.Start(1, false));
    EXPECT_FALSE(worker.StopRequested());
    worker.AddTask(CountTask, &counter, 2);
    EXPECT_TRUE(WaitFor(&counter.mRuns, 2, 5000));
    worker.Stop();
}
