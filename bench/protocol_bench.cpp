// The library's operations, each on objects and messages made once.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "chaum.h"
#include "parties.hpp"

namespace chaum_bench {
namespace {

uint32_t size32(const bytes &b) {
    return static_cast<uint32_t>(b.size());
}

int size_int(const bytes &b) {
    return static_cast<int>(b.size());
}

// Called before the timed loop, so the load does not count towards the measured operation. The
// result is reported through the benchmark state, under the name of the load and not of the
// operation being timed.
void load_into(benchmark::State &state, party &p, const bytes &saved) {
    succeeded(state, chaum_load(p.get(), saved.data(), size_int(saved)), "chaum_load");
}

// A user's request with a drawn serial. The serial buffer belongs to the
// caller, so releasing it and rearming the object are part of every round.
void chaum_request_bench(benchmark::State &state) {
    // The first benchmark at a size makes the run, and later ones get the cached one. Either way
    // this happens before the timed loop.
    const protocol_bytes &run = protocol_at(bits_of(state));
    party user(run.key);
    out_buffer out(message_capacity(run.modulus_bytes));
    for (auto _ : state) {
        // The object and the buffer are reused across rounds; slot() restores the full capacity
        // each time, since the call receives len by address.
        const int rc = chaum_request(user.get(), nullptr, 0, out.slot(), &out.len);
        if (!succeeded(state, rc, "chaum_request"))
            break;
        OPENSSL_free(user->serial);
        // The freed pointer must not stay in the object, which is used again in the next round and
        // destroyed at the end.
        user->serial = nullptr;
        // Without this the object would enter the next round in the state the request left it in.
        user->state = CHAUM_READY;
    }
    count_ops(state);
}

void chaum_sign_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    party issuer(run.key);
    out_buffer out(message_capacity(run.modulus_bytes));
    for (auto _ : state) {
        // The same stored request is signed every round, so neither the request nor its blinding
        // is part of the time.
        const int rc =
            chaum_sign(issuer.get(), run.request.data(), size32(run.request), out.slot(), &out.len);
        if (!succeeded(state, rc, "chaum_sign"))
            break;
    }
    count_ops(state);
}

// Every unblind consumes the unblinder; each round hands the object a copy.
void chaum_unblind_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    party user(run.key);
    load_into(state, user, run.requested_state);
    // Taken after the load has supplied the number and before the first round consumes it; this
    // copy is the source for all later rounds.
    BIGNUM *unblinder = BN_dup(user->unblinder);
    for (auto _ : state) {
        // The number is copied only if the last round took it away, so an existing one is not
        // overwritten and leaked. The copy is made inside the loop and is therefore timed.
        if (user->unblinder == nullptr)
            user->unblinder = BN_dup(unblinder);
        // The object must be back in the requested state before the same signature can be
        // unblinded again.
        user->state = CHAUM_REQUESTED;
        const int rc = chaum_unblind(user.get(), run.signature.data(), size32(run.signature));
        if (!succeeded(state, rc, "chaum_unblind"))
            break;
    }
    // The private copy belongs to this function, not to the party, and is wiped as it is released.
    // A break out of the loop also comes through here.
    BN_clear_free(unblinder);
    count_ops(state);
}

void chaum_show_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    party holder(run.key);
    // Showing needs an object that already holds a credential, so the saved holder state is loaded
    // first.
    load_into(state, holder, run.holder_state);
    out_buffer out(message_capacity(run.modulus_bytes));
    for (auto _ : state) {
        const int rc = chaum_show(holder.get(), out.slot(), &out.len);
        if (!succeeded(state, rc, "chaum_show"))
            break;
    }
    count_ops(state);
}

// A holder checks the credential it holds.
void chaum_verify_holder_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    party holder(run.key);
    load_into(state, holder, run.holder_state);
    for (auto _ : state) {
        // No bytes are passed, which makes the object check what it loaded above.
        const int rc = chaum_verify(holder.get(), nullptr, 0);
        if (!succeeded(state, rc, "chaum_verify"))
            break;
    }
    count_ops(state);
}

// A verifier checks the shown bytes; the first round adopts their serial.
void chaum_verify_verifier_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    // Nothing is loaded into the verifier: it starts with the key alone and gets the credential as
    // bytes.
    party verifier(run.key);
    for (auto _ : state) {
        const int rc = chaum_verify(verifier.get(), run.credential.data(), size32(run.credential));
        if (!succeeded(state, rc, "chaum_verify"))
            break;
    }
    count_ops(state);
}

// The saved state must come from the run at the same key size, as the party is built on that run's
// key. Both callers below ensure this by using bits_of(state) themselves.
void save_bench(benchmark::State &state, const bytes &saved) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    party p(run.key);
    load_into(state, p, saved);
    // Saving writes back the state that was just loaded, so the length of that encoding is the
    // capacity needed.
    out_buffer out(size_int(saved));
    for (auto _ : state) {
        const int rc = chaum_save(p.get(), out.slot(), &out.len);
        if (!succeeded(state, rc, "chaum_save"))
            break;
    }
    count_ops(state);
}

void chaum_save_requested_bench(benchmark::State &state) {
    // save_bench() looks the run up again and gets the same cached entry, so the reference passed
    // here stays valid throughout.
    save_bench(state, protocol_at(bits_of(state)).requested_state);
}

void chaum_save_holder_bench(benchmark::State &state) {
    save_bench(state, protocol_at(bits_of(state)).holder_state);
}

