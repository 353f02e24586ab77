#include "Jobs.h"

namespace qor::cli
{
JobScheduler::JobScheduler (int numThreads) : pool (numThreads) {}

JobScheduler::~JobScheduler()
{
    pool.removeAllJobs (false, -1); // they end on their own; wait for them
}

void JobScheduler::start (Job& job, std::function<void()> work)
{
    ++numRunning;
    pool.addJob ([this, &job, work = std::move (work)]
                 {
                     work();
                     {
                         const juce::ScopedLock sl (lock);
                         finished.push_back (&job);
                     }
                     jobFinished.signal();
                 });
}

std::vector<Job*> JobScheduler::takeFinished()
{
    std::vector<Job*> done;
    {
        const juce::ScopedLock sl (lock);
        done.swap (finished);
    }
    numRunning -= (int) done.size();
    return done;
}

std::vector<Job*> JobScheduler::waitForFinished (int timeoutMs)
{
    auto done = takeFinished();
    if (done.empty() && numRunning > 0)
    {
        jobFinished.wait (timeoutMs);
        done = takeFinished();
    }
    return done;
}
} // namespace qor::cli
