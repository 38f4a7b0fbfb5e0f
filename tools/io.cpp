/*
 * Moves the tool's data between files or standard streams and memory, and turns it into records,
 * keys and saved states on the way. Reading goes in layers: the whole file, then its split into
 * records, then checks of what the records mean. The layer that finds a failure prints it on
 * stderr, and the status is handed up unchanged. The reading helpers are templates so that plain
 * and secret buffers take the same path. Output to a file gets its final name only once it is
 * complete. The threaded loop and the stepwise progress calls share one test for whether a bar
 * appears.
 */
#include "io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>

#include "rsa_key.hpp"
#include "tessera_impl.hpp"

namespace chaum_token {
namespace {

constexpr std::string_view stdio_path = "-";
// Must stay 4, the width of the big-endian number that put_be32 and get_be32 handle.
constexpr std::size_t length_prefix = 4;
constexpr std::size_t read_chunk = 1 << 16;
constexpr char base64url_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::string_view state_format = "chaum-token state 1";
// The number of records write_state_file puts before the saved states; both change together, since
// read_state_file takes everything from this index on as a state.
constexpr std::size_t state_header_records = 4;
// Batches smaller than this finish before a bar would be worth drawing.
constexpr std::size_t progress_threshold = 256;
constexpr auto progress_period = std::chrono::milliseconds(100);
// The string of marks in draw_progress must be at least this long, or a full bar comes out short.
constexpr int progress_width = 30;

std::string describe(const std::string &path) {
    return path == stdio_path ? std::string("standard input") : path;
}

// Replaces |out| with all that is left in |in|. A short fread is no error here: the loop runs
// until one returns 0, and only ferror then tells a failure from the end of the input.
template <class Bytes>
status read_stream(std::FILE *in, const std::string &path, Bytes &out) {
    out.clear();
    unsigned char chunk[read_chunk];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    const bool failed = std::ferror(in) != 0;
    // The chunk may have held a private key or saved states, so the stack copy is wiped on success
    // and on failure alike.
    OPENSSL_cleanse(chunk, sizeof chunk);
    if (failed)
        return report(status::data, describe(path), "cannot be read", std::strerror(errno));
    return status::ok;
}

template <class Bytes>
status read_whole(const std::string &path, Bytes &out) {
    if (path == stdio_path)
        return read_stream(stdin, path, out);
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return report(status::data, path, "cannot be read", std::strerror(errno));
    const status rc = read_stream(in, path, out);
    std::fclose(in);
    return rc;
}

// A write may take only part of the data, for instance on a full pipe, so the loop goes on from
// |done|. A call interrupted by a signal before it wrote anything is repeated. Empty data succeeds
// without a call.
status write_all(int fd, byte_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return status::software;
        done += static_cast<std::size_t>(n);
    }
    return status::ok;
}

// Applies the process's umask by hand, because fchmod ignores it: 0644 under a umask of 027 gives
// 0640. The mask can only be read by setting it, so it is set to 0 and put back at once.
mode_t masked(mode_t mode) {
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

// Puts the complete temporary file |temp| in place of |path|.
status put_in_place(const std::string &temp, const std::string &path, bool overwrite) {
    if (overwrite) {
        if (std::rename(temp.c_str(), path.c_str()) != 0)
            return report(status::software, path, "cannot be written", std::strerror(errno));
        return status::ok;
    }
    // A link fails where a file exists, so a file made meanwhile is not lost.
    if (link(temp.c_str(), path.c_str()) != 0) {
        // Kept because the unlink below may change errno, and the choice of message depends on it.
        const int why = errno;
        unlink(temp.c_str());
        if (why == EEXIST)
            return report(status::usage, path, "exists already", "--force replaces it");
        return report(status::software, path, "cannot be written", std::strerror(why));
    }
    // Both names now refer to the same file; removing the temporary one leaves the content under
    // |path|.
    unlink(temp.c_str());
    return status::ok;
}

template <class Bytes>
void append_binary_record(Bytes &out, byte_view record) {
    unsigned char prefix[length_prefix];
    tessera::put_be32(prefix, static_cast<std::uint32_t>(record.size()));
    out.insert(out.end(), prefix, prefix + length_prefix);
    out.insert(out.end(), record.begin(), record.end());
}

// Splits |data| into length-prefixed records; on a cut or extended end,
// returns false with |problem| saying what is wrong.
template <class Bytes>
bool split_binary(byte_view data, std::vector<Bytes> &out, std::string &problem) {
    std::size_t at = 0;
    while (at < data.size()) {
        // Records are numbered from 1 for the messages, which relies on |out| being empty on
        // entry.
        const std::size_t number = out.size() + 1;
        const std::size_t left = data.size() - at;
        if (left < length_prefix) {
            problem = number == 1
                          ? "cut: " + std::to_string(left) + " bytes cannot hold a record's length"
                          : "cut or extended: " + std::to_string(left) + " bytes after record " +
                                std::to_string(number - 1);
            return false;
        }
        const std::uint32_t len = tessera::get_be32(data.data() + at);
        at += length_prefix;
        // Compares with what remains instead of adding |len| to |at|, so a huge announced length
        // cannot wrap around. A prefix of 5 followed by 3 bytes ends here as "record 1 announces 5
        // bytes, 3 remain". A length of 0 is allowed and gives an empty record.
        if (len > data.size() - at) {
            problem = "cut: record " + std::to_string(number) + " announces " +
                      std::to_string(len) + " bytes, " + std::to_string(data.size() - at) +
                      " remain";
            return false;
        }
        out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    return true;
}

template <class Bytes>
status read_binary_records(const std::string &path, byte_view data, std::vector<Bytes> &out) {
    std::string problem;
    if (!split_binary(data, out, problem))
        return report(status::data, path, problem);
    return status::ok;
}

// Decodes one record per line. One final newline is dropped first, so it does not count as the
// start of another line, and a carriage return at a line's end is ignored. A file without text
// gives no records here; read_records turns that into an error.
template <class Bytes>
status read_base64_records(const std::string &path, byte_view data, std::vector<Bytes> &out) {
    std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.empty())
        return status::ok;
    for (std::size_t line_number = 1;; line_number++) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::optional<bytes> record = from_base64url(line);
        if (!record)
            return report(status::data, path,
                          "line " + std::to_string(line_number) + " is not base64url");
        out.emplace_back(record->begin(), record->end());
        // The decoded record may be secret, and this intermediate copy is a plain |bytes|, so it
        // is wiped by hand once copied to |out|.
        OPENSSL_cleanse(record->data(), record->size());
        if (end == std::string_view::npos)
            return status::ok;
        text.remove_prefix(end + 1);
    }
}

// The value 0 to 63 of a character, or -1. strchr also finds the string's terminating zero, so a
// zero byte in the input has to be excluded separately.
int base64url_value(char c) {
    const char *at = std::strchr(base64url_alphabet, c);
    return c != '\0' && at != nullptr ? static_cast<int>(at - base64url_alphabet) : -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Tells whether the key has the named number. The value fetched may be the private exponent, hence
// BN_clear_free, which wipes it and accepts null when nothing was fetched.
bool has_bn_param(const EVP_PKEY *key, const char *name) {
    BIGNUM *value = nullptr;
    const bool present = EVP_PKEY_get_bn_param(key, name, &value) == 1;
    BN_clear_free(value);
    return present;
}

const char *public_key_problem(const EVP_PKEY *key) {
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    const char *problem = tessera::rsa_public_key_problem(n, e);
    BN_free(n);
    BN_free(e);
    return problem;
}

// The threshold also means that a |total| of 0 is never drawn, which keeps the division in
// draw_progress valid.
bool shows_progress(std::size_t total, bool quiet) {
    return !quiet && total >= progress_threshold && isatty(STDERR_FILENO) == 1;
}

// Redraws the bar over itself: the carriage return goes back to the start of the line and no
// newline is printed. The division rounds down, so 128 of 512 fills 30 * 128 / 512 = 7 places, and
// the bar is full only when all work is done.
void draw_progress(const char *label, std::size_t done, std::size_t total) {
    const int filled = static_cast<int>(progress_width * done / total);
    std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu", label, filled, "##############################",
                 progress_width - filled, "", done, total);
    std::fflush(stderr);
}

void clear_progress() {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

} // namespace

// Returns |code| so that a caller can print and fail in one return statement. The line is put
// together first and written with one call, which keeps it in one piece.
status report(status code, std::string_view where, std::string_view what, std::string_view why) {
    std::string line = "chaum-token: ";
    line.append(where).append(": ").append(what);
    if (!why.empty())
        line.append(": ").append(why);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return code;
}

// The codes are negative and the table is indexed by their negation. Zero, positive codes and
// those below the table's range get the text for an unknown error.
const char *library_message(int code) {
    if (code < 0 && code >= -TESSERA_ERROR_COUNT)
        return tessera_error_strings[-code];
    return tessera_error_strings[-TESSERA_ERR_UNKNOWN];
}

status read_file(const std::string &path, bytes &out) {
    return read_whole(path, out);
}

status read_secret_file(const std::string &path, secret_bytes &out) {
    return read_whole(path, out);
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone,
// just as it does for link() in put_in_place. This is only the early check: a file made afterwards
// is still caught when write_file runs without overwrite.
status refuse_existing(const std::string &path) {
    struct stat st;
    if (path != stdio_path && lstat(path.c_str(), &st) == 0)
        return report(status::usage, path, "exists already", "--force replaces it");
    return status::ok;
}

status write_file(const std::string &path, byte_view data, output_mode mode) {
    if (path == stdio_path) {
        if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
            std::fflush(stdout) != 0)
            return report(status::software, "standard output", "cannot be written",
                          std::strerror(errno));
        return status::ok;
    }
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X's inside |temp|, which from here on holds the real name. The file
    // lies beside |path| because neither rename nor link works across file systems.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return report(status::software, path, "cannot be written", std::strerror(errno));
    // mkstemp creates the file for its owner only; the mode asked for is set before any data goes
    // in.
    status rc = fchmod(fd, masked(mode.mode)) == 0 ? write_all(fd, data) : status::software;
    // The data is flushed to disk before the file gets its final name, so that a crash does not
    // leave that name on incomplete content.
    if (rc == status::ok && fsync(fd) != 0)
        rc = status::software;
    if (close(fd) != 0)
        rc = status::software;
    if (rc != status::ok) {
        // unlink may change errno, so the reason is kept for the message.
        const int why = errno;
        unlink(temp.c_str());
        return report(rc, path, "cannot be written", std::strerror(why));
    }
    return put_in_place(temp, path, mode.overwrite);
}

template <class Bytes>
Bytes write_records(const std::vector<Bytes> &records, record_format format) {
    Bytes out;
    for (const Bytes &record : records) {
        if (!format.base64) {
            append_binary_record(out, record);
            continue;
        }
        const std::string line = to_base64url(record) + "\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// Clears |out| before reading, which the record numbers in split_binary depend on. On a failure
// |out| may hold the records before the bad one, so it is to be used only after status::ok.
template <class Bytes>
status read_records(const std::string &path, byte_view data, record_format format,
                    std::vector<Bytes> &out) {
    out.clear();
    const status rc =
        format.base64 ? read_base64_records(path, data, out) : read_binary_records(path, data, out);
    if (rc != status::ok)
        return rc;
    if (out.empty())
        return report(status::data, describe(path), "holds no records");
    return status::ok;
}

// The template definitions are in this source file alone, so other files can link only against the
// buffer types instantiated here; a new type needs its own lines.
template bytes write_records(const std::vector<bytes> &, record_format);
template secret_bytes write_records(const std::vector<secret_bytes> &, record_format);
template status read_records(const std::string &, byte_view, record_format, std::vector<bytes> &);
template status read_records(const std::string &, byte_view, record_format,
                             std::vector<secret_bytes> &);

std::optional<std::vector<bytes>> split_parts(byte_view data) {
    std::vector<bytes> parts;
    std::string problem;
    if (!split_binary(data, parts, problem))
        return std::nullopt;
    return parts;
}

// The default format is binary, which is what split_parts reads back.
bytes join_parts(const std::vector<bytes> &parts) {
    return write_records(parts, record_format{});
}

status read_record_file(const std::string &path, record_format format, std::vector<bytes> &out) {
    bytes data;
    const status rc = read_file(path, data);
    if (rc != status::ok)
        return rc;
    return read_records(describe(path), data, format, out);
}

// Collects bits in |buffer| and takes them off the top six at a time; old bits are shifted out and
// the mask hides the rest. The byte 0xFF gives '_' (63) and leaves two bits, which are padded with
// zeros to 48, 'w', so the text is "_w".
std::string to_base64url(byte_view data) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char b : data) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += base64url_alphabet[(buffer >> bits) & 0x3f];
        }
    }
    if (bits > 0)
        out += base64url_alphabet[(buffer << (6 - bits)) & 0x3f];
    return out;
}

