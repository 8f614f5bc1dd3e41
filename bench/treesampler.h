#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Samples this process and every process below it on a thread of its own,
// so the window's events are not held up: their memory added up at one time
// (no single process's peak tells that), and the CPU time each process had
// when last seen, so one that ends before the run does is still known.
// Resident memory counts the pages processes share (the engine's library,
// the zygote's) once in each; proportional memory (PSS) shares them out, so
// its sum is what they hold together.
class TreeSampler
{
public:
    struct Process
    {
        int pid = 0;
        QString name;           // the kernel's short name of it
        qint64 rssKiB = 0;
        qint64 pssKiB = 0;
        double cpuSeconds = 0;  // user + system
    };

    struct Result
    {
        qint64 peakRssKiB = 0;        // of the whole tree, at the fullest sample
        qint64 peakPssKiB = 0;        // at the fullest of the samples that read it
        int samples = 0;
        double secondsPerSample = 0;  // what sampling costs, without PSS
        double secondsPerPssSample = 0;
        double cpuSeconds = 0;        // the sampler's own thread's, part of the driver's
        QList<Process> ended;         // seen during the run, gone at its end: as last seen
    };

    // PSS is read in one sample of this many.
    static constexpr int PssEvery = 10;

    explicit TreeSampler(std::chrono::milliseconds interval);
    ~TreeSampler();

    // Takes one last sample and stops.
    Result stop();

private:
    void run(std::stop_token stop);
    void sample();

    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    Result m_result;
    double m_sampleSeconds = 0;
    double m_pssSeconds = 0;
    QHash<int, Process> m_lastSeen;
    std::jthread m_thread;   // last: started once the rest is ready
};
