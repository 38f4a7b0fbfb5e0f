// SPDX-License-Identifier: Apache-2.0
// Standard output as the tests see it: captured, with the trace turned on for
// a scope, and split into lines.
#ifndef TEST_SUPPORT_OUTPUT_HPP
#define TEST_SUPPORT_OUTPUT_HPP

#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

// Captures what is written to standard output (file descriptor 1) from its
// creation until finish(), which returns it; the destructor finishes too.
class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture &) = delete;
    stdout_capture &operator=(const stdout_capture &) = delete;
    std::string finish();

  private:
    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

// Standard output goes to /dev/null while it lives.
class quiet_stdout {
  public:
    quiet_stdout();
    ~quiet_stdout();
    quiet_stdout(const quiet_stdout &) = delete;
    quiet_stdout &operator=(const quiet_stdout &) = delete;

  private:
    int saved_fd_ = -1;
};

// Turns the library's trace (tessera_verbose) on for one scope.
class verbose_scope {
  public:
    verbose_scope();
    ~verbose_scope();
    verbose_scope(const verbose_scope &) = delete;
    verbose_scope &operator=(const verbose_scope &) = delete;
};

// The lines of |text| without their newlines; a last line without one counts.
std::vector<std::string> lines_of(const std::string &text);

// The whole content of an open file, read from its start.
std::string contents(std::FILE *file);

} // namespace test_support

#endif
