// SPDX-License-Identifier: Apache-2.0
// Spawning the test daemon with its output in a file, and reading that file.
#include "daemon_process.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a daemon as a child process and learns about it from its log and its wait status. spawn
// sends both output streams to one log file, start polls that file for the addresses, and run
// waits for the end instead. They share pid_, which is positive only while there is a child to
// wait for; whoever reaps the child sets it back to -1, so that a number the system may reuse is
// not signalled.
extern char **environ;

namespace chaum_test {

namespace {

using namespace std::chrono_literals;

constexpr auto poll_interval = 10ms;
constexpr auto start_timeout = 10s;

// The waits here ask only for children that have ended, so one that did not exit was killed by a
// signal: SIGKILL, 9, gives 137.
int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return 128 + WTERMSIG(wait_status);
}

} // namespace

temp_folder::temp_folder() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. If it
    // fails, path_ stays empty and the destructor removes nothing.
    char name[] = "/tmp/chaum-svc.XXXXXX";
    if (::mkdtemp(name) != nullptr)
        path_ = name;
}

temp_folder::~temp_folder() {
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

daemon_process::daemon_process() : program_(CHAUM_TEST_DAEMON) {}

bool daemon_process::spawn(const std::vector<std::string> &args) {
    std::vector<std::string> argv_text = {program_};
    argv_text.insert(argv_text.end(), leading_.begin(), leading_.end());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_text, so they are taken only after the last
    // insert, which could have moved the strings.
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log_path = folder_.path() + "/daemon.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order added: stdout must be the log already when stderr is made a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the pid is unspecified, and the destructor must not kill by it.
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

bool daemon_process::start(const std::vector<std::string> &args) {
    if (!spawn(args))
        return false;
    const bool metrics = std::find(args.begin(), args.end(), "--metrics-listen") != args.end();
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        address_ = logged_address("listening on ");
        metrics_address_ = logged_address("metrics on ");
        // The metrics address is waited for only if args ask for it; the flag among leading_ does
        // not count.
        if (!address_.empty() && (!metrics || !metrics_address_.empty()))
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    // On a timeout the child still runs and pid_ is kept, so the destructor ends it.
    return false;
}

int daemon_process::run(const std::vector<std::string> &args) {
    if (!spawn(args))
        return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return exit_status_of(status);
}

daemon_process::~daemon_process() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Waiting here means the process is gone before folder_, destroyed after this body,
        // removes its log.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void daemon_process::signal(int number) const {
    if (pid_ > 0)
        ::kill(pid_, number);
}

std::optional<int> daemon_process::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // The child is checked before the clock, so even a zero timeout notices one that has
        // ended. Once it is reaped, a further call waits out its timeout and gives nullopt.
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return exit_status_of(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
}

std::string daemon_process::log() const {
    std::ifstream in(folder_.path() + "/daemon.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool daemon_process::wait_log(const std::string &text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

// The address after |prefix| on a log line, up to the next space or the
// end of the line.
std::string daemon_process::logged_address(const std::string &prefix) const {
    const std::string text = log();
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + prefix.size();
    const std::size_t end = text.find_first_of(" \n", start);
    // With no space or newline yet, the line may be half written, and a cut address must not be
    // used; start simply polls again.
    if (end == std::string::npos)
        return {};
    return text.substr(start, end - start);
}

} // namespace chaum_test
