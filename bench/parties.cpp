#include "parties.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "test_keys.hpp"

namespace chaum_bench {
namespace {

[[noreturn]] void fail(const char *step, int rc) {
    std::fprintf(stderr, "benchmark set-up: %s failed with %d at %s:%d\n", step, rc,
                 tessera_err_file != nullptr ? tessera_err_file : "?", tessera_err_line);
    std::abort();
}

// Takes an allocated message out of the library into a vector.
bytes take(unsigned char *data, int len) {
    bytes out(data, data + len);
    OPENSSL_free(data);
    return out;
}

protocol_bytes run_protocol(int bits) {
    protocol_bytes run{};
    run.key = chaum_test_support::test_key(bits);
    run.modulus_bytes = RSA_size(run.key);
    party issuer(run.key), user(run.key), holder(run.key);
    unsigned char *out = nullptr;
    int len = 0;

    int rc = chaum_request(user.get(), nullptr, 0, &out, &len);
    if (rc <= 0)
        fail("chaum_request", rc);
    run.request = take(out, len);
    out = nullptr;
    if ((rc = chaum_save(user.get(), &out, &len)) <= 0)
        fail("chaum_save (requested)", rc);
    run.requested_state = take(out, len);
    out = nullptr;
    rc = chaum_sign(issuer.get(), run.request.data(), static_cast<uint32_t>(run.request.size()),
                    &out, &len);
    if (rc <= 0)
        fail("chaum_sign", rc);
    run.signature = take(out, len);
    out = nullptr;
    rc = chaum_unblind(user.get(), run.signature.data(),
                       static_cast<uint32_t>(run.signature.size()));
    if (rc <= 0)
        fail("chaum_unblind", rc);
    if ((rc = chaum_save(user.get(), &out, &len)) <= 0)
        fail("chaum_save (holder)", rc);
    run.holder_state = take(out, len);
    out = nullptr;
    if ((rc = chaum_load(holder.get(), run.holder_state.data(),
                         static_cast<int>(run.holder_state.size()))) <= 0)
        fail("chaum_load", rc);
    if ((rc = chaum_show(holder.get(), &out, &len)) <= 0)
        fail("chaum_show", rc);
    run.credential = take(out, len);
    rc = chaum_verify(issuer.get(), run.credential.data(),
                      static_cast<uint32_t>(run.credential.size()));
    if (rc <= 0)
        fail("chaum_verify", rc);
    return run;
}

} // namespace

bytes padded_number(const bytes &encoded, int width) {
    BIGNUM *x = nullptr;
    if (tessera_read_bn_bounded(encoded.data(), encoded.size(), &x) <= 0)
        fail("tessera_read_bn_bounded", 0);
    bytes out(static_cast<size_t>(width));
    const int written = BN_bn2binpad(x, out.data(), width);
    BN_free(x);
    if (written != width)
        fail("BN_bn2binpad", written);
    return out;
}

const protocol_bytes &protocol_at(int bits) {
    static std::mutex lock;
    static std::map<int, protocol_bytes> runs;
    std::lock_guard<std::mutex> hold(lock);
    auto found = runs.find(bits);
    if (found == runs.end())
        found = runs.emplace(bits, run_protocol(bits)).first;
    return found->second;
}

party::party(RSA *key) {
    const int rc = chaum_new(&ctx_, key);
    if (rc <= 0)
        fail("chaum_new", rc);
}

party::~party() {
    unsigned char *serial = ctx_->serial;
    chaum_free(ctx_);
    OPENSSL_free(serial);
}

} // namespace chaum_bench