// The reverse of to_base64url, accepting only text which that function could have written. For
// "_w" the buffer is 63 * 64 + 48 = 4080; shifted by 4 it gives 255, and the low four bits are
// zero. "_x" decodes to the same byte but leaves a 1 there and is refused. Padding characters are
// refused too, and empty text gives empty bytes.
std::optional<bytes> from_base64url(std::string_view text) {
    // A length of 4k + 1 characters leaves bits that make no byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    bytes out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = base64url_value(c);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(buffer >> bits));
        }
    }
    // The bits that make no byte must be zero, so that each input has one text.
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

std::string to_hex(byte_view data) {
    std::string out;
    out.reserve(2 * data.size());
    for (unsigned char b : data) {
        out += hex_digits[b >> 4];
        out += hex_digits[b & 0xf];
    }
    return out;
}

// Takes both letter cases, though to_hex writes lowercase: "a7" and "A7" both give 10 * 16 + 7 =
// 167. An odd length or another character gives nothing.
std::optional<bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return out;
}

// Loads the key and checks its public numbers before handing it out. On a key that cannot be
// parsed or used, |out| is left empty, so a caller never holds a rejected key.
status read_key(const std::string &path, tessera::pkey_ptr &out) {
    secret_bytes pem;
    status rc = read_secret_file(path, pem);
    if (rc != status::ok)
        return rc;
    tessera::pem_problem why = tessera::pem_problem::none;
    out.reset(tessera::read_rsa_pem(pem.data(), pem.size(), &why));
    if (!out) {
        const char *text = tessera::pem_problem_text(why);
        // Running out of memory is not the file's fault, so it is reported as an internal failure
        // and not as bad data.
        return report(why == tessera::pem_problem::nomem ? status::software : status::data,
                      describe(path), "not a key file", text != nullptr ? text : "out of memory");
    }
    if (const char *problem = public_key_problem(out.get())) {
        out.reset();
        return report(status::data, describe(path), "not a usable RSA key", problem);
    }
    return status::ok;
}

