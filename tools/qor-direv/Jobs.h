#pragma once

#include "Report.h"

#include <functional>
#include <memory>
#include <vector>

namespace qor::cli
{
// One file of a render: what it reads and writes, and what came of it.
struct Job
{
    juce::File input, output;
    juce::Array<juce::File> reports;
    juce::String error;
    RenderSummary summary;
    RenderProgress progress;
    Report report;
    std::unique_ptr<DirevProcessor> processor;
};

using Jobs = std::vector<std::unique_ptr<Job>>;

// Runs jobs on a pool of threads and hands each one back to the thread that
// started it when it has finished, in the order they finish. That thread
// sleeps until a job finishes (or until the progress display wants redrawing)
// instead of looking at the jobs on a clock.
class JobScheduler
{
public:
    explicit JobScheduler (int numThreads);
    ~JobScheduler();

    // Runs `work` on the pool; the job comes back from waitForFinished().
    void start (Job&, std::function<void()> work);

    // Waits until at least one started job has finished, or `timeoutMs` has
    // passed (-1: no limit), and returns the finished jobs, oldest first.
    std::vector<Job*> waitForFinished (int timeoutMs);

    // Started and not yet handed back.
    int running() const noexcept { return numRunning; }

private:
    juce::ThreadPool pool;
    juce::WaitableEvent jobFinished;
    juce::CriticalSection lock;
    std::vector<Job*> finished; // guarded by lock
    int numRunning = 0;         // used by the starting thread only

    std::vector<Job*> takeFinished();
};
} // namespace qor::cli
