/*
 * Gives the scheme's tests their expected values and drives whole protocol runs through the chaum
 * calls. The byte encoders build on one another, and padded messages, keys and modular results are
 * computed with OpenSSL directly, so they can be compared with what the library returns. Broken
 * setup, such as a failed allocation, aborts the process, while a failed protocol step is reported
 * as a test failure and the run goes on. The error record and the trace flag are process-wide, so
 * a listener resets them before every test.
 */
#include "chaum_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace chaum_testing {
namespace {

constexpr unsigned long public_exponent = 65537;
constexpr int digest_len = 20;
// Lead byte, separator and digest: 1 + 1 + 20.
constexpr int pad_overhead = 22;

struct bn_ctx_deleter {
    void operator()(BN_CTX *ctx) const {
        BN_CTX_free(ctx);
    }
};
using bn_ctx_ptr = std::unique_ptr<BN_CTX, bn_ctx_deleter>;

// Aborts instead of returning null, so callers use the result unchecked.
bn_ptr new_bn() {
    bn_ptr x(BN_new());
    if (!x)
        std::abort();
    return x;
}

bn_ctx_ptr new_bn_ctx() {
    bn_ctx_ptr ctx(BN_CTX_new());
    if (!ctx)
        std::abort();
    return ctx;
}

bn_ptr public_exponent_bn() {
    bn_ptr e = new_bn();
    BN_set_word(e.get(), public_exponent);
    return e;
}

// A prime of |bits| bits (top two set) with p - 1 prime to e.
bn_ptr prime_for_e(int bits, BN_CTX *ctx) {
    bn_ptr p = new_bn();
    // 65537 is prime, so p - 1 shares a factor with it exactly when p mod 65537 is 1. Such a p
    // would leave e without an inverse in generate_key.
    do {
        if (BN_generate_prime_ex2(p.get(), bits, 0, nullptr, nullptr, nullptr, ctx) != 1)
            std::abort();
    } while (BN_mod_word(p.get(), public_exponent) == 1);
    return p;
}

// A serial pointer that is never null, so that an empty serial is still given.
const unsigned char *serial_pointer(const bytes &serial) {
    // Static, so its address stays valid after the return. An empty vector may give a null data(),
    // which withdraw uses to mean that the user draws a serial.
    static const unsigned char none = 0;
    return serial.empty() ? &none : serial.data();
}

// Every test starts with no recorded failure and the trace off, whether it
// runs in a process of its own (as under ctest) or after others in one run.
class fresh_record : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        clear_location();
        tessera_verbose = 0;
    }
};

// Runs during static initialization, before main starts any test. The listener list takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] const bool fresh_record_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_record);
    return true;
}();

} // namespace

party::party(RSA *key) {
    if (chaum_new(&ctx_, key) != 1)
        std::abort();
}

party::~party() {
    // Has to come before chaum_free, because the serial pointer is read from the object.
    keep_serial();
    chaum_free(ctx_);
    // The same address may be listed twice, for example when keep_serial was called and the next
    // operation left the serial in place. Sorting brings equal pointers together so that unique
    // can drop them; otherwise the loop would free one buffer twice.
    std::sort(kept_.begin(), kept_.end());
    kept_.erase(std::unique(kept_.begin(), kept_.end()), kept_.end());
    for (unsigned char *serial : kept_)
        OPENSSL_free(serial);
}

// Notes the pointer without copying or freeing; the buffer stays in use by the object until the
// destructor releases it.
void party::keep_serial() {
    if (ctx_->serial != nullptr)
        kept_.push_back(ctx_->serial);
}

bytes party::serial() const {
    if (ctx_->serial == nullptr)
        return {};
    return bytes(ctx_->serial, ctx_->serial + ctx_->serial_len);
}

// len may be shorter than b, to cut an input off, but must not exceed b.size(), since that many
// bytes are read from b.
exact_input::exact_input(const bytes &b, std::size_t len)
    : data_(new unsigned char[len]), len_(len) {
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(len), data_.get());
}

