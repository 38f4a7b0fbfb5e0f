// SPDX-License-Identifier: Apache-2.0
// Configuration files read through one descriptor: the mode checked on what
// was opened, not on a path that may change between the check and the read.
#include "config_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd.hpp"

namespace chaum_issuer {

namespace {

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: st_mode
// 0100644 prints as "0644". That is at most four digits, which fit |text|.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool read_all(int fd, std::size_t size, chaum::secret_string &out, std::string &why) {
    out.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out.data() + got, size - got);
        // A signal that interrupts the read is no failure; the same range is asked for again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of 0 bytes before |size| is reached means the file became shorter after fstat
            // measured it.
            why = n < 0 ? std::strerror(errno) : "changed while read";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string mode_problem(mode_t mode, file_secrecy secrecy) {
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return "mode " + octal(mode) + " lets other users change it (chmod go-w)";
    // Only reading by others is tested, not by the group: a secret file of mode 0640 passes and
    // one of 0644 is refused.
    if (secrecy == file_secrecy::secret && (mode & S_IROTH) != 0)
        return "mode " + octal(mode) + " lets other users read its secrets (chmod o-r)";
    return {};
}

std::optional<chaum::secret_string> read_config_file(const std::string &path, file_secrecy secrecy,
                                                     std::string &why) {
    // O_NOCTTY keeps a path that turns out to be a terminal from becoming the controlling one.
    const chaum_service::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        why = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Must precede the size check, since st_size gives a content length for regular files but not
    // for devices or pipes.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file";
        return std::nullopt;
    }
    if (const std::string problem = mode_problem(st.st_mode, secrecy); !problem.empty()) {
        why = path + ": " + problem;
        return std::nullopt;
    }
    // Checked before read_all, which allocates the full size up front.
    if (static_cast<std::size_t>(st.st_size) > max_config_file_bytes) {
        why = path + ": larger than " + std::to_string(max_config_file_bytes) + " bytes";
        return std::nullopt;
    }
    chaum::secret_string text;
    if (!read_all(fd.get(), static_cast<std::size_t>(st.st_size), text, why)) {
        why = path + ": " + why;
        return std::nullopt;
    }
    return text;
}

} // namespace chaum_issuer
