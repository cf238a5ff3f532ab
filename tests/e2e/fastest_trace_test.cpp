// Queries under the fastest trace through the real server, whose hidden
// clock measures global time: every search of a finite model ends, with the
// verdict and trace it has with some trace.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

#include <sys/resource.h>

namespace
{
    /// Bounds the CPU time of the servers started while it lives (fork keeps
    /// the limit, and a new process starts from no CPU time): a search that
    /// never ends then ends its server by SIGXCPU, and the test fails instead
    /// of hanging. CPU time, so a busy machine never reaches it; the sessions
    /// here take well under a second even under the sanitizers.
    class ServerCpuLimit
    {
    public:
        explicit ServerCpuLimit(rlim_t seconds)
        {
            getrlimit(RLIMIT_CPU, &saved);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            // This process has spent some CPU time already and must not reach the limit itself.
            rlimit bounded = saved;
            bounded.rlim_cur = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + seconds;
            if (saved.rlim_max != RLIM_INFINITY && bounded.rlim_cur > saved.rlim_max) {
                bounded.rlim_cur = saved.rlim_max;
            }
            setrlimit(RLIMIT_CPU, &bounded);
        }
        ~ServerCpuLimit() { setrlimit(RLIMIT_CPU, &saved); }
        ServerCpuLimit(const ServerCpuLimit&) = delete;
        ServerCpuLimit& operator=(const ServerCpuLimit&) = delete;

    private:
        rlimit saved{};
    };
}

TEST(FastestTrace, LoopsThatTakeTimeEndEverySearch)
{
    // timed_loop: P waits in B (x <= 5), goes round B's loop when x >= 1
    // (x = 0) and leaves for C when x >= 2. timed_loop_two adds Q, which
    // leaves Q0 (y <= 3) at y == 3, setting i = 1. Under difference
    // extrapolation global time used to grow round the loop without end.
    const std::string bOrLater = state({0}, {{0, 1, 0}, {1, 0, 10}}, {});
    const std::string stayInB =
        lines({"1 1"}) + bOrLater + lines({"1", "0 2", "."}) + bOrLater + lines({"."});
    // The fastest way to C: no turn of the loop, C at x == 2.
    const std::string toC =
        lines({"1 0"}) + bOrLater + lines({"1", "0 1", "."}) + state({1}, {{0, 1, -4}}, {}) + lines({"."});
    // Q moves first (x == y >= 3), then P turns in B for ever: y - x in [3, 5] after one turn.
    const std::string neverC =
        lines({"2 1"}) + state({0, 0}, {{0, 1, 0}, {1, 0, 6}, {1, 2, 0}, {2, 1, 0}}, {0})
        + lines({"1", "1 1", "."}) + state({0, 1}, {{0, 1, -6}, {1, 0, 10}, {1, 2, 0}, {2, 1, 0}}, {1})
        + lines({"1", "0 2", "."}) + state({0, 1}, {{0, 1, 0}, {1, 0, 10}, {1, 2, -6}, {2, 1, 10}}, {1})
        + lines({"."});
    const ServerCpuLimit limit(30);
    const std::string output = runQuietly(
        "setOptions\nextrapolation 2\ntrace 3\n.\n" + loadModel("timed_loop") + modelCheck("E[] P.B")
        + modelCheck("E<> P.C") + modelCheck("A[] P.B imply x <= 5") + loadModel("timed_loop_two")
        + modelCheck("A<> P.C") + modelCheck("P.B --> P.C") + modelCheck("E<> i == 2"));
    EXPECT_EQ(GREETING + OPTIONS_SET + lines({"ok", ".", "1", ".", "t(0) x .", "P", "P", ".", "."})
                  + lines({"ok", "T"}) + stayInB + lines({"ok", "T"}) + toC + lines({"ok", "T", "-1 0 "})
                  + lines({"ok", ".", "1", "i .", "t(0) x y .", "P", "P", ".", "Q", "Q", ".", "."})
                  + lines({"ok", "F"}) + neverC + lines({"ok", "F"}) + neverC + lines({"ok", "F", "-1 0 "}),
              output);
}

// Bit-state hashing keeps one bit per state, and the hidden clock of the
// fastest trace would make every state new to it: under representation 2 the
// criterion is dropped and the trace is some trace, here the slow one.
TEST(FastestTrace, UnderBitStateHashingTheTraceIsSomeTrace)
{
    const std::string load = xmlSystem(
        "clock c; int g; process P() { state A, B; init A; trans A -> B { guard c == 8; assign g = 1; }; }\n"
        "process Q() { state A, B; init A; trans A -> B { assign g = 1; }; } system P, Q;");
    const std::string initial = state({0, 0}, {{0, 1, 0}}, {0});
    const std::string slow = lines({"1 0"}) + initial + lines({"1", "0 1", "."})
                             + state({1, 0}, {{0, 1, -16}}, {1}) + lines({"."});
    const std::string fast =
        lines({"1 0"}) + initial + lines({"1", "1 1", "."}) + state({0, 1}, {{0, 1, 0}}, {1}) + lines({"."});
    EXPECT_EQ(GREETING + OPTIONS_SET
                  + lines({"ok", ".", "1", "g .", "t(0) c .", "P", "P", ".", "Q", "Q", ".", "."})
                  + lines({"ok", "T"}) + slow + OPTIONS_SET + lines({"ok", "T"}) + fast,
              runQuietly("setOptions\ntrace 3\nrepresentation 2\n.\n" + load + modelCheck("E<> g == 1")
                         + setOption("representation 0") + modelCheck("E<> g == 1")));
}
