// SPDX-License-Identifier: Apache-2.0
#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace chaum_token {
namespace {

// Reads whole files and writes outputs so that a target is either left as it was or replaced in
// one step. Both kinds of buffer, plain and secret, are filled by the same templates, from a path
// or from standard input. A write to a path first checks the target against the command's inputs
// and existing private keys, then fills a temporary file beside it, syncs that, and only then
// renames or links it to the final name.
constexpr std::string_view stdio_path = "-";
constexpr std::size_t read_chunk = 1 << 16;
// PEM private keys of every kind end their BEGIN line so; a key file is
// small, so its start tells.
constexpr std::string_view private_key_marker = "PRIVATE KEY-----";
constexpr std::size_t key_file_probe = 1 << 16;
constexpr unsigned char der_sequence = 0x30;

// Clears |out| first, so earlier contents never mix with the new; an empty stream gives ok with an
// empty |out|. After a failure |out| may still hold the part that was read.
template <class Bytes>
status read_stream(std::FILE *in, const std::string &path, Bytes &out) {
    out.clear();
    unsigned char chunk[read_chunk];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    // fread gives 0 both at the end of input and on an error, so only ferror tells a complete read
    // from a cut one.
    const bool failed = std::ferror(in) != 0;
    // The chunk may have held key material, so the stack copy is wiped on success and on failure
    // alike.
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

// One write may take fewer bytes than asked, so this continues from |done| until all are out. An
// interrupted call is tried again; a return of 0 counts as failure, or the loop could spin
// forever.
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

// fchmod ignores the umask, so it is applied here by hand: 0644 under a umask of 027 becomes 0640.
// The umask can be read only by setting it, hence the second call that puts it back.
mode_t masked(mode_t mode) {
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

struct identity {
    dev_t dev;
    ino_t ino;
};

// stat follows symbolic links, so a link and its target have one identity. Standard streams and
// paths that cannot be examined have none.
std::optional<identity> identity_of(const std::string &path) {
    struct stat st;
    if (path == stdio_path || stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identity{st.st_dev, st.st_ino};
}

// |path| with its folder's real path, for outputs not yet made.
std::string resolved(const std::string &path) {
    if (path == stdio_path)
        return path;
    const std::size_t slash = path.rfind('/');
    // The slash stays in the folder, so "/x" gives "/" and not an empty name. A bare "x" belongs
    // to ".", which makes "x" and "./x" resolve alike.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char *real = realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string out = std::string(real) + "/" + name;
    std::free(real);
    return out;
}

// Whether |der| is a private key in DER, as PKCS#8 or an algorithm's own
// structure: bytes that never say so in text.
bool is_der_private_key(const secret_bytes &der) {
    // A DER key structure starts with this tag, so other files are turned away without running the
    // decoder.
    if (der.empty() || der[0] != der_sequence)
        return false;
    EVP_PKEY *key = nullptr;
    // The private key selection keeps a public key in DER from counting, and the null type and
    // structure let the decoder try every kind it knows.
    OSSL_DECODER_CTX *decoder = OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", nullptr, nullptr, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr);
    if (decoder == nullptr)
        return false;
    const unsigned char *at = der.data();
    std::size_t left = der.size();
    // Failing to decode is the usual outcome here; the mark lets its errors be dropped without
    // losing older ones in the queue.
    ERR_set_mark();
    const bool decoded = OSSL_DECODER_from_data(decoder, &at, &left) == 1 && key != nullptr;
    ERR_pop_to_mark();
    OSSL_DECODER_CTX_free(decoder);
    EVP_PKEY_free(key);
    return decoded;
}

bool holds_private_key(const std::string &path) {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    secret_bytes start(key_file_probe);
    // The buffer shrinks to what was really read, so neither test below sees the unused tail.
    start.resize(std::fread(start.data(), 1, start.size(), in));
    std::fclose(in);
    const std::string_view text(reinterpret_cast<const char *>(start.data()), start.size());
    return text.find(private_key_marker) != std::string_view::npos || is_der_private_key(start);
}

// The refusals that hold whatever --force says.
status refuse_destroying(const output &out, const std::vector<std::string> &inputs) {
    // Without an identity there is no file at the target to destroy, so both refusals can be
    // skipped.
    const std::optional<identity> target = identity_of(out.path);
    if (!target)
        return status::ok;
    for (const std::string &in : inputs) {
        const std::optional<identity> source = identity_of(in);
        if (source && source->dev == target->dev && source->ino == target->ino)
            return report(status::usage, out.path, "is also an input of this command",
                          in == out.path ? "" : "the same file as " + in);
    }
    if (!out.is_private_key && holds_private_key(out.path))
        return report(status::usage, out.path, "holds a private key",
                      "only keygen replaces one, even with --force");
    return status::ok;
}

// Puts the complete temporary file |temp| in place of |out|; the temporary
// file is gone afterwards whatever happened.
status put_in_place(const std::string &temp, const output &out) {
    if (out.force) {
        // rename swaps the name in one step: a reader finds the old file or the complete new one,
        // never a part.
        if (std::rename(temp.c_str(), out.path.c_str()) != 0) {
            const int why = errno;
            unlink(temp.c_str());
            return report(status::software, out.path, "cannot be written", std::strerror(why));
        }
        return status::ok;
    }
    // A link fails where a file exists, so a file made meanwhile is not lost.
    const int linked = link(temp.c_str(), out.path.c_str());
    // errno is kept before unlink, which may overwrite it.
    const int why = errno;
    unlink(temp.c_str());
    if (linked == 0)
        return status::ok;
    if (why == EEXIST)
        return report(status::usage, out.path, "exists already", "--force replaces it");
    return report(status::software, out.path, "cannot be written", std::strerror(why));
}

} // namespace

status read_file(const std::string &path, bytes &out) {
    return read_whole(path, out);
}

status read_secret_file(const std::string &path, secret_bytes &out) {
    return read_whole(path, out);
}

status check_output(const output &out, const std::vector<std::string> &inputs) {
    if (out.path == stdio_path)
        return status::ok;
    struct stat st;
    // lstat looks at the name itself, so even a symbolic link that points nowhere counts as
    // existing.
    if (!out.force && lstat(out.path.c_str(), &st) == 0)
        return report(status::usage, out.path, "exists already", "--force replaces it");
    return refuse_destroying(out, inputs);
}

status check_distinct(const output &a, const output &b) {
    const std::optional<identity> first = identity_of(a.path), second = identity_of(b.path);
    // Two outputs of "-" have no identity and resolve to the same text, so they are refused as
    // well.
    const bool same = first && second ? first->dev == second->dev && first->ino == second->ino
                                      : resolved(a.path) == resolved(b.path);
    if (same)
        return report(status::usage, b.path, "is also the output " + a.path,
                      "each output needs a file of its own");
    return status::ok;
}

status write_file(const output &out, byte_view data, const std::vector<std::string> &inputs) {
    if (out.path == stdio_path) {
        // The flush brings out a failure that buffering would otherwise hide until after ok was
        // returned.
        if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
            std::fflush(stdout) != 0)
            return report(status::software, "standard output", "cannot be written",
                          std::strerror(errno));
        return status::ok;
    }
    // The command may have run for long since its own check, so the target is examined again just
    // before writing.
    if (const status rc = check_output(out, inputs); rc != status::ok)
        return rc;
    // mkstemp replaces the six X in place. Staying in the target's folder keeps both names on one
    // file system, which rename and link require.
    std::string temp = out.path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return report(status::software, out.path, "cannot be written", std::strerror(errno));
    // mkstemp opens the file for its owner alone, so the wanted mode is set explicitly, before any
    // data goes in.
    status rc = fchmod(fd, masked(out.mode)) == 0 ? write_all(fd, data) : status::software;
    // The data must reach the disk before the name does, or a crash could leave the final name on
    // an incomplete file.
    if (rc == status::ok && fsync(fd) != 0)
        rc = status::software;
    const int why = errno;
    if (close(fd) != 0)
        rc = status::software;
    if (rc != status::ok) {
        unlink(temp.c_str());
        return report(rc, out.path, "cannot be written", std::strerror(why));
    }
    return put_in_place(temp, out);
}

} // namespace chaum_token
