// SPDX-License-Identifier: Apache-2.0
#include "spare_tokens.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chaum/privacypass.h>

#include "issuer_directory.hpp"

namespace chaum_token {
namespace {

// Thousands of tokens, far more than any batch leaves.
constexpr std::size_t max_spare_file_bytes = std::size_t{4} << 20;
constexpr mode_t spare_folder_mode = 0700;
// The permission bits of group and others. Mode 0640 leaves 040 under this mask and the file is
// refused; 0600 leaves 0.
constexpr mode_t spare_others_bits = 077;
constexpr const char *spare_lock_suffix = ".lock";
// mkstemp requires the name to end in these six characters and overwrites them in place.
constexpr const char *spare_temp_suffix = ".XXXXXX";
constexpr const char *spare_folder = "chaum-token";
constexpr const char *spare_file = "spare-tokens";
// Where a token's key id sits: after its type, nonce and challenge digest.
constexpr std::size_t token_key_id_at = 2 + PRIVACYPASS_NONCE_LEN + PRIVACYPASS_DIGEST_LEN;

// The file's lock, held while it lives: flock on a file of its own beside
// it, since the spares' file itself is replaced by every change.
class spare_lock {
  public:
    // Makes the lock file, for its owner alone, when it is missing, and waits while another
    // process holds the lock. A symbolic link in its place is not followed.
    explicit spare_lock(const std::string &path)
        : fd_(::open((path + spare_lock_suffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     S_IRUSR | S_IWUSR)) {
        // A signal can interrupt the wait; EINTR starts it again.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Closing the descriptor lets go of the flock. The lock file stays behind on purpose: were it
    // removed, a waiting process and a new one could each lock a different file under the same
    // name.
    ~spare_lock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice and end the lock under the other holder.
    spare_lock(const spare_lock &) = delete;
    spare_lock &operator=(const spare_lock &) = delete;
    bool held() const {
        return fd_ >= 0;
    }

  private:
    int fd_;
};

// Reads errno, so it has to be called before anything else that may change it.
status spare_failure(status code, const std::string &path, const std::string &what) {
    return report(code, path, what, std::strerror(errno));
}

// The lines of the file |path|, none when there is no file.
status read_spare_lines(const std::string &path, std::vector<std::string> &lines) {
    lines.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? status::ok : spare_failure(status::data, path, "cannot be read");
    struct stat st {};
    std::string text;
    status rc = status::ok;
    // These checks use the open descriptor, not the path, so the file examined is the one read
    // even if another is renamed over it meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        rc = report(status::data, path, "not a file of spare tokens");
    else if ((st.st_mode & spare_others_bits) != 0)
        rc = report(status::data, path, "holds bearer tokens others can reach",
                    "chmod 600, or remove it");
    else if (static_cast<std::size_t>(st.st_size) > max_spare_file_bytes)
        rc = report(status::data, path,
                    "larger than " + std::to_string(max_spare_file_bytes) + " bytes");
    char chunk[4096];
    // Testing rc first keeps a file refused above from being read. The size is checked again with
    // each chunk because the file may have grown since fstat.
    for (ssize_t n = 0; rc == status::ok && (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > max_spare_file_bytes)
            rc = report(status::data, path, "cannot be read");
        else
            text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Empty lines are skipped and a last line without a line feed still counts: "a\n\nb" gives "a"
    // and "b". For "b" find returns npos, min cuts it to the size, and the step past it ends the
    // loop.
    for (std::size_t at = 0; rc == status::ok && at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return rc;
}

// The lines of the file |path| once |lock| holds it.
status read_locked(const std::string &path, const spare_lock &lock,
                   std::vector<std::string> &lines) {
    if (!lock.held())
        return spare_failure(status::io_error, path, "cannot be locked");
    return read_spare_lines(path, lines);
}

// Replaces the file |path| with |lines|, through a temporary file renamed
// into place; no lines remove it.
status write_spare_lines(const std::string &path, const std::vector<std::string> &lines) {
    // A file already gone is as good as one removed here, so ENOENT is ok.
    if (lines.empty())
        return ::unlink(path.c_str()) == 0 || errno == ENOENT
                   ? status::ok
                   : spare_failure(status::io_error, path, "cannot be removed");
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    // The temporary file is a sibling of the real one, so the rename stays within one file system
    // and replaces the old file in a single step.
    std::string temp = path + spare_temp_suffix;
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return spare_failure(status::io_error, path, "cannot be written");
    std::size_t done = 0;
    // write may take fewer bytes than asked for, so the loop goes on from done. A failure leaves
    // done short of the size, which is what the test below looks at.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that a crash cannot leave the name on a file whose contents
    // never reached the disk.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temp.c_str(), path.c_str()) == 0)
        return status::ok;
    // The message is made before unlink, which could change errno. The old file is still in place
    // at this point.
    const status rc = spare_failure(status::io_error, path, "cannot be written");
    ::unlink(temp.c_str());
    return rc;
}

// Makes the folders of |path| that are missing, mode 0700.
status make_spare_folder(const std::string &path) {
    // Starts at 1 to pass over the root's slash and stops at the last one: "/a/b/f" makes "/a",
    // then "/a/b", and leaves "f" alone. Folders that exist keep their mode.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), spare_folder_mode) != 0 && errno != EEXIST)
            return spare_failure(status::io_error, folder, "cannot be made");
    }
    return status::ok;
}

// The start of the lines kept under |key|: its origin and challenge.
std::string spare_prefix(const spare_key &key) {
    // The space at the end closes the challenge, so one that is merely the beginning of a longer
    // one does not match its lines.
    return key.origin + " " + base64url_unpadded(key.challenge) + " ";
}

// The token of |line| when it is kept under |prefix| and still of the key
// |key| names; |stale| when it is of another key, or not a token.
std::optional<bytes> spare_of(const std::string &line, const std::string &prefix,
                              const spare_key &key, bool &stale) {
    stale = false;
    // A line of another origin or challenge is neither a spare nor stale, so the caller keeps it
    // untouched.
    if (!line.starts_with(prefix))
        return std::nullopt;
    std::optional<bytes> token = base64url_decode(std::string_view(line).substr(prefix.size()));
    // The size test comes first, so the comparison stays inside the token for a key id of up to
    // PRIVACYPASS_NID bytes. With an empty key id, a token that is long enough passes whatever its
    // key.
    stale =
        !token || token->size() < token_key_id_at + PRIVACYPASS_NID ||
        (!key.token_key_id.empty() && !std::equal(key.token_key_id.begin(), key.token_key_id.end(),
                                                  token->begin() + token_key_id_at));
    return stale ? std::nullopt : token;
}

} // namespace

// A variable that holds a relative path is passed over as if unset, so a result that is not empty
// is absolute.
std::string default_spare_tokens_path() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/" + spare_folder + "/" + spare_file;
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/" + spare_folder + "/" + spare_file;
    return {};
}

// One pass sorts the lines: the first match is taken, stale ones are dropped, the rest are kept.
// With A, stale S and B under the key, token is A, left is 1 and only B is written back.
status take_spare_token(const std::string &path, const spare_key &key, std::optional<bytes> &token,
                        std::size_t &left) {
    token.reset();
    left = 0;
    struct stat st {};
    // Without a file there is nothing to take, and returning here avoids making a lock file. Other
    // stat errors go on to the read, which reports them.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return status::ok;
    const spare_lock lock(path);
    std::vector<std::string> lines;
    if (const status rc = read_locked(path, lock, lines); rc != status::ok)
        return rc;
    const std::string prefix = spare_prefix(key);
    std::vector<std::string> kept;
    bool changed = false;
    for (std::string &line : lines) {
        bool stale = false;
        std::optional<bytes> spare = spare_of(line, prefix, key, stale);
        // Has to be worked out before token is set below, or the line being taken would not count
        // as a change.
        changed = changed || stale || (spare && !token);
        if (stale)
            continue;
        if (spare && !token) {
            token = std::move(spare);
            continue;
        }
        // A spare that gets here comes after the one taken. Lines of other keys are kept without
        // being counted.
        left += spare ? 1 : 0;
        kept.push_back(std::move(line));
    }
    // token is set before this write, so it counts as taken only when the status returned is ok.
    return changed ? write_spare_lines(path, kept) : status::ok;
}

status keep_spare_tokens(const std::string &path, const spare_key &key,
                         const std::vector<bytes> &tokens) {
    if (tokens.empty())
        return status::ok;
    // The lock file lies in the same folder, so the folder must exist before the lock is opened.
    if (const status rc = make_spare_folder(path); rc != status::ok)
        return rc;
    // Held until the function returns, over both the read and the rewrite, so no other fetch
    // changes the file in between.
    const spare_lock lock(path);
    std::vector<std::string> lines;
    if (const status rc = read_locked(path, lock, lines); rc != status::ok)
        return rc;
    const std::string prefix = spare_prefix(key);
    // Added at the end, while take_spare_token searches from the start, so the oldest spares go
    // first.
    for (const bytes &t : tokens)
        lines.push_back(prefix + base64url_unpadded(t));
    return write_spare_lines(path, lines);
}

} // namespace chaum_token
