// SPDX-License-Identifier: Apache-2.0
// Key files: attribute lines, then the PEM text, read within a bound.
#include "key_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.hpp"
#include "request.hpp"

namespace chaum_service {

namespace {

namespace pp = chaum::privacypass;

// Loads key files from disk and converts the attribute values they carry. read_key_file and
// read_key_folder open and check the folder first, then pass its descriptor to read_at, which
// opens the file relative to it, checks owner and mode, reads it and hands the text to
// parse_key_file. The checks use the open descriptors, so they concern the same file that is read
// even if a path is renamed meanwhile. A failed read gives nullopt with the cause in |why|, which
// the two readers prefix with the path. token_key_of turns a loaded file into a usable key.
constexpr std::string_view pem_begin = "-----BEGIN";

// Reads the whole regular file at |fd|, of |st|, into |out|, at most the
// bound.
bool read_bounded(int fd, const struct stat &st, chaum::secret_bytes &out, std::string &why) {
    // Checked before the buffer is sized, so an oversized file costs no allocation; a file of
    // exactly the bound passes.
    if (static_cast<std::size_t>(st.st_size) > max_key_file_bytes) {
        why = "larger than " + std::to_string(max_key_file_bytes) + " bytes";
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is the end of the file before st_size bytes came: it shrank after fstat, and
        // the partial text must not be parsed.
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "changed while read";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Doubles as a signal: read_at stores it in |why| and read_key_folder compares |why| with it to
// skip the entry, so read_at must leave it without a prefix.
constexpr const char *not_regular = "not a regular file";
// Bits that let others than the owner write, and others than the owner and
// the group read.
constexpr mode_t others_write = S_IWGRP | S_IWOTH;
constexpr mode_t others_any = S_IRWXO;
constexpr mode_t permission_bits = 07777;

// The mask drops the file type and keeps the text within four digits and the terminator, which the
// buffer holds: 0100640 gives "0640", 041777 gives "1777".
std::string mode_text(mode_t mode) {
    char text[sizeof "07777"];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & permission_bits));
    return text;
}

// Why the owner of |st| may not hold keys for this process, or empty.
std::string owner_refusal(const struct stat &st) {
    const uid_t user = ::geteuid();
    if (st.st_uid == user || st.st_uid == 0)
        return {};
    return "owned by uid " + std::to_string(st.st_uid) + ", neither this service's user (uid " +
           std::to_string(user) + ") nor root";
}

// Why the opened folder |st| may not hold keys, or empty; |sticky_ok| lets a
// sticky folder be writable by others.
std::string folder_refusal(const struct stat &st, bool sticky_ok) {
    if (std::string owner = owner_refusal(st); !owner.empty())
        return owner;
    const mode_t mode = st.st_mode & permission_bits;
    // Group write counts as writable by others: 0755 passes, 0775 does not, and 1777 passes only
    // with |sticky_ok|.
    if ((mode & others_write) == 0 || (sticky_ok && (mode & S_ISVTX) != 0))
        return {};
    return "mode " + mode_text(mode) + ": a key folder others can write" +
           ((mode & S_ISVTX) != 0 ? ", sticky or not" : "") + " (chmod go-w)";
}

// With an accepted owner, 0640 passes for either kind, 0644 passes unless the kind is private_key,
// and 0660 is refused whatever the kind, because of its group write bit.
std::string file_refusal(const struct stat &st, key_kind kind) {
    if (std::string owner = owner_refusal(st); !owner.empty())
        return owner;
    const mode_t mode = st.st_mode & permission_bits;
    if ((mode & others_write) != 0)
        return "mode " + mode_text(mode) + ": a key file others can write (chmod go-w)";
    if (kind == key_kind::private_key && (mode & others_any) != 0)
        return "mode " + mode_text(mode) + ": a private key others can read (chmod o-rwx)";
    return {};
}

// Opens |path| as a folder and checks it; |sticky| says whether it is a
// sticky folder others may write, which |sticky_ok| lets pass.
unique_fd open_folder(const std::string &path, bool sticky_ok, bool &sticky, std::string &why) {
    unique_fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0) {
        why = std::strerror(errno);
        return unique_fd();
    }
    why = folder_refusal(st, sticky_ok);
    if (!why.empty())
        return unique_fd();
    // A folder with these write bits got past folder_refusal only by being sticky with |sticky_ok|
    // set, so the sticky bit needs no second test.
    sticky = (st.st_mode & others_write) != 0;
    return dir;
}

// The names of |dir| that read_key_folder reads, sorted.
std::optional<std::vector<std::string>> pem_names(int dir, std::string &why) {
    // fdopendir takes the descriptor it is given: a copy, so that the folder
    // stays open for the files' openat.
    unique_fd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    DIR *listing = copy ? ::fdopendir(copy.get()) : nullptr;
    if (listing == nullptr) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    // The listing now owns the descriptor and closedir closes it; kept in |copy| it would be
    // closed twice. When fdopendir fails, |copy| still owns it and closes it on return.
    copy.release();
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() > 4 && name.ends_with(".pem") && name.front() != '.')
            names.emplace_back(name);
    }
    ::closedir(listing);
    // readdir promises no order; sorting fixes the order of the keys and which bad file is
    // reported first.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets one field of |key| from a "name: value" line; a repeated attribute overwrites the earlier
