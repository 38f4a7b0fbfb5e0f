// SPDX-License-Identifier: Apache-2.0
// Key files: attribute lines, then the PEM text, read within a bound.
#include "key_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// Without the label that follows it, this matches the first line of a PEM block of any kind.
constexpr std::string_view pem_begin = "-----BEGIN";

// Reads the whole regular file at |fd| into |out|, at most the bound.
bool read_bounded(int fd, chaum::secret_bytes &out, std::string &why) {
    // The type and size are taken from the open descriptor, so they belong to the very file that
    // is read, even if the path is replaced meanwhile. The size is checked before the buffer is
    // allocated.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) > max_key_file_bytes) {
        why = "larger than " + std::to_string(max_key_file_bytes) + " bytes";
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it goes on until the size seen at the start is
    // reached. If the file has shrunk, read gives 0 and the file is refused; bytes added meanwhile
    // are not read.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "changed while read";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Handles one "name: value" line. Unknown names are refused, so a misspelt attribute is reported
// instead of being ignored. A repeated attribute overwrites the earlier one. On false |key| may
// hold a fallback value and must be dropped, as read_key_file does.
bool take_attribute(key_file &key, std::string_view line, std::string &why) {
    // Splits at the first colon, because a value may contain more of them, as in "not-before:
    // 2030-01-01T00:00:00Z".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        why = "a line before the PEM block that is no attribute";
        return false;
    }
    const std::string_view name = trim_whitespace(line.substr(0, colon));
    const std::string_view value = trim_whitespace(line.substr(colon + 1));
    if (equal_ignoring_case(name, "token-type")) {
        const std::optional<std::uint16_t> type = parse_token_type(value);
        if (!type)
            why = "token-type is neither 0x0002 nor 0xDA7A";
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
    // Blank lines and lines starting with '#' are skipped. For "mode: pss", a newline and then the
    // PEM block, the first line ends at 9, the next starts at 10, and |pem_at| becomes 10.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its newline. |at| then moves past the end of the text, which ends
        // the loop.
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim_whitespace(text.substr(at, end - at));
        if (line.starts_with(pem_begin)) {
            pem_at = at;
            return true;
        }
        if (!line.empty() && line.front() != '#' && !take_attribute(key, line, why))
            return false;
        at = end + 1;
    }
    why = "no PEM block";
    return false;
}

} // namespace

std::optional<key_file> read_key_file(const std::string &path, std::string &why) {
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    key_file key;
    key.path = path;
    chaum::secret_bytes content;
    if (!read_bounded(fd.get(), content, why))
        return std::nullopt;
    // The file's modification time is the default for not_before. It has to be set before the
    // attributes are read, so that a not-before line can replace it.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0)
        key.not_before = st.st_mtim.tv_sec;
    const std::string_view text(reinterpret_cast<const char *>(content.data()), content.size());
    std::size_t pem_at = 0;
    if (!take_attributes(key, text, pem_at, why))
        return std::nullopt;
    // Keeps everything from the BEGIN line to the end of the file, without the attribute lines
    // before it.
    key.pem.assign(content.begin() + static_cast<std::ptrdiff_t>(pem_at), content.end());
    return key;
}

// A folder without key files gives an empty list; nullopt means that the folder could not be
// opened.
std::optional<std::vector<std::string>> key_files_in(const std::string &folder, std::string &why) {
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::string> paths;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Leaves out hidden files and a name that is nothing but the extension.
        if (name.size() <= 4 || !name.ends_with(".pem") || name.front() == '.')
            continue;
        const std::string path = folder + "/" + std::string(name);
        // stat follows symbolic links, so a link to a regular file is listed. An entry that cannot
        // be examined is left out without an error.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            paths.push_back(path);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the result the same from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Reads decimal, or hexadecimal after "0x": "0xDA7A" and "55930" give the same type. from_chars
// does not accept the prefix itself, so it is removed first, and a bare "0x" is then refused as
// empty.
std::optional<std::uint16_t> parse_token_type(std::string_view text) {
    unsigned value = 0;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // Only the two known types pass, which also ensures that the cast to 16 bits loses nothing.
    if (value != PRIVACYPASS_TOKEN_TYPE_BLIND_RSA &&
        value != PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string token_type_label(std::uint16_t type) {
    return type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA ? "0xda7a" : "0x0002";
}

// Appends, for example, " 0x0002:" and the first 16 hexadecimal digits of the id, which stand for
// 8 bytes. A shorter id is appended whole.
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
    // Plain seconds are tried first. For "2030-01-01T00:00:00Z" the number stops at the first '-',
    // short of the end, so the text goes on to the date format. A complete negative number is
    // refused here.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
        return seconds >= 0 ? std::optional<std::int64_t>(seconds) : std::nullopt;
    // strptime needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    std::tm fields{};
    const char *rest = ::strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
    // Text left over after the 'Z' makes the date invalid.
    if (rest == nullptr || *rest != '\0')
        return std::nullopt;
    // timegm reads the fields as UTC, as the 'Z' says; mktime would apply the machine's time zone.
    return static_cast<std::int64_t>(::timegm(&fields));
}

} // namespace chaum_service
