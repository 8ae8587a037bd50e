/*
 * Turns a thread setting into a count no higher than the cores of the process, and runs one body
 * on that many threads, which meet at a reusable barrier. quorel_threads() joins the parsing of
 * thread_count() with the affinity mask of usable_cores(). run_team() owns the barrier and holds
 * its new threads at a gate, so the body runs either on the full team or on the caller alone.
 * Inside the barrier, the members' round numbers decide when to leave; the futex word and the
 * sleeper count serve the waking of sleepers.
 */
#include "quorel/threads.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/freeformat.h"
#include "common/stop.h"

namespace quorel {

using secstruct::message_line;
using secstruct::stop_run;

namespace {

// Spins of a barrier wait before it sleeps: about 10 to 20 microseconds, longer than one step
// of a pass between two barriers takes on a core of its own.
constexpr int kSpins = 4000;

// The kernel compares the word with `expected` before it sleeps, so a bump made after the caller's
// load makes this return at once. It can also return early, on a signal for example; the result is
// ignored because the caller checks the rounds again.
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake_all(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

int32_t thread_count(const char* value, int32_t usable, std::string& note) {
    note.clear();
    if (value == nullptr || value[0] == '\0') {
        return 1;
    }
    const std::string text = value;
    int64_t count = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    const bool digits_only = text.find_first_not_of("0123456789") == std::string::npos;
    const bool too_large = error == std::errc::result_out_of_range;
    // from_chars accepts "-3", which digits_only rejects; "0" passes both and fails on count < 1.
    // A number beyond int64_t leaves count at 0, so it is exempt from that test and is lowered to
    // `usable` below.
    if (!digits_only || stop != end || (error != std::errc() && !too_large) ||
        (!too_large && count < 1)) {
        stop_run(message_line(std::string(kThreadsVariable) +
                              " must be a positive whole number (the threads of a run), not \"" +
                              text + "\""));
    }
    if (too_large || count > usable) {
        note = std::string(kThreadsVariable) + "=" + text + " is more than the " +
               std::to_string(usable) + (usable == 1 ? " core" : " cores") +
               " this process may use; running " + std::to_string(usable) +
               (usable == 1 ? " thread" : " threads");
        return usable;
    }
    return static_cast<int32_t>(count);
}

int32_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t. The fallback may itself
    // report 0 for "unknown", which becomes 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores > 0 ? static_cast<int32_t>(cores) : 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

int32_t quorel_threads(const char* program, const std::optional<std::string>& setting) {
    std::string note;
    const int32_t count = thread_count(setting ? setting->c_str() : nullptr, usable_cores(), note);
    if (!note.empty()) {
        std::cerr << program << ": " << note << std::endl;
    }
    return count;
}

Barrier::Barrier(int count)
    : count_(count), rounds_(std::make_unique<Round[]>(static_cast<std::size_t>(std::max(count, 1)))) {}

// The signed difference survives the wrap: for round 0, a member still at 4294967295 gives -1 (not
// there yet) and one already at 1 gives 1.
bool Barrier::all_at(uint32_t round, std::memory_order order) const {
    for (int member = 0; member < count_; ++member) {
        // Rounds count on past 2^32: a member at this round or (for a moment) the next one.
        if (static_cast<int32_t>(rounds_[static_cast<std::size_t>(member)].value.load(order) -
                                 round) < 0) {
            return false;
        }
    }
    return true;
}

void Barrier::arrive_and_wait(int member) {
    if (count_ <= 1) {
        return;
    }
    std::atomic<uint32_t>& mine = rounds_[static_cast<std::size_t>(member)].value;
    const uint32_t round = mine.load(std::memory_order_relaxed) + 1;
    // Sequential consistency orders this store before the load of sleepers_. With a weaker order,
    // this member could miss a sleeper that in turn missed its round, and nobody would wake that
    // sleeper.
    mine.store(round, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        wake_.fetch_add(1, std::memory_order_seq_cst);
        futex_wake_all(wake_);
    }
    for (int spin = 0; spin < kSpins; ++spin) {
        if (all_at(round, std::memory_order_acquire)) {
            return;
        }
        cpu_relax();
    }
    // Either a member that arrives later sees this one among the sleepers and bumps the word,
    // or this one sees its round below, after counting itself among them.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        // The word is read before the rounds are checked. An arrival after the check then changes
        // the word, and futex_wait returns instead of sleeping through it.
        const uint32_t word = wake_.load(std::memory_order_seq_cst);
        if (all_at(round, std::memory_order_seq_cst)) {
            break;
        }
        futex_wait(wake_, word);
    }
    // Relaxed is enough: a count that stays high for a moment costs a needless wake, not a lost
    // one.
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void run_team(int count, const std::function<void(int member, int count, Barrier& barrier)>& body) {
    if (count <= 1) {
        Barrier alone(1);
        body(0, 1, alone);
        return;
    }
    Barrier barrier(count);
    // The new threads wait at the gate until every one of them has started: 1 lets them run
    // the body, 2 sends them home.
    std::atomic<uint32_t> gate{0};
    std::vector<std::thread> members;
    members.reserve(static_cast<std::size_t>(count - 1));
    bool started = true;
    try {
        for (int member = 1; member < count; ++member) {
            members.emplace_back([&gate, &barrier, &body, member, count] {
                gate.wait(0, std::memory_order_acquire);
                if (gate.load(std::memory_order_acquire) == 1) {
                    body(member, count, barrier);
                }
            });
        }
    } catch (const std::system_error&) {
        started = false;
    }
    // The gate must leave 0 on both paths, or the threads already started would wait for ever and
    // the joins below with them.
    gate.store(started ? 1 : 2, std::memory_order_release);
    gate.notify_all();
    if (started) {
        body(0, count, barrier);
    } else {
        Barrier alone(1);
        body(0, 1, alone);
    }
    // The threads hold references to the gate, the barrier and the body, so they must end before
    // this frame does.
    for (std::thread& member : members) {
        member.join();
    }
}

}  // namespace quorel