status read_private_key(const std::string &path, tessera::pkey_ptr &out) {
    const status rc = read_key(path, out);
    if (rc != status::ok)
        return rc;
    // A public key passes read_key as well; the private exponent is what tells the two apart.
    if (!has_bn_param(out.get(), OSSL_PKEY_PARAM_RSA_D)) {
        out.reset();
        return report(status::data, describe(path), "holds no private key",
                      "signing takes the issuer's private key");
    }
    return status::ok;
}

// Empty when the id cannot be computed, so callers must check for that before using it.
bytes key_id(const EVP_PKEY *key) {
    bytes id(tessera::key_id_len);
    if (!tessera::rsa_key_id(key, id.data()))
        id.clear();
    return id;
}

// The order of the first records is the file's format: read_state_file finds them by position, and
// changing it makes files already written unreadable.
secret_bytes write_state_file(const state_file &state, record_format format) {
    std::vector<secret_bytes> records;
    records.emplace_back(state_format.begin(), state_format.end());
    records.emplace_back(state.scheme.begin(), state.scheme.end());
    records.emplace_back(state.key_id.begin(), state.key_id.end());
    records.emplace_back(state.info.begin(), state.info.end());
    records.insert(records.end(), state.states.begin(), state.states.end());
    return write_records(records, format);
}