// one. A bad value stores a filler (0 or pss) and returns false, upon which parse_key_file
// discards the whole key.
bool take_attribute(key_file &key, std::string_view line, std::string &why) {
    // Only the first colon splits, so a value such as 2024-01-01T00:00:00Z keeps its own.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        why = "a line before the PEM block that is no attribute";
        return false;
    }
    const std::string_view name = trim_whitespace(line.substr(0, colon));
    const std::string_view value = trim_whitespace(line.substr(colon + 1));
    if (equal_ignoring_case(name, "token-type")) {
        const std::optional<std::uint16_t> type = parse_key_token_type(value);
        if (!type)
            why = "token-type is none of 0x0001, 0x0002, 0x0005 and 0xDA7A";
        key.token_type = type.value_or(0);
        return type.has_value();
    }
    if (equal_ignoring_case(name, "mode")) {
        const std::optional<pp::mode> mode = parse_mode(value);
        if (!mode)
            why = "mode is neither pss nor psszero";
        key.mode = mode.value_or(pp::mode::pss);
        return mode.has_value();
    }
    if (equal_ignoring_case(name, "not-before")) {
        const std::optional<std::int64_t> time = parse_time(value);
        if (!time)
            why = "not-before is neither Unix seconds nor YYYY-MM-DDTHH:MM:SSZ";
        key.not_before = time.value_or(0);
        return time.has_value();
    }
    why = "an unknown attribute (token-type, mode and not-before are known)";
    return false;
}

// Reads the attribute lines of |text| up to the PEM block, whose offset it
// stores in |pem_at|.
bool take_attributes(key_file &key, std::string_view text, std::size_t &pem_at, std::string &why) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim_whitespace(text.substr(at, end - at));
        if (line.starts_with(pem_begin)) {
            // The start of the untrimmed line: in "mode: pss", a newline and the BEGIN line, the
            // newline is at 9 and |pem_at| becomes 10.
            pem_at = at;
            return true;
        }
        if (!line.empty() && line.front() != '#' && !take_attribute(key, line, why))
            return false;
        // On a last line without a newline this is text.size() + 1, which ends the loop.
        at = end + 1;
    }
    why = "no PEM block";
    return false;
}

// Reads the key file |name| of the opened folder |dir|, known as |path|,
// following no symbolic link with |no_links|. O_NONBLOCK: a FIFO under a
// key's name must not hang the reader.
std::optional<key_file> read_at(int dir, const std::string &name, const std::string &path,
                                key_kind kind, bool no_links, std::string &why) {
    // O_NOFOLLOW covers only the last component of a path, which is enough here because both
    // callers pass a |name| without a slash.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_links ? O_NOFOLLOW : 0);
    const unique_fd fd(::openat(dir, name.c_str(), flags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        // ELOOP can also mean too long a chain of links, so the wording about a link is kept for
        // opens that asked for O_NOFOLLOW.
        why = errno == ELOOP && no_links ? "a symbolic link in a folder others can write"
                                         : std::strerror(errno);
        return std::nullopt;
    }
    // Comes before the owner and mode checks, so that read_key_folder skips a subfolder named like
    // a key instead of failing over its permissions.
    if (!S_ISREG(st.st_mode)) {
        why = not_regular;
        return std::nullopt;
    }
    why = file_refusal(st, kind);
    if (!why.empty())
        return std::nullopt;
    chaum::secret_bytes content;
    if (!read_bounded(fd.get(), st, content, why))
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char *>(content.data()), content.size());
    // The file's modification time serves as not-before unless a not-before line replaces it.
    std::optional<key_file> key = parse_key_file(text, st.st_mtim.tv_sec, why);
    if (key)
        key->path = path;
    return key;
}

} // namespace

std::optional<key_file> parse_key_file(std::string_view text, std::int64_t not_before,
                                       std::string &why) {
    key_file key;
    key.not_before = not_before;
    std::size_t pem_at = 0;
    if (!take_attributes(key, text, pem_at, why))
        return std::nullopt;
    // Takes everything from the BEGIN line to the end of the text, so whatever follows the first
    // block is kept too.
    key.pem.assign(text.begin() + static_cast<std::ptrdiff_t>(pem_at), text.end());
    return key;
}

