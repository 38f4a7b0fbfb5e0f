// SPDX-License-Identifier: Apache-2.0
// The log: a descriptor, a level and a name, shared by every thread. A file
// is reopened onto the same descriptor (dup2), so that writers need no lock.
#include "log.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace chaum_service {

namespace {

constexpr mode_t log_file_mode = 0640;
constexpr std::string_view level_names[] = {"error", "warning", "info", "debug"};

std::atomic<int> current_level{static_cast<int>(log_level::info)};
int log_fd = STDERR_FILENO;
std::string program_name = "service";
std::string log_path;
bool opened = false;
std::mutex open_lock;

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// Opens |path| as the log's file, on the log's descriptor once it has one
// of its own (dup2), so that writers on other threads need no lock.
bool open_log_file(const std::string &path, std::string &why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, log_file_mode);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (log_fd == STDERR_FILENO) {
        log_fd = fd;
        return true;
    }
    ::dup2(fd, log_fd);
    ::close(fd);
    return true;
}

} // namespace

std::optional<log_level> parse_log_level(std::string_view text) {
    for (std::size_t i = 0; i < std::size(level_names); ++i)
        if (text == level_names[i])
            return static_cast<log_level>(i);
    return std::nullopt;
}

namespace log {

bool open(std::string_view program, const std::string &path, log_level level, std::string &why) {
    const std::lock_guard<std::mutex> hold(open_lock);
    current_level.store(static_cast<int>(level));
    // A daemon may open the log before it starts threads of its own, and
    // the server opens it again; the same log a second time is left alone,
    // so that those threads never read a name being written.
    if (opened && program_name == program && log_path == path)
        return true;
    program_name = std::string(program);
    if (!path.empty() && !open_log_file(path, why))
        return false;
    log_path = path;
    opened = true;
    return true;
}

bool reopen(std::string &why) {
    const std::lock_guard<std::mutex> hold(open_lock);
    return log_path.empty() || open_log_file(log_path, why);
}

bool enabled(log_level level) {
    return static_cast<int>(level) <= current_level.load(std::memory_order_relaxed);
}

void write(log_level level, std::string_view text) {
    if (!enabled(level))
        return;
    std::string line = timestamp();
    line += ' ';
    line += program_name;
    line += '[' + std::to_string(::getpid()) + "] ";
    line += level_names[static_cast<int>(level)];
    line += ": ";
    const std::size_t start = line.size();
    line += text;
    for (std::size_t i = start; i < line.size(); ++i)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line += '\n';
    // One write per line; a short write on a full disk loses the rest of it.
    const ssize_t written = ::write(log_fd, line.data(), line.size());
    (void)written;
}

} // namespace log

} // namespace chaum_service
