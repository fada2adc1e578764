/*
 * Runs a program in a forked child and gathers its output and its end. run prepares arguments,
 * environment and output descriptors before the fork; start_child then rearranges the child and
 * replaces it with the program. The parent either drains two pipes in collect or, when output goes
 * to files, reads those after the exit. wait_guarded reaps the child in both cases, and failures
 * of the child's setup show up as exit statuses from 120 up.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"

extern char** environ;

namespace support {
namespace {

// Counted separately for reading the pipes and for waiting for the exit, each from its own start.
constexpr auto hang_guard = std::chrono::minutes(2);

std::vector<std::string> environment_of(const Run& r) {
    std::map<std::string, std::string> base;
    if (r.environment) {
        base = *r.environment;
    } else {
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            size_t eq = entry.find('=');
            // emplace keeps the first of two entries with the same name. An entry without '='
            // becomes a name with an empty value.
            base.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
        }
    }
    for (const auto& [name, value] : r.env) {
        if (value)
            base[name] = *value;
        else
            base.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : base) out.push_back(name + "=" + value);
    return out;
}

// In the child: descriptors, folder, limits and user, then the program. Only async-signal-safe
// calls, but for what in_child does.
[[noreturn]] void start_child(const std::string& program, const std::vector<char*>& argv,
                              const std::vector<char*>& envp, const Run& r, int out_w, int err_w) {
    std::vector<std::pair<int, int>> moved;
    // Every source is first copied to a descriptor of 100 or above, so that filling low targets
    // cannot overwrite a source still needed: {3, 4} and {4, 3} together swap the two. The copies
    // close at the exec; the targets that dup2 makes stay open.
    for (auto [target, source] : r.fds)
        moved.push_back({target, fcntl(source, F_DUPFD_CLOEXEC, 100)});
    if (r.null_stdin) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) _exit(120);
    }
    if (r.close_stdout)
        close(1);
    else
        dup2(out_w, 1);
    if (r.close_stderr)
        close(2);
    else
        dup2(err_w, 2);
    for (auto [target, source] : moved) dup2(source, target);
    if (!r.cwd.empty() && chdir(r.cwd.c_str()) != 0) _exit(121);
    // Comes before the change of user, so it still has the rights of the test process.
    if (r.in_child && !r.in_child()) _exit(123);
    // The group goes first, since a process that has given up root with setuid may no longer
    // change it.
    if (r.uid && (setgid(*r.uid) != 0 || setuid(*r.uid) != 0)) _exit(122);
    if (r.memory_limit) {
        rlimit lim{*r.memory_limit, *r.memory_limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(124);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Reads both pipes until both are at their end or the guard time has passed.
bool collect(int out_r, int err_r, Outcome& o) {
    auto deadline = std::chrono::steady_clock::now() + hang_guard;
    pollfd p[2] = {{out_r, POLLIN, 0}, {err_r, POLLIN, 0}};
    std::string* sink[2] = {&o.out, &o.err};
    int open_count = 2;
    while (open_count > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Returns at least once a second, so that the deadline is tested even when nothing
        // arrives.
        if (poll(p, 2, 1000) < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                sink[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips a negative descriptor, so the finished pipe stays out of the way
                // while the other is read.
                p[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

// Waits for the process; a watcher kills it once the guard time has passed.
int wait_guarded(pid_t pid, bool& timed_out) {
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::thread watcher([&] {
        std::unique_lock lock(m);
        if (!ended.wait_for(lock, hang_guard, [&] { return done; })) {
            timed_out = true;
            kill(pid, SIGKILL);
        }
    });
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        // Changing done under the lock keeps the watcher from missing it between its test and its
        // sleep.
        std::lock_guard lock(m);
        done = true;
    }
    ended.notify_one();
    // The watcher uses this function's locals and may set timed_out, so it must have ended before
    // the return.
    watcher.join();
    return status;
}

}  // namespace

Outcome run(const std::string& program, const Run& r) {
    std::vector<std::string> args = {r.argv0.value_or(program)};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // These pointers lead into the strings of args, which must stay unchanged until the child has
    // used them.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_of(r);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    bool to_files = !r.output_folder.empty();
    std::string out_path = r.output_folder + "/stdout.txt",
                err_path = r.output_folder + "/stderr.txt";
    int out[2], err[2];
    if (to_files) {
        out[0] = err[0] = -1;
        out[1] = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        err[1] = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out[1] < 0 || err[1] < 0) throw std::runtime_error("cannot open the output files");
    } else if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) start_child(program, argv, envp, r, out[1], err[1]);
    // The parent's copies of the write ends must go, or the pipes would never reach their end.
    close(out[1]);
    close(err[1]);
    Outcome o;
    // The pipes are not read until this returns, so a child that fills one is blocked meanwhile.
    if (r.while_running) r.while_running(pid);
    if (!to_files) {
        if (!collect(out[0], err[0], o)) {
            o.timed_out = true;
            kill(pid, SIGKILL);
        }
        close(out[0]);
        close(err[0]);
    }
    int ws = wait_guarded(pid, o.timed_out);
    if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) o.signal = WTERMSIG(ws);
    if (to_files) {
        o.out = get(out_path);
        o.err = get(err_path);
    }
    return o;
}

std::string value_of(const std::string& out, const std::string& key) {
    // The added newline lets the first line match too. For key "size" and output "a 1\nsize 42\n"
    // the match is at 4, the value starts at 4 + 4 + 2 = 10, and the next newline at 12 leaves
    // "42".
    std::string text = "\n" + out;
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace support