std::optional<key_file> read_key_file(const std::string &path, key_kind kind, std::string &why) {
    // Splits at the last slash: "keys/a.pem" gives "keys" and "a.pem", "/a.pem" gives "/" and
    // "a.pem", and a bare "a.pem" is looked up in ".".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    bool sticky = false;
    // A sticky folder such as /tmp is accepted for a file named outright, but others can create
    // entries in it, so |sticky| then makes read_at refuse a symbolic link.
    const unique_fd dir = open_folder(folder, true, sticky, why);
    if (!dir) {
        why = folder + ": " + why;
        return std::nullopt;
    }
    std::optional<key_file> key = read_at(dir.get(), name, path, kind, sticky, why);
    if (!key)
        why = path + ": " + why;
    return key;
}

std::optional<std::vector<key_file>> read_key_folder(const std::string &folder, key_kind kind,
                                                     std::string &why) {
    bool sticky = false;
    // Stricter than read_key_file: names are taken as found, and the sticky bit does not stop
    // others from adding files, so such a folder is refused. Links are followed in the folders
    // that pass.
    const unique_fd dir = open_folder(folder, false, sticky, why);
    if (!dir) {
        why = folder + ": " + why;
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> names = pem_names(dir.get(), why);
    if (!names) {
        why = folder + ": " + why;
        return std::nullopt;
    }
    std::vector<key_file> keys;
    for (const std::string &name : *names) {
        const std::string path = folder + "/" + name;
        std::optional<key_file> key = read_at(dir.get(), name, path, kind, false, why);
        if (!key) {
            // Only entries that are not regular files are passed over; any other failure discards
            // the keys read so far and fails the whole call.
            if (why == not_regular)
                continue;
            why = path + ": " + why;
            return std::nullopt;
        }
        keys.push_back(std::move(*key));
    }
    // A folder without matching names gives an empty list, which is success and not nullopt.
    return keys;
}

// The VOPRF reader is given the token type and never sees file.mode; the other reader is given the
// mode and not the type.
chaum::result<pp::key> token_key_of(const key_file &file) {
    if (is_private_type(file.token_type))
        return pp::key::read_voprf(static_cast<pp::token_type>(file.token_type), file.pem);
    return pp::key::read(file.pem, file.mode);
}

std::optional<std::uint16_t> parse_key_token_type(std::string_view text) {
    unsigned value = 0;
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is cut off and selects the base: "0x0002" and
    // "2" both give 2. A lone "0x" leaves an empty text, refused below.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (value != PRIVACYPASS_TOKEN_TYPE_BLIND_RSA &&
        value != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA &&
        !is_private_type(static_cast<std::uint16_t>(value)))
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Narrows parse_key_token_type to the types that is_private_type does not name: "0x0002" passes,
// "0x0001" gives nullopt.
std::optional<std::uint16_t> parse_token_type(std::string_view text) {
    const std::optional<std::uint16_t> type = parse_key_token_type(text);
    if (!type || is_private_type(*type))
        return std::nullopt;
    return type;
}

bool is_private_type(std::uint16_t type) {
    return type == PRIVACYPASS_TOKEN_TYPE_VOPRF_P384 ||
           type == PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255;
}

std::string token_type_label(std::uint16_t type) {
    switch (type) {
    case PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA:
        return "0xda7a";
    case PRIVACYPASS_TOKEN_TYPE_VOPRF_P384:
        return "0x0001";
    case PRIVACYPASS_TOKEN_TYPE_VOPRF_RISTRETTO255:
        return "0x0005";
    // Reached by every value without a case of its own, the blind RSA type among them.
    default:
        return "0x0002";
    }
}

// Adds to |line| in place, with a leading space, as in " 0x0002:0123456789abcdef". An id shorter
// than 16 digits goes in whole, since substr clamps its count.
void append_key(std::string &line, std::uint16_t type, std::string_view id_hex) {
    constexpr std::size_t shown_digits = 16;
    line += ' ';
    line += token_type_label(type);
    line += ':';
    line += id_hex.substr(0, shown_digits);
}

std::optional<pp::mode> parse_mode(std::string_view text) {
    if (equal_ignoring_case(text, "pss"))
        return pp::mode::pss;
    if (equal_ignoring_case(text, "psszero"))
        return pp::mode::psszero;
    return std::nullopt;
}

std::optional<std::int64_t> parse_time(std::string_view text) {
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Seconds count only if the whole text is a number. A date stops from_chars at its first "-"
    // and goes on to strptime, while "-5" is read whole and refused here.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
        return seconds >= 0 ? std::optional<std::int64_t>(seconds) : std::nullopt;
    // strptime needs a terminated string, which a view does not promise.
    const std::string copy(text);
    std::tm fields{};
    // Z is matched as a plain letter; it is timegm that reads the fields as UTC, whatever the
    // local zone, so 1970-01-02T00:00:00Z gives 86400.
    const char *rest = ::strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
    if (rest == nullptr || *rest != '\0')
        return std::nullopt;
    // Before 1970 is no Unix time, as a negative number of seconds is not.
    const auto seconds_of_date = static_cast<std::int64_t>(::timegm(&fields));
    return seconds_of_date >= 0 ? std::optional<std::int64_t>(seconds_of_date) : std::nullopt;
}

} // namespace chaum_service
