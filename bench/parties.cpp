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

void require(const char *step, int rc) {
    if (rc > 0)
        return;
    std::fprintf(stderr, "benchmark set-up: %s failed with %d at %s:%d\n", step, rc,
                 tessera_err_file != nullptr ? tessera_err_file : "?", tessera_err_line);
    std::abort();
}

namespace {

// Moves a message the library allocated into a vector.
bytes take(unsigned char *&data, int len) {
    bytes out(data, data + len);
    OPENSSL_free(data);
    data = nullptr;
    return out;
}

protocol_bytes run_protocol(int bits) {
    protocol_bytes run{};
    run.key = chaum_test_support::test_key(bits);
    run.modulus_bytes = RSA_size(run.key);
    party issuer = new_object(run.key), user = new_object(run.key), holder = new_object(run.key);
    unsigned char *out = nullptr;
    int len = 0;

    require("chaum_request", chaum_request(user.get(), nullptr, 0, &out, &len));
    run.request = take(out, len);
    require("chaum_save", chaum_save(user.get(), &out, &len));
    run.requested_state = take(out, len);
    require("chaum_sign", chaum_sign(issuer.get(), run.request.data(),
                                     static_cast<uint32_t>(run.request.size()), &out, &len));
    run.signature = take(out, len);
    require("chaum_unblind", chaum_unblind(user.get(), run.signature.data(),
                                           static_cast<uint32_t>(run.signature.size())));
    require("chaum_save", chaum_save(user.get(), &out, &len));
    run.holder_state = take(out, len);
    require("chaum_load", chaum_load(holder.get(), run.holder_state.data(),
                                     static_cast<int>(run.holder_state.size())));
    require("chaum_show", chaum_show(holder.get(), &out, &len));
    run.credential = take(out, len);
    require("chaum_verify", chaum_verify(issuer.get(), run.credential.data(),
                                         static_cast<uint32_t>(run.credential.size())));
    return run;
}

} // namespace

bytes padded_number(const bytes &encoded, int width) {
    BIGNUM *x = nullptr;
    require("tessera_read_bn_bounded", tessera_read_bn_bounded(encoded.data(), encoded.size(), &x));
    bytes out(static_cast<size_t>(width));
    const int written = BN_bn2binpad(x, out.data(), width);
    BN_free(x);
    require("BN_bn2binpad", written == width ? 1 : 0);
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

} // namespace chaum_bench
