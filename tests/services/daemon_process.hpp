// SPDX-License-Identifier: Apache-2.0
// A daemon as a process of its own (the test daemon, or one of the services):
// started with the flags of a test,
// its log kept in a file of a temporary folder, its addresses read from the
// lines it logs when it listens, signalled and waited for.
#ifndef CHAUM_TEST_SERVICES_DAEMON_PROCESS_HPP
#define CHAUM_TEST_SERVICES_DAEMON_PROCESS_HPP

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace chaum_test {

// A folder under /tmp (short enough for Unix socket paths), removed with
// everything in it when released.
class temp_folder {
  public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;
    const std::string &path() const {
        return path_;
    }

  private:
    std::string path_;
};

class daemon_process {
  public:
    // The test daemon.
    daemon_process();
    // The program at |program|, |leading| before every start's or run's
    // arguments.
    explicit daemon_process(std::string program, std::vector<std::string> leading = {})
        : program_(std::move(program)), leading_(std::move(leading)) {}

    // start runs the test daemon with |args| and waits until it listens;
    // false when it did not (its log says why).
    bool start(const std::vector<std::string> &args);
    // run runs the daemon to its end (--help, a bad command line) and gives
    // its exit status.
    int run(const std::vector<std::string> &args);
    ~daemon_process();

    const std::string &address() const {
        return address_;
    }
    const std::string &metrics_address() const {
        return metrics_address_;
    }
    pid_t pid() const {
        return pid_;
    }
    void signal(int number) const;
    // wait_exit gives the exit status (128 + N after signal N), or nullopt
    // if it is still running after |timeout|.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // log gives everything the daemon wrote to stdout and stderr so far.
    std::string log() const;
    // wait_log waits up to |timeout| for |text| to appear in the log.
    bool wait_log(const std::string &text, std::chrono::milliseconds timeout) const;

  private:
    bool spawn(const std::vector<std::string> &args);
    std::string logged_address(const std::string &prefix) const;

    std::string program_;
    std::vector<std::string> leading_;
    temp_folder folder_;
    pid_t pid_ = -1;
    std::string address_;
    std::string metrics_address_;
};

} // namespace chaum_test

#endif