// High byte first, so 300 becomes 0x01 0x2C. Bits above the low 16 are dropped.
bytes be16(unsigned v) {
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

bytes be32(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

bytes repeat(unsigned char byte, std::size_t count) {
    return bytes(count, byte);
}

// Zero has no bytes, so it gives an empty vector and number() encodes it as the bare count 0x00
// 0x00.
bytes magnitude(const BIGNUM *x) {
    bytes out(static_cast<std::size_t>(BN_num_bytes(x)));
    BN_bn2bin(x, out.data());
    return out;
}

bytes number(const BIGNUM *x) {
    return number_of(magnitude(x));
}

// Takes bytes instead of a BIGNUM because a BIGNUM would lose leading zeros. A 96-byte magnitude
// gets the count 0x00 0x60.
bytes number_of(const bytes &mag) {
    return cat({be16(static_cast<unsigned>(mag.size())), mag});
}

// Counts in 4 bytes where number_of uses 2: 20 bytes of data start with 0x00 0x00 0x00 0x14.
bytes blob(const bytes &data) {
    return cat({be32(static_cast<std::uint32_t>(data.size())), data});
}

bn_ptr bn_from(const bytes &mag) {
    bn_ptr x(BN_bin2bn(mag.data(), static_cast<int>(mag.size()), nullptr));
    if (!x)
        std::abort();
    return x;
}

bn_ptr bn_hex(const std::string &hex) {
    // Starts as null so that BN_hex2bn allocates the number; the returned pointer then owns it.
    BIGNUM *x = nullptr;
    if (BN_hex2bn(&x, hex.c_str()) == 0)
        std::abort();
    return bn_ptr(x);
}

bn_ptr bn_copy(const BIGNUM *x) {
    bn_ptr copy(BN_dup(x));
    if (!copy)
        std::abort();
    return copy;
}

bytes from_hex(const std::string &hex) {
    std::string digits = hex;
    if (digits.rfind("0x", 0) == 0)
        digits = digits.substr(2);
    // An odd count gets a zero in front, so 0xabc is read as 0abc and gives 0x0A 0xBC.
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

bn_ptr mod_exp(const BIGNUM *x, const BIGNUM *p, const BIGNUM *m) {
    bn_ptr r = new_bn();
    bn_ctx_ptr ctx = new_bn_ctx();
    if (BN_mod_exp(r.get(), x, p, m, ctx.get()) != 1)
        std::abort();
    return r;
}

bn_ptr mod_mul(const BIGNUM *x, const BIGNUM *y, const BIGNUM *m) {
    bn_ptr r = new_bn();
    bn_ctx_ptr ctx = new_bn_ctx();
    if (BN_mod_mul(r.get(), x, y, m, ctx.get()) != 1)
        std::abort();
    return r;
}

bn_ptr add(const BIGNUM *x, const BIGNUM *y) {
    bn_ptr r = new_bn();
    if (BN_add(r.get(), x, y) != 1)
        std::abort();
    return r;
}

const BIGNUM *n_of(const RSA *key) {
    return RSA_get0_n(key);
}

const BIGNUM *e_of(const RSA *key) {
    return RSA_get0_e(key);
}

const BIGNUM *d_of(const RSA *key) {
    return RSA_get0_d(key);
}

// Rounds up to whole bytes: 768 bits take 96, 769 bits take 97.
int modulus_bytes(const RSA *key) {
    return BN_num_bytes(n_of(key));
}

bytes sha1(const bytes &data) {
    bytes digest(digest_len);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1 ||
        len != digest_len)
        std::abort();
    return digest;
}

bytes padded_message(int k, const bytes &serial) {
    // Length of the 0xFF run. For k = 96 a 20-byte serial leaves 96 - 20 - 22 = 54, and a 74-byte
    // serial leaves 0, which is still valid. One byte more makes it negative, hence the signed
    // type.
    const int fill = k - static_cast<int>(serial.size()) - pad_overhead;
    if (fill < 0)
        std::abort();
    return cat(
        {{0x01}, repeat(0xFF, static_cast<std::size_t>(fill)), {0x00}, serial, sha1(serial)});
}

bytes filled(int k, const bytes &prefix, const bytes &suffix) {
    // Prefix and suffix together must fit in k bytes, because this unsigned subtraction would wrap
    // to a huge count.
    const std::size_t fill = static_cast<std::size_t>(k) - prefix.size() - suffix.size();
    return cat({prefix, repeat(0xFF, fill), suffix});
}

rsa_ptr rsa_from(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                 const BIGNUM *q) {
    // The RSA_set0 calls take over the numbers they are given, so duplicates are passed and the
    // caller keeps its own.
    rsa_ptr key(RSA_new());
    if (!key || RSA_set0_key(key.get(), BN_dup(n), BN_dup(e), d ? BN_dup(d) : nullptr) != 1)
        std::abort();
    // Without both factors the key stays usable through n, e and d alone. When they are given, d
    // must be given too, since the values below are derived from it.
    if (p == nullptr || q == nullptr)
        return key;
    bn_ctx_ptr ctx = new_bn_ctx();
    // The CRT values: d mod (p - 1), d mod (q - 1) and the inverse of q mod p.
    bn_ptr p1 = new_bn(), q1 = new_bn(), dmp1 = new_bn(), dmq1 = new_bn(), iqmp = new_bn();
    if (BN_sub(p1.get(), p, BN_value_one()) != 1 || BN_sub(q1.get(), q, BN_value_one()) != 1 ||
        BN_mod(dmp1.get(), d, p1.get(), ctx.get()) != 1 ||
        BN_mod(dmq1.get(), d, q1.get(), ctx.get()) != 1 ||
        BN_mod_inverse(iqmp.get(), q, p, ctx.get()) == nullptr)
        std::abort();
    // release() hands the three CRT numbers to the key, which frees them from then on.
    if (RSA_set0_factors(key.get(), BN_dup(p), BN_dup(q)) != 1 ||
        RSA_set0_crt_params(key.get(), dmp1.release(), dmq1.release(), iqmp.release()) != 1)
        std::abort();
    return key;
}

rsa_ptr generate_key(int bits) {
    bn_ctx_ptr ctx = new_bn_ctx();
    bn_ptr e = public_exponent_bn();
    bn_ptr n = new_bn();
    for (;;) {
        // The first prime takes the odd bit: 769 splits into 385 and 384. With the top two bits of
        // both primes set, the product is at least 9/16 of 2^bits and so has full length; the
        // check below confirms it.
        bn_ptr p = prime_for_e(bits - bits / 2, ctx.get());
        bn_ptr q = prime_for_e(bits / 2, ctx.get());
        if (BN_cmp(p.get(), q.get()) == 0 || BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1 ||
            BN_num_bits(n.get()) != bits)
            continue;
        // d is the inverse of e mod (p - 1)(q - 1). It exists because prime_for_e skips primes
        // that would share a factor with e.
        bn_ptr p1 = new_bn(), q1 = new_bn(), phi = new_bn(), d = new_bn();
        if (BN_sub(p1.get(), p.get(), BN_value_one()) != 1 ||
            BN_sub(q1.get(), q.get(), BN_value_one()) != 1 ||
            BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
            BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) == nullptr)
            std::abort();
        return rsa_from(n.get(), e.get(), d.get(), p.get(), q.get());
    }
}

rsa_ptr fake_public_key(int bits) {
    bn_ptr n = new_bn();
    // Sets the top and bottom bits, giving 2^(bits - 1) + 1: the exact bit length asked for, and
    // odd.
    if (BN_set_bit(n.get(), bits - 1) != 1 || BN_set_bit(n.get(), 0) != 1)
        std::abort();
    bn_ptr e = public_exponent_bn();
    return rsa_from(n.get(), e.get(), nullptr, nullptr, nullptr);
}

bytes credential_for(RSA *key, const bytes &m) {
    party issuer(key);
    // The message goes to the issuer unblinded. Its count is taken from the byte length, so a
    // message starting with 0x00 is still sent at full width.
    const bytes request = number_of(m);
    out_buffer signature;
    const int rc = chaum_sign(issuer.get(), request.data(), static_cast<uint32_t>(request.size()),
                              &signature.data, &signature.len);
    EXPECT_GT(rc, 0) << "the issuer refused to sign the crafted message";
    return signature.get();
}

withdrawal withdraw(RSA *key, const bytes *serial) {
    withdrawal w;
    // The user makes the request, and restored finishes the withdrawal from the user's saved
    // state, so every run also passes through save and load.
    party user(key), issuer(key), restored(key);
    out_buffer request, user_state, signature, holder_state, credential;
    // A null serial and an empty one are different requests: null has one drawn, while empty goes
    // in as a non-null pointer with length 0.
    EXPECT_GT(chaum_request(user.get(), serial != nullptr ? serial_pointer(*serial) : nullptr,
                            serial != nullptr ? static_cast<int>(serial->size()) : 0, &request.data,
                            &request.len),
              0);
    EXPECT_GT(chaum_save(user.get(), &user_state.data, &user_state.len), 0);
    EXPECT_GT(chaum_sign(issuer.get(), request.data, static_cast<uint32_t>(request.len),
                         &signature.data, &signature.len),
              0);
    EXPECT_GT(chaum_load(restored.get(), user_state.data, user_state.len), 0);
    EXPECT_GT(chaum_unblind(restored.get(), signature.data, static_cast<uint32_t>(signature.len)),
              0);
    EXPECT_GT(chaum_save(restored.get(), &holder_state.data, &holder_state.len), 0);
    EXPECT_GT(chaum_show(restored.get(), &credential.data, &credential.len), 0);
    // Copies everything out, since the parties and buffers are released on return.
    w.serial = user.serial();
    w.request = request.get();
    w.user_state = user_state.get();
    w.signature = signature.get();
    w.holder_state = holder_state.get();
    w.credential = credential.get();
    return w;
}

void clear_location() {
    tessera_err_file = nullptr;
    tessera_err_line = 0;
}

bool location_recorded() {
    return tessera_err_file != nullptr || tessera_err_line != 0;
}

std::string recorded_file() {
    // A null pointer becomes an empty string, because std::string must not be built from null.
    return tessera_err_file != nullptr ? tessera_err_file : "";
}

stdout_capture::stdout_capture() {
    // Text buffered before the capture belongs to the real output; without this flush it would end
    // up in the file.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_fd_ = dup(STDOUT_FILENO);
    if (file_ == nullptr || saved_fd_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0)
        std::abort();
}

stdout_capture::~stdout_capture() {
    finish();
}

// Restores standard output and returns the text. A saved_fd_ of -1 marks the capture as finished,
// so the destructor's call after an explicit one does nothing.
std::string stdout_capture::finish() {
    if (saved_fd_ < 0)
        return {};
    // Must precede dup2, or text still in the buffer would go to the restored output and be
    // missing from the result.
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
    std::string text;
    // Descriptor 1 shared the file's offset during the capture, so the position is now at the end
    // of what was written.
    std::rewind(file_);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
        text.append(chunk, got);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

// Splits at newlines and drops them. Empty lines inside the text are kept, a final newline adds no
// empty line, and a last line without one is still returned.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace chaum_testing