// Checks everything before touching |out|, so a refused file leaves it as it was. Seven records,
// for example, are the four of the header and three saved states.
status read_state_file(const std::string &path, record_format format, state_file &out) {
    secret_bytes data;
    status rc = read_secret_file(path, data);
    if (rc != status::ok)
        return rc;
    std::vector<secret_bytes> records;
    rc = read_records(describe(path), data, format, records);
    if (rc != status::ok)
        return rc;
    const auto text = [](const secret_bytes &r) {
        return std::string_view(reinterpret_cast<const char *>(r.data()), r.size());
    };
    // The count comes first, since the checks and assignments below index the header records
    // directly.
    if (records.size() < state_header_records || text(records[0]) != state_format)
        return report(status::data, describe(path), "not a state file of chaum-token");
    if (records[2].size() != tessera::key_id_len)
        return report(status::data, describe(path), "a damaged state file", "its key id");
    if (records.size() == state_header_records)
        return report(status::data, describe(path), "holds no saved states");
    out.scheme = text(records[1]);
    out.key_id.assign(records[2].begin(), records[2].end());
    out.info.assign(records[3].begin(), records[3].end());
    // Moves the states, so their secret buffers change owner without another copy being made.
    out.states.assign(std::make_move_iterator(records.begin() + state_header_records),
                      std::make_move_iterator(records.end()));
    return status::ok;
}

