// Interrupts while the pack store works. SIGUSR1 stands in for the keyboard's SIGINT, with a
// handler installed without SA_RESTART as the interpreter installs its own, so that a blocked call
// fails with EINTR; a pipe makes a read block. Nothing in a pack folder can make the pack store
// wait, so in a choice the interrupt check is met between the blocks of a file digest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "pack_store/pack_store.h"
#include "tests/pack_store_fixture.h"

using namespace pack_store;
using namespace fixture;

namespace {

std::atomic<int> checks{0};

bool stop_check() {
    ++checks;
    return true;
}

bool go_on_check() {
    ++checks;
    return false;
}

void on_signal(int) {}

// While alive: the interrupt check set, and a thread that sends SIGUSR1 to this thread again and
// again, so that whichever call blocks is broken at least once whenever it starts. The do-nothing
// handler stays installed afterwards: a signal still on its way must not end the test process.
struct Signals {
    pthread_t target = pthread_self();
    std::atomic<bool> done{false};
    std::thread sender;

    explicit Signals(bool (*check)()) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART
        sigaction(SIGUSR1, &sa, nullptr);
        checks = 0;
        set_interrupt_check(check);
        sender = std::thread([this] {
            while (!done) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Signals() {
        done = true;
        sender.join();
        set_interrupt_check(nullptr);
    }
};

struct ChooseCase {
    const char* name;
    bool stop;  // the interrupt check's answer
};

const ChooseCase choose_cases[] = {
    {"a digest, interrupted", true},
    {"a digest, let go on", false},
};

// Packs 1.0 (outdated), 1.3 (started twice) and 1.2 (valid). The removal and the marker of 1.3
// come before 1.2's files are hashed and stay done; 1.2, the good pack, is never marked for the
// interrupt.
TEST(Interrupt, Choose) {
    for (const ChooseCase& c : choose_cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string root = t / "packs";
        write_pack(join(root, "1.0"), "1.0");
        write_pack(join(root, "1.3"), "1.3");
        put(join(root, "1.3/.trying"), "2");
        std::string d = join(root, "1.2");
        write_pack(d, "1.2");

        std::optional<PackChoice> got;
        bool interrupted = false;
        {
            Signals signals(c.stop ? stop_check : go_on_check);
            try {
                got = choose(root, "1.01", keys().pub_hex());
            } catch (const Interrupted&) {
                interrupted = true;
            }
        }

        EXPECT_GE(checks, 1);
        EXPECT_FALSE(fs::exists(join(root, "1.0")));
        EXPECT_EQ(get(join(root, "1.3/.bad")), reason::started_twice);
        EXPECT_FALSE(fs::exists(join(d, ".bad"))) << get(join(d, ".bad"));
        EXPECT_EQ(interrupted, c.stop);
        if (!c.stop) {
            ASSERT_TRUE(got && got->folder);
            EXPECT_EQ(*got->folder, d);
            EXPECT_EQ(got->back, "1.3");
            EXPECT_EQ(get(join(d, ".trying")), "1");
        }
    }
}

// A call that a signal breaks is repeated while the check lets it go on, and stops the operation
// when the check says so: here a read of a pipe that has no data yet.
TEST(Interrupt, BrokenCallIsRepeatedOrStopped) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "repeated");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        platform::File in(fds[0]), out(fds[1]);
        Signals signals(stop ? stop_check : go_on_check);
        std::thread writer;
        if (!stop)
            writer = std::thread([&] {
                while (checks == 0) std::this_thread::yield();
                EXPECT_EQ(::write(out.native(), "x", 1), 1);
            });
        uint8_t buf[4];
        if (stop) {
            EXPECT_THROW(platform::read_some(in, buf), Interrupted);
        } else {
            EXPECT_EQ(platform::read_some(in, buf), 1u);
            writer.join();
        }
        EXPECT_GE(checks, 1);
    }
}

// A FIFO in a marker's place makes neither marker operation wait, whatever the signals: the count
// reads 0, and the new .bad replaces it.
TEST(Interrupt, MarkersNeverWait) {
    TempDir t;
    ASSERT_EQ(::mkfifo((t / ".trying").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / ".bad").c_str(), 0600), 0);
    Signals signals(stop_check);
    EXPECT_EQ(tries(t.path).str(), "0");
    mark_bad(t.path, failed("x"));
    EXPECT_EQ(get(t / ".bad"), failed("x"));
    EXPECT_TRUE(fs::is_fifo(t / ".trying"));
}

}  // namespace
