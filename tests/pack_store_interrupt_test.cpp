// Interrupts while the pack store waits in a system call. SIGUSR1 stands in for the keyboard's
// SIGINT, with a handler installed without SA_RESTART as the interpreter installs its own, so that
// a blocked call fails with EINTR; a FIFO in a pack folder makes the pack store's open block.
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

// Puts a FIFO in the place of path; the former file's content, empty when there was none.
std::string make_fifo(const std::string& path) {
    std::string content = get(path);
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    return content;
}

// Once the interrupt check has let a broken call go on, writes content into the FIFO as soon as a
// reader has it open; gives up when stop is set first.
void feed(const std::string& fifo, const std::string& content, const std::atomic<bool>& stop) {
    while (checks == 0 && !stop) std::this_thread::yield();
    int fd = -1;
    while (fd < 0 && !stop) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (std::string_view rest = content; !rest.empty();) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
}

struct ChooseCase {
    const char* name;
    const char* fifo;  // the entry of pack 1.2 that is a FIFO
    bool stop;         // the interrupt check's answer; when false, a writer fills the FIFO
};

const ChooseCase choose_cases[] = {
    {"description, interrupted", "pack.json", true},
    {"start count, interrupted", ".trying", true},
    {"description, retried", "pack.json", false},
};

// Packs 1.0 (outdated), 1.3 (started twice) and 1.2 (a FIFO inside). The removal and the marker of
// 1.3 come before 1.2 is opened and stay done; 1.2, the good pack, is never marked for the signal.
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
        std::string fifo = join(d, c.fifo);
        std::string content = make_fifo(fifo);

        std::optional<PackChoice> got;
        bool interrupted = false;
        {
            Signals signals(c.stop ? stop_check : go_on_check);
            std::atomic<bool> finished{false};
            std::thread writer;
            if (!c.stop) writer = std::thread(feed, fifo, content, std::cref(finished));
            try {
                got = choose(root, "1.01", keys().pub_hex());
            } catch (const Interrupted&) {
                interrupted = true;
            }
            finished = true;
            if (writer.joinable()) writer.join();
        }

        EXPECT_GE(checks, 1);
        EXPECT_FALSE(fs::exists(join(root, "1.0")));
        EXPECT_EQ(get(join(root, "1.3/.bad")), "두 번 켜 봤지만 화면이 뜨지 않음");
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

struct MarkerCase {
    const char* name;
    const char* fifo;
    std::function<void(const std::string&)> call;
};

// Each marker operation absorbs every ordinary failure, and lets the interrupt through.
TEST(Interrupt, Markers) {
    const MarkerCase cases[] = {
        {"tries", ".trying", [](const std::string& d) { tries(d); }},
        {"mark_bad", ".bad", [](const std::string& d) { mark_bad(d, "확인 실패: x"); }},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string fifo = t / c.fifo;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Signals signals(stop_check);
        EXPECT_THROW(c.call(t.path), Interrupted);
        EXPECT_GE(checks, 1);
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

}  // namespace
