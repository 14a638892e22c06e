#pragma once

// The busy machine of the benchmarks' busy runs: a build running in a terminal. A terminal's
// shell is a session of its own, and with the kernel's automatic grouping (autogroup, on by
// default on desktop kernels) every process of that session shares one scheduling group, which
// the processes of the user's desktop share the processors with. The load here is such a session
// (setsid): as many processor-bound jobs as ninja starts by default on the processors this
// program may use (their number + 2), each spinning as a compiler does between its reads. It
// runs on the same processors as the benchmark (it inherits the affinity, e.g. `taskset -c 6,7`),
// and is stopped (SIGSTOP) for the quiet blocks and continued for the busy ones, so quiet and busy
// blocks can alternate in one run under the same load.
//
// Benchmarks take `--load=quiet|busy|both` (BusyLoad::takeOption); quiet, the default, starts
// nothing.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

class BusyLoad
{
public:
    enum class Mode { Quiet, Busy, Both };

    // Removes `--load=...` from the arguments; false with a message for a value it does not know.
    static bool takeOption(int *argc, char **argv, Mode *mode)
    {
        *mode = Mode::Quiet;
        int kept = 1;
        bool ok = true;
        for (int i = 1; i < *argc; ++i) {
            const char *arg = argv[i];
            if (std::strncmp(arg, "--load=", 7) != 0) {
                argv[kept++] = argv[i];
                continue;
            }
            const std::string value = arg + 7;
            if (value == "quiet") {
                *mode = Mode::Quiet;
            } else if (value == "busy") {
                *mode = Mode::Busy;
            } else if (value == "both") {
                *mode = Mode::Both;
            } else {
                std::fprintf(stderr, "--load takes quiet, busy or both, not %s\n", value.c_str());
                ok = false;
            }
        }
        *argc = kept;
        argv[kept] = nullptr;
        return ok;
    }

    // The loads a mode measures, in the order of each block.
    static std::vector<bool> loadsOf(Mode mode)
    {
        if (mode == Mode::Both)
            return {false, true};
        return {mode == Mode::Busy};
    }

    // Processors this program may run on, and so the load.
    static int allowedProcessors()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) != 0)
            return 1;
        return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    }

    static int defaultJobs() { return allowedProcessors() + 2; }

    BusyLoad() = default;
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;
    ~BusyLoad() { stop(); }

    // What a benchmark's main does with its --load mode: nothing when quiet, else the default
    // load started and said; false (said on stderr) when it did not start.
    bool startFor(Mode mode)
    {
        if (mode == Mode::Quiet)
            return true;
        if (!start(defaultJobs())) {
            fprintf(stderr, "the load did not start\n");
            return false;
        }
        printf("busy load: %d spinning jobs in a session of their own on %d processors\n", jobs(), allowedProcessors());
        return true;
    }

    // Starts the session with `jobs` spinning processes, stopped until resume().
    bool start(int jobs)
    {
        stop();
        const pid_t parent = getpid();
        const pid_t leader = fork();
        if (leader < 0)
            return false;
        if (leader == 0) {
            // The session leader: a shell's place. Only async-signal-safe calls after fork.
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            for (int i = 0; i < jobs; ++i) {
                if (fork() == 0) {
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    spin();
                }
            }
            while (wait(nullptr) > 0 || errno == EINTR) { }
            _exit(0);
        }
        m_session = leader;
        m_jobs = jobs;
        // Wait until the session exists, so that stopping it reaches every job.
        for (int i = 0; i < 1000 && getpgid(leader) != leader; ++i)
            usleep(1000);
        usleep(20000);
        pause();
        return true;
    }

    void pause()
    {
        if (m_session > 0)
            kill(-m_session, SIGSTOP);
        m_running = false;
    }

    void resume()
    {
        if (m_session > 0)
            kill(-m_session, SIGCONT);
        m_running = m_session > 0;
    }

    // Busy or quiet, as the next block asks.
    void set(bool busy)
    {
        if (busy == m_running)
            return;
        if (busy)
            resume();
        else
            pause();
    }

    void stop()
    {
        if (m_session <= 0)
            return;
        kill(-m_session, SIGKILL);
        waitpid(m_session, nullptr, 0);
        m_session = -1;
        m_running = false;
    }

    bool running() const { return m_running; }
    int jobs() const { return m_jobs; }

    static const char *name(bool busy) { return busy ? "busy" : "quiet"; }

private:
    [[noreturn]] static void spin()
    {
        volatile unsigned long counter = 0;
        for (;;)
            counter = counter + 1;
    }

    pid_t m_session = -1;
    int m_jobs = 0;
    bool m_running = false;
};
