/*
 * Adds up the memory of this process and all its descendants at intervals, reading /proc directly.
 * The constructor starts a thread in run(), which calls sample() and then waits, until a stop is
 * requested. Each sample lists the tree afresh, updates the peaks and overwrites what m_lastSeen
 * holds for each pid. stop() joins that thread before it touches the shared results, then takes a
 * last sample on the caller's thread and reports as ended the processes seen earlier but no longer
 * in the tree.
 */
#include "treesampler.h"

#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// A /proc file whole, with plain system calls: a sample reads hundreds.
std::string readProc(int pid, const char *name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got;
    // A /proc file states no useful size beforehand, so it is read until a read gives nothing; a
    // process that has gone yields an empty string.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    ::close(fd);
    return text;
}

// The fields of a stat file after the command name, which may hold spaces;
// the name goes to name.
std::vector<std::string_view> statFields(const std::string &stat, std::string_view *name = nullptr)
{
    std::vector<std::string_view> fields;
    const size_t open = stat.find('(');
    // The last parenthesis, since the name may itself hold one: "7 (a) b) S 1" gives the name "a)
    // b" and the fields "S" and "1".
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > stat.size())
        return fields;
    if (name)
        *name = std::string_view(stat).substr(open + 1, close - open - 1);
    std::string_view rest = std::string_view(stat).substr(close + 2);
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return fields;
}

long long number(std::string_view text)
{
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

std::vector<int> descendants()
{
    std::unordered_map<int, std::vector<int>> children;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // Skips entries that are not wholly a number, such as "self".
            if (*end || pid <= 0)
                continue;
            const std::vector<std::string_view> fields = statFields(readProc(int(pid), "stat"));
            if (fields.size() > 1)
                children[int(number(fields[1]))].push_back(int(pid));
        }
        ::closedir(proc);
    }
    std::vector<int> found = children[int(::getpid())];
    // Breadth first: found grows while it is walked, so children of children are reached too. An
    // index is used because inserting may move the elements.
    for (size_t i = 0; i < found.size(); ++i) {
        const auto below = children.find(found[i]);
        if (below != children.end())
            found.insert(found.end(), below->second.begin(), below->second.end());
    }
    return found;
}

qint64 pssKiB(int pid)
{
    const std::string rollup = readProc(pid, "smaps_rollup");
    // The line break and the colon keep "SwapPss:" and "Pss_Anon:" from matching.
    const size_t at = rollup.find("\nPss:");
    return at == std::string::npos ? 0 : number(std::string_view(rollup).substr(at + 5));
}

TreeSampler::Process sampleOf(int pid, bool withPss)
{
    TreeSampler::Process process;
    process.pid = pid;
    std::string_view name;
    const std::string stat = readProc(pid, "stat");
    const std::vector<std::string_view> fields = statFields(stat, &name);
    // Fields 14, 15 (utime, stime) and 24 (rss, in pages), counted from the state at 3.
    if (fields.size() <= 21)
        return process;
    static const double ticks = double(::sysconf(_SC_CLK_TCK));
    static const qint64 pageKiB = ::sysconf(_SC_PAGESIZE) / 1024;
    process.name = QString::fromLocal8Bit(name.data(), qsizetype(name.size()));
    process.cpuSeconds = double(number(fields[11]) + number(fields[12])) / ticks;
    process.rssKiB = number(fields[21]) * pageKiB;
    if (withPss)
        process.pssKiB = pssKiB(pid);
    return process;
}

} // namespace

TreeSampler::TreeSampler(std::chrono::milliseconds interval)
    : m_interval(interval)
    , m_thread([this](std::stop_token stop) { run(stop); })
{
}

TreeSampler::~TreeSampler()
{
    // Only asks: the jthread's own destructor joins, and as the last member it goes before the
    // mutex and results the thread uses.
    m_thread.request_stop();
}

void TreeSampler::run(std::stop_token stop)
{
    // A name of its own, so a profile tells its work from the GUI thread's.
    ::pthread_setname_np(::pthread_self(), "treesampler");
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        sample();
        // The predicate is never true, so this ends after the interval or at once on a stop
        // request. The interval starts after the sample, so samples are further apart than
        // m_interval.
        m_wake.wait_for(lock, stop, m_interval, [] { return false; });
    }
    // The driver's CPU time includes this thread's: the bench takes it off.
    timespec used {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    m_result.cpuSeconds = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

void TreeSampler::sample()
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> pids = descendants();
    pids.push_back(int(::getpid()));
    // Reading PSS walks a process's page tables: the driver's take 15 ms.
    const bool withPss = m_result.samples % PssEvery == 0;
    qint64 rss = 0;
    qint64 pss = 0;
    for (int pid : pids) {
        const Process seen = sampleOf(pid, withPss);
        if (seen.name.isEmpty())
            continue;   // gone between the listing and the read
        rss += seen.rssKiB;
        pss += seen.pssKiB;
        m_lastSeen.insert(pid, seen);
    }
    m_result.peakRssKiB = qMax(m_result.peakRssKiB, rss);
    // Without PSS the sum is 0, which leaves the peak as it was.
    m_result.peakPssKiB = qMax(m_result.peakPssKiB, pss);
    ++m_result.samples;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_sampleSeconds += seconds;
    // The whole time of a PSS sample counts here, not just the PSS part; stop() separates the two
    // kinds.
    m_pssSeconds += withPss ? seconds : 0;
}

TreeSampler::Result TreeSampler::stop()
{
    m_thread.request_stop();
    // The join also makes sure run() has stored its cpuSeconds; the last sample, on the caller's
    // thread, is not in that figure.
    if (m_thread.joinable())
        m_thread.join();
    sample();
    const std::vector<int> below = descendants();
    QSet<int> alive(below.cbegin(), below.cend());
    alive.insert(int(::getpid()));
    Result result = m_result;
    // Samples 0, 10, 20 and so on read PSS, so the count rounds up: 21 samples give (21 + 9) / 10
    // = 3, leaving 18 without.
    const int withPss = (result.samples + PssEvery - 1) / PssEvery;
    result.secondsPerSample = (m_sampleSeconds - m_pssSeconds) / qMax(1, result.samples - withPss);
    result.secondsPerPssSample = m_pssSeconds / qMax(1, withPss);
    for (const Process &seen : std::as_const(m_lastSeen)) {
        if (!alive.contains(seen.pid))
            result.ended.append(seen);
    }
    return result;
}
