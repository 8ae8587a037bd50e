// Threads for the main network's passes: the setting QUOREL_THREADS, a barrier that spins
// briefly and then sleeps, a team of threads that runs one body on each, and the choice of the
// thread count for each stretch of a pass.
//
// The passes split the hidden units among the threads (main_work.h, main_pass.cpp); every unit's
// sums keep their order whatever the count, so the count changes the speed of a run, never its
// bits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace quorel {

// The environment setting that sets how many threads the main network's passes use: a positive
// whole number; unset or empty means 1.
inline constexpr const char* kThreadsVariable = "QUOREL_THREADS";

// The thread count a setting asks for, given the cores the process may use (`usable`, at least
// 1): `value` unset (nullptr) or empty gives 1; a count above `usable` is lowered to it, and
// `note` then says so (otherwise it is left empty). A value that is not a positive whole number
// ends the run with a message naming QUOREL_THREADS.
int32_t thread_count(const char* value, int32_t usable, std::string& note);

// The cores this process may run on (its affinity mask), at least 1.
int32_t usable_cores();

// The thread count of a program's run: `setting`, the value of QUOREL_THREADS (nullopt when
// unset), read as by thread_count(), against the cores of usable_cores(); the note, when there
// is one, goes to standard error after "<program>: ".
int32_t quorel_threads(const char* program, const std::optional<std::string>& setting);

// A barrier for `count` threads, used again and again; each member arrives with its own number.
// Arriving stores the member's round in a 64-byte line of its own, and a member waits until
// every line shows its round: one line moves from the last to arrive to each waiter, where a
// shared counter would move several times. A member that arrives early spins for a few
// microseconds (the usual wait between two steps of a pass on cores of their own), then sleeps
// on a futex until the last member arrives, so that threads that share a busy core give it up
// instead of spinning it away. Arriving is a release and leaving an acquire: what a member wrote
// before its arrival is seen by every member after the barrier.
class Barrier {
  public:
    explicit Barrier(int count);
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;

    void arrive_and_wait(int member);

  private:
    struct alignas(64) Round {
        std::atomic<uint32_t> value{0};
    };
    bool all_at(uint32_t round, std::memory_order order) const;

    const int count_;
    std::unique_ptr<Round[]> rounds_;  // the last round each member arrived at
    // The futex word (bumped when an arrival finds a member asleep) and the sleeping members.
    alignas(64) std::atomic<uint32_t> wake_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// Runs body(member, count, barrier) for member = 0 .. count - 1 at the same time, with one
// barrier for all of them: member 0 on the calling thread, the others on threads of their own;
// returns when every one has returned. When a thread cannot be started, none of the new threads
// runs the body and body(0, 1, barrier) runs alone, so the work goes on with the same results.
// `body` must not throw.
void run_team(int count, const std::function<void(int member, int count, Barrier& barrier)>& body);

// Which thread count runs the next stretch of a main-network pass (main_pass.cpp). On a machine
// whose cores are busy with other work, threads that meet at two barriers per residue wait for
// each other's turn on a core and can run far slower than one thread; so a pass times a trial
// stretch with the state's count and one with a single thread, runs the faster for kRunTrials
// trial lengths, and tries again (after a trial that one thread won, the run stretch doubles, up
// to kMaxBackoff times, so that a lasting load costs few slow trials). A pass shorter than two
// trials runs on one thread; a trial length of 0 runs the whole pass with the state's count. Any
// count gives the same bits, so the choice changes only the speed.
class ThreadChoice {
  public:
    static constexpr int32_t kRunTrials = 24;
    static constexpr int32_t kMaxBackoff = 16;

    ThreadChoice(int threads, int32_t trial, int32_t residues)
        : threads_(threads), trial_(trial) {
        if (threads_ > 1 && trial_ > 0 && residues < 2 * trial_) {
            threads_ = 1;
        }
    }

    // Threads and residues of the next stretch.
    int threads() const {
        return phase_ == Phase::trial_one || phase_ == Phase::run_one ? 1 : threads_;
    }
    int32_t length() const {
        if (threads_ == 1 || trial_ <= 0) {
            return std::numeric_limits<int32_t>::max();
        }
        return phase_ == Phase::trial_many || phase_ == Phase::trial_one
                   ? trial_
                   : kRunTrials * trial_ * (phase_ == Phase::run_one ? backoff_ : 1);
    }

    // The stretch just run took `seconds` of wall-clock time.
    void done(double seconds) {
        switch (phase_) {
            case Phase::trial_many:
                many_seconds_ = seconds;
                phase_ = Phase::trial_one;
                break;
            case Phase::trial_one:
                if (seconds < many_seconds_) {
                    phase_ = Phase::run_one;
                } else {
                    phase_ = Phase::run_many;
                    backoff_ = 1;
                }
                break;
            case Phase::run_one:
                backoff_ = std::min(2 * backoff_, kMaxBackoff);
                phase_ = Phase::trial_many;
                break;
            case Phase::run_many:
                phase_ = Phase::trial_many;
                break;
        }
    }
  private:
    enum class Phase { trial_many, trial_one, run_many, run_one };
    int threads_;
    int32_t trial_;
    Phase phase_ = Phase::trial_many;
    int32_t backoff_ = 1;
    double many_seconds_ = 0.0;
};

}  // namespace quorel