// Loading again into the same object reuses its numbers and serial buffer.
void load_bench(benchmark::State &state, const bytes &saved) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    // The party starts out empty, so the first round is a first load and the following ones load
    // over existing contents.
    party p(run.key);
    for (auto _ : state) {
        const int rc = chaum_load(p.get(), saved.data(), size_int(saved));
        if (!succeeded(state, rc, "chaum_load"))
            break;
    }
    count_ops(state);
}

void chaum_load_requested_bench(benchmark::State &state) {
    load_bench(state, protocol_at(bits_of(state)).requested_state);
}

void chaum_load_holder_bench(benchmark::State &state) {
    load_bench(state, protocol_at(bits_of(state)).holder_state);
}

// One messages-only round as the self-test runs it, on a fixed key: issuer,
// user, the user restored, the holder restored from that, the issuer verifying.
int protocol_round(RSA *key, int modulus_bytes) {
    // The parties are created anew for each round, so their construction and release are included
    // in the measured time.
    party issuer(key), user(key), restored(key), holder(key);
    out_buffer request(message_capacity(modulus_bytes)), signature(message_capacity(modulus_bytes));
    out_buffer shown(message_capacity(modulus_bytes));
    // chaum_save() supplies these two buffers, because it is given null pointers; the messages use
    // the fixed out_buffer storage instead.
    unsigned char *user_state = nullptr, *restored_state = nullptr;
    int user_len = 0, restored_len = 0;
    // Every later step is guarded by rc > 0, so after a failure nothing more is called and rc
    // still holds the code of the step that failed.
    int rc = chaum_request(user.get(), nullptr, 0, request.slot(), &request.len);
    if (rc > 0)
        rc = chaum_save(user.get(), &user_state, &user_len);
    if (rc > 0)
        rc = chaum_sign(issuer.get(), request.data, static_cast<uint32_t>(request.len),
                        signature.slot(), &signature.len);
    // The user continues in a second object made only from the saved bytes, so the round also
    // exercises saving and loading between the request and the unblinding.
    if (rc > 0)
        rc = chaum_load(restored.get(), user_state, user_len);
    if (rc > 0)
        rc = chaum_unblind(restored.get(), signature.data, static_cast<uint32_t>(signature.len));
    if (rc > 0)
        rc = chaum_verify(restored.get(), nullptr, 0);
    if (rc > 0)
        rc = chaum_save(restored.get(), &restored_state, &restored_len);
    if (rc > 0)
        rc = chaum_load(holder.get(), restored_state, restored_len);
    if (rc > 0)
        rc = chaum_verify(holder.get(), nullptr, 0);
    if (rc > 0)
        rc = chaum_show(holder.get(), shown.slot(), &shown.len);
    if (rc > 0)
        rc = chaum_verify(issuer.get(), shown.data, static_cast<uint32_t>(shown.len));
    // Both frees run on every path; a buffer not reached because of an earlier failure is null,
    // which OPENSSL_free() ignores.
    OPENSSL_free(user_state);
    OPENSSL_free(restored_state);
    return rc;
}

void chaum_protocol_bench(benchmark::State &state) {
    const protocol_bytes &run = protocol_at(bits_of(state));
    for (auto _ : state) {
        // Only the cached key and its width are reused between rounds; the messages and states of
        // the cached run play no part here.
        if (!succeeded(state, protocol_round(run.key, run.modulus_bytes), "protocol"))
            break;
    }
    count_ops(state);
}

// The self-test as the program runs it, key generation included.
void chaum_test_bench(benchmark::State &state) {
    for (auto _ : state) {
        // Each iteration runs the complete self-test at the requested size, so one iteration is
        // one counted operation.
        if (!succeeded(state, chaum_test(bits_of(state)), "chaum_test"))
            break;
    }
    count_ops(state);
}

} // namespace

// The names given here replace the function names in the output; at_key_sizes then adds one run
// each for 1024, 2048, 3072 and 4096 bits.
BENCHMARK(chaum_request_bench)->Name("chaum_request")->Apply(at_key_sizes);
BENCHMARK(chaum_sign_bench)->Name("chaum_sign")->Apply(at_key_sizes);
BENCHMARK(chaum_unblind_bench)->Name("chaum_unblind")->Apply(at_key_sizes);
BENCHMARK(chaum_show_bench)->Name("chaum_show")->Apply(at_key_sizes);
BENCHMARK(chaum_verify_holder_bench)->Name("chaum_verify_holder")->Apply(at_key_sizes);
BENCHMARK(chaum_verify_verifier_bench)->Name("chaum_verify_verifier")->Apply(at_key_sizes);
BENCHMARK(chaum_save_requested_bench)->Name("chaum_save_requested")->Apply(at_key_sizes);
BENCHMARK(chaum_save_holder_bench)->Name("chaum_save_holder")->Apply(at_key_sizes);
BENCHMARK(chaum_load_requested_bench)->Name("chaum_load_requested")->Apply(at_key_sizes);
BENCHMARK(chaum_load_holder_bench)->Name("chaum_load_holder")->Apply(at_key_sizes);
BENCHMARK(chaum_protocol_bench)->Name("chaum_protocol")->Apply(at_key_sizes);
// Registered at a single size of its own and reported in milliseconds, where the others use
// microseconds.
BENCHMARK(chaum_test_bench)->Name("chaum_test")->Arg(768)->Unit(benchmark::kMillisecond);

} // namespace chaum_bench
