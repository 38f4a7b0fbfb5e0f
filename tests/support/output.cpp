// SPDX-License-Identifier: Apache-2.0
#include "support/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "support/require.hpp"
#include "tessera.h"

namespace test_support {

stdout_capture::stdout_capture() {
    // Text already buffered belongs to the old destination. Without this flush it would reach
    // descriptor 1 after the switch and turn up in the capture.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_fd_ = dup(STDOUT_FILENO);
    require(file_ != nullptr && saved_fd_ >= 0 && dup2(fileno(file_), STDOUT_FILENO) >= 0,
            "capturing standard output");
}

stdout_capture::~stdout_capture() {
    finish();
}

std::string stdout_capture::finish() {
    // A saved_fd_ of -1 marks a finished capture, so the destructor after an explicit finish()
    // does nothing and no descriptor is closed twice.
    if (saved_fd_ < 0)
        return {};
    // Captured text may still sit in the stdio buffer; it has to reach file_ before descriptor 1
    // points back to the old output.
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
    std::string text = contents(file_);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

quiet_stdout::quiet_stdout() {
    std::fflush(stdout);
    saved_fd_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    require(saved_fd_ >= 0 && null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) >= 0,
            "silencing standard output");
    close(null_fd);
}

quiet_stdout::~quiet_stdout() {
    // Flushed while descriptor 1 is still /dev/null, so that leftover text is dropped instead of
    // appearing on the restored output.
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
}

verbose_scope::verbose_scope() {
    tessera_verbose = 1;
}

verbose_scope::~verbose_scope() {
    tessera_verbose = 0;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        // Steps over the newline: "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
        at = end + 1;
    }
    return lines;
}

std::string contents(std::FILE *file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    return text;
}

} // namespace test_support