void show_progress(const char *label, std::size_t done, std::size_t total, bool quiet) {
    if (shows_progress(total, quiet))
        draw_progress(label, done, total);
}

// Takes the same |total| and |quiet| as show_progress, so that a line is cleared just when a bar
// could have been drawn on it.
void end_progress(std::size_t total, bool quiet) {
    if (shows_progress(total, quiet))
        clear_progress();
}

unsigned all_cores() {
    // The cores this process may run on, which a container or taskset may
    // limit below the machine's.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    // The fallback when the affinity call fails; hardware_concurrency may return 0 for unknown,
    // and at least one thread is needed.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// Returns once |work| has run for every index. |work| is called from several threads at once, in
// no fixed order, so it must guard what the calls share. It must not throw, because an exception
// leaving a thread ends the program.
void for_each_index(std::size_t count, unsigned threads, const char *label, bool quiet,
                    const std::function<void(std::size_t)> &work) {
    if (count == 0)
        return;
    const std::size_t workers = std::min<std::size_t>(threads == 0 ? all_cores() : threads, count);
    const bool show = shows_progress(count, quiet);
    std::atomic<std::size_t> next{0}, done{0};
    const auto run = [&] {
        // The atomic increment gives each index to one thread only. |done| goes up after |work|
        // returns, so the bar counts finished items and its loop cannot end early.
        for (std::size_t i; (i = next++) < count; done++)
            work(i);
    };
    std::vector<std::thread> pool;
    // With a bar the calling thread only draws, so all workers are started here; without one it
    // works too and one fewer is started. Four workers mean four new threads or three.
    for (std::size_t t = show ? 0 : 1; t < workers; t++)
        pool.emplace_back(run);
    if (show) {
        while (done < count) {
            draw_progress(label, done, count);
            std::this_thread::sleep_for(progress_period);
        }
        clear_progress();
    } else {
        run();
    }
    // The threads use this function's local variables by reference, so they must all end before it
    // returns.
    for (std::thread &t : pool)
        t.join();
}

} // namespace chaum_token
