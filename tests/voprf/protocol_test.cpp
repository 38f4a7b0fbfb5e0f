// SPDX-License-Identifier: Apache-2.0
// Whole runs with fresh draws in every suite and mode, single and batched,
// finished from a saved state, against the server's direct evaluation; the
// saved state's refusals; and the calls' argument checks.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "voprf_support.hpp"

namespace {

using namespace voprf_test;

// Runs the C interface from key generation to outputs and checks that independent routes meet. A
// client context blinds under the public key, a server context answers, the client finalizes, and
// each output must equal what the server computes straight from the input. The client's state goes
// through its saved bytes on the way, so the format is exercised along with the protocol. The
// later tests start from prepared runs and change one thing at a time: the key, the thread, a byte
// of the state or an argument. Calls return a positive length or count on success and an error
// code otherwise, which collect hands back through rc.
bytes slice(const bytes &b, std::size_t at, std::size_t len) {
    return bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
}

TEST(Protocol, FreshRunsAgreeWithDirectEvaluation) {
    const bytes info = {'e', 'p', 'o', 'c', 'h'};
    for (int suite : all_suites) {
        for (int mode : all_modes) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + " mode " + std::to_string(mode));
            // Client and server get a context each, so nothing can pass between them except the
            // public key, the request and the response.
            ctx_ptr server = make_ctx(suite, mode), client = make_ctx(suite, mode);
            voprf_key *made = nullptr;
            ASSERT_EQ(voprf_key_generate(server.get(), &made), 1);
            // The raw pointer is taken into an owner as soon as the assertion holds, so a later
            // failed assertion cannot leak the key.
            const key_ptr key(made);
            int rc = 0;
            const bytes pk = collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_key_write_public(key.get(), buf, len);
            });
            // The client's key is rebuilt from the public bytes and holds no private scalar, as
            // for a real client.
            const key_ptr public_key = read_public(client.get(), pk);
            // Info belongs to POPRF alone. Blinding in VOPRF mode with info is refused with
            // VOPRF_ERR_INFO, so the other modes run with none.
            const bytes run_info = mode == VOPRF_MODE_POPRF ? info : bytes{};
            for (std::size_t count : {1u, 5u}) {
                std::vector<bytes> inputs;
                // Input i is i * 7 bytes of value i: lengths 0, 7, 14, 21 and 28 for a batch of
                // five. The empty input is therefore covered in both batch sizes.
                for (std::size_t i = 0; i < count; i++)
                    inputs.push_back(bytes(i * 7, static_cast<unsigned char>(i)));
                state_ptr state;
                bytes request;
                // The return value is the request's length, one encoded element per input. Five
                // inputs on P-256, at 33 bytes each, give 165.
                ASSERT_EQ(blind(client.get(), public_key.get(), inputs, run_info, &state, &request),
                          static_cast<int>(count) * voprf_element_len(client.get()));
                const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
                    return voprf_blind_evaluate(server.get(), key.get(), request.data(),
                                                request.size(), run_info.data(), run_info.size(),
                                                buf, len);
                });
                ASSERT_GT(rc, 0) << voprf_error_message(rc);
                const bytes saved = collect(&rc, [&](unsigned char **buf, int *len) {
                    return voprf_state_save(state.get(), buf, len);
                });
                voprf_state *loaded = nullptr;
                ASSERT_EQ(voprf_state_load(client.get(), saved.data(), saved.size(), &loaded),
                          static_cast<int>(saved.size()));
                const state_ptr reloaded(loaded);
                EXPECT_EQ(voprf_state_count(reloaded.get()), static_cast<int>(count));
                // Saving the reloaded state must give the same bytes again, which shows that
                // loading dropped or changed nothing that is stored.
                EXPECT_EQ(collect(&rc,
                                  [&](unsigned char **buf, int *len) {
                                      return voprf_state_save(reloaded.get(), buf, len);
                                  }),
                          saved);
                // Finalizing uses the reloaded state and not the original, so the saved bytes must
                // carry everything this step needs.
                const bytes outputs = collect(&rc, [&](unsigned char **buf, int *len) {
                    return voprf_finalize(client.get(), reloaded.get(), response.data(),
                                          response.size(), buf, len);
                });
                const std::size_t nh = static_cast<std::size_t>(voprf_output_len(client.get()));
                // Outputs stand back to back in input order, nh bytes each. If nh is 32, input 3
                // owns bytes 96 to 127.
                ASSERT_EQ(outputs.size(), count * nh);
                for (std::size_t i = 0; i < count; i++) {
                    const bytes direct = collect(&rc, [&](unsigned char **buf, int *len) {
                        return voprf_evaluate(server.get(), key.get(), inputs[i].data(),
                                              inputs[i].size(), run_info.data(), run_info.size(),
                                              buf, len);
                    });
                    EXPECT_EQ(slice(outputs, i * nh, nh), direct) << "input " << i;
                }
            }
        }
    }
}

// A server answers with a key other than the one the client blinded for. The run is otherwise well
// formed, so the mode decides whether the client can notice.
TEST(Protocol, AnotherKeyGivesAnotherOutputOrARefusal) {
    for (int suite : all_suites) {
        for (int mode : all_modes) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + " mode " + std::to_string(mode));
            const run_bytes &r = fixed_run(suite, mode, 1);
            ctx_ptr ctx = make_ctx(suite, mode);
            // A freshly generated key differs from the prepared run's key except with negligible
            // probability.
            voprf_key *other = nullptr;
            ASSERT_EQ(voprf_key_generate(ctx.get(), &other), 1);
            const key_ptr other_key(other);
            int rc = 0;
            const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_blind_evaluate(ctx.get(), other_key.get(), r.request.data(),
                                            r.request.size(), r.info.data(), r.info.size(), buf,
                                            len);
            });
            ASSERT_GT(rc, 0);
            voprf_state *loaded = nullptr;
            ASSERT_GT(voprf_state_load(ctx.get(), r.saved.data(), r.saved.size(), &loaded), 0);
            const state_ptr state(loaded);
            const bytes outputs = collect(&rc, [&](unsigned char **buf, int *len) {
                return voprf_finalize(ctx.get(), state.get(), response.data(), response.size(), buf,
                                      len);
            });
            // OPRF responses carry no proof, so finalizing succeeds and merely yields other
            // outputs. In the other two modes the proof is checked against the public key in the
            // saved state, and the mismatch is a refusal.
            if (mode == VOPRF_MODE_OPRF) {
                EXPECT_GT(rc, 0);
                EXPECT_NE(outputs, r.outputs);
            } else {
                EXPECT_EQ(rc, VOPRF_ERR_VERIFY);
            }
        }
    }
}

// One key, only read, serves contexts on several threads at once.
TEST(Threads, OneOprfKeyServesContextsOnEveryThread) {
    constexpr int threads = 4;
    for (int suite : all_suites) {
        SCOPED_TRACE(voprf_suite_name(suite));
        const run_bytes &r = fixed_run(suite, VOPRF_MODE_VOPRF, 2);
        // This context serves to read the key. Each thread makes a context of its own, so the key
        // and the prepared run are what the threads share.
        ctx_ptr owner = make_ctx(suite, VOPRF_MODE_VOPRF);
        const key_ptr key = read_private(owner.get(), r.sk);
        // The vector is sized before any thread starts. Each thread then writes its own element,
        // so there is no reallocation and no two threads touch the same slot.
        std::vector<bytes> outputs(threads);
        std::vector<std::thread> running;
        for (int t = 0; t < threads; t++) {
            // The index is captured by value because the loop goes on changing t while the threads
            // run. The rest is captured by reference and outlives them, since they are joined
            // below.
            running.emplace_back([&, t] {
                ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_VOPRF);
                int rc = 0;
                const bytes response = collect(&rc, [&](unsigned char **buf, int *len) {
                    return voprf_blind_evaluate(ctx.get(), key.get(), r.request.data(),
                                                r.request.size(), nullptr, 0, buf, len);
                });
                voprf_state *state = nullptr;
                // A thread that fails returns early and leaves its slot empty, which then shows as
                // a mismatch in the comparison after the join.
                if (rc <= 0 ||
                    voprf_state_load(ctx.get(), r.saved.data(), r.saved.size(), &state) <= 0)
                    return;
                const state_ptr owned(state);
                outputs[static_cast<std::size_t>(t)] =
                    collect(&rc, [&](unsigned char **buf, int *len) {
                        return voprf_finalize(ctx.get(), state, response.data(), response.size(),
                                              buf, len);
                    });
            });
        }
        // All threads are joined before any slot is read, which orders their writes before the
        // comparison.
        for (std::thread &t : running)
            t.join();
        // The key and the saved blinding fix the outputs, so each thread must arrive at the
        // prepared run's bytes whatever its proof looked like.
        for (const bytes &out : outputs)
            EXPECT_EQ(out, r.outputs);
    }
}

// One altered saved state, with the exact code that loading it must return.
struct saved_case {
    std::string name;
    bytes in;
    int code;
};

// Each case starts from a state that loads and spoils one part of it. The offsets follow the saved
// layout: a five-byte header with the format in byte 0 and the count in bytes 3 and 4, then the
// first inverse of ns bytes, then a blinded element. The proof key is the last element-sized
// piece.
TEST(SavedState, Refusals) {
    for (int suite : all_suites) {
        const run_bytes &r = fixed_run(suite, VOPRF_MODE_VOPRF, 2);
        ctx_ptr ctx = make_ctx(suite, VOPRF_MODE_VOPRF);
        const std::size_t ns = static_cast<std::size_t>(voprf_scalar_len(ctx.get()));
        bytes format = r.saved, count_zero = r.saved, blinded = r.saved, proof_key = r.saved,
              info = r.saved;
        format[0] = 2;
        // Both count bytes are cleared, so the state claims zero inputs while its body is still
        // there.
        count_zero[3] = count_zero[4] = 0;
        // Inverting the first byte spoils the element in every suite. A curve prefix 0x02 becomes
        // 0xfd, which is no prefix, and a ristretto255 encoding, whose first byte is even, becomes
        // odd and so negative.
        blinded[5 + ns] ^= 0xff;
        // 0x05 is no compressed-point prefix on the curves, and being odd it makes a ristretto255
        // encoding negative, so one value serves all suites.
        proof_key[proof_key.size() - static_cast<std::size_t>(voprf_element_len(ctx.get()))] = 0x05;
        // The byte just before the proof key is set to 1, so the state claims to hold info
        // although its mode takes none.
        info[info.size() - static_cast<std::size_t>(voprf_element_len(ctx.get())) - 1] = 1;
        // Lengths that do not fit have codes of their own, too small or too large, while a state
        // of the right length with bad contents is reported as corrupt.
        const saved_case cases[] = {
            {"cut in the header", slice(r.saved, 0, 4), TESSERA_ERR_TOO_SMALL},
            {"cut before the key", slice(r.saved, 0, r.saved.size() - 1), TESSERA_ERR_TOO_SMALL},
            {"a byte beyond", test_support::cat({r.saved, bytes{0}}), TESSERA_ERR_TOO_LARGE},
            {"an unknown format", format, TESSERA_ERR_CORRUPT},
            {"no inputs", count_zero, TESSERA_ERR_CORRUPT},
            {"a blinded element refused", blinded, TESSERA_ERR_CORRUPT},
            {"a proof key refused", proof_key, TESSERA_ERR_CORRUPT},
            {"info outside POPRF", info, TESSERA_ERR_CORRUPT},
        };
        for (const saved_case &c : cases) {
            SCOPED_TRACE(std::string(voprf_suite_name(suite)) + ": " + c.name);
            voprf_state *state = nullptr;
            EXPECT_EQ(voprf_state_load(ctx.get(), c.in.data(), c.in.size(), &state), c.code);
            // A refused load must leave the caller's pointer null, so there is nothing to free.
            EXPECT_EQ(state, nullptr);
        }
        // The same bytes are well formed but belong to VOPRF mode. A context of another mode
        // reports VOPRF_ERR_STATE, which tells a misplaced state from a damaged one.
        for (int mode : {VOPRF_MODE_OPRF, VOPRF_MODE_POPRF}) {
            ctx_ptr other = make_ctx(suite, mode);
            voprf_state *state = nullptr;
            EXPECT_EQ(voprf_state_load(other.get(), r.saved.data(), r.saved.size(), &state),
                      VOPRF_ERR_STATE);
        }
        // Picks a suite that differs from the current one: P-384 when the loop is at P-256, and
        // P-256 for the others.
        const int other_suite =
            suite == VOPRF_SUITE_P256_SHA256 ? VOPRF_SUITE_P384_SHA384 : VOPRF_SUITE_P256_SHA256;
        ctx_ptr other = make_ctx(other_suite, VOPRF_MODE_VOPRF);
        voprf_state *state = nullptr;
        EXPECT_EQ(voprf_state_load(other.get(), r.saved.data(), r.saved.size(), &state),
                  VOPRF_ERR_STATE);
    }
}

// Each call here has one thing wrong and is otherwise usable, so the code returned can be put down
// to that one argument.
TEST(Arguments, Refusals) {
    ctx_ptr ctx = make_ctx(VOPRF_SUITE_P256_SHA256, VOPRF_MODE_VOPRF);
    const run_bytes &r = fixed_run(VOPRF_SUITE_P256_SHA256, VOPRF_MODE_VOPRF, 1);
    const key_ptr key = read_private(ctx.get(), r.sk);
    const key_ptr public_key = read_public(ctx.get(), r.pk);
    voprf_ctx *made = nullptr;
    EXPECT_EQ(voprf_new(&made, 2, VOPRF_MODE_OPRF), VOPRF_ERR_SUITE) << "decaf448";
    EXPECT_EQ(voprf_new(&made, VOPRF_SUITE_P256_SHA256, 3), VOPRF_ERR_SUITE);
    EXPECT_EQ(voprf_suite_name(2), nullptr);
    state_ptr state;
    bytes request;
    // An empty batch is refused, as there would be nothing to blind.
    EXPECT_EQ(blind(ctx.get(), public_key.get(), {}, {}, &state, &request), VOPRF_ERR_BATCH);
    EXPECT_EQ(blind(ctx.get(), nullptr, {bytes{1}}, {}, &state, &request), VOPRF_ERR_KEY);
    EXPECT_EQ(blind(ctx.get(), public_key.get(), {bytes{1}}, bytes{1}, &state, &request),
              VOPRF_ERR_INFO);
    // One byte over the limit, the smallest input that is too long.
    EXPECT_EQ(blind(ctx.get(), public_key.get(), {bytes(VOPRF_MAX_INPUT_LEN + 1, 0)}, {}, &state,
                    &request),
              TESSERA_ERR_TOO_LARGE);
    unsigned char *out = nullptr;
    EXPECT_EQ(voprf_blind_evaluate(ctx.get(), public_key.get(), r.request.data(), r.request.size(),
                                   nullptr, 0, &out, nullptr),
              VOPRF_ERR_KEY)
        << "a public key cannot answer";
    // A request must be a whole number of elements. One P-256 element less a byte is 32 bytes,
    // which is not a multiple of 33.
    EXPECT_EQ(voprf_blind_evaluate(ctx.get(), key.get(), r.request.data(), r.request.size() - 1,
                                   nullptr, 0, &out, nullptr),
              VOPRF_ERR_SIZE);
    // Zero length is a multiple of any element size, so it passes as a size and is refused as an
    // empty batch instead.
    EXPECT_EQ(
        voprf_blind_evaluate(ctx.get(), key.get(), r.request.data(), 0, nullptr, 0, &out, nullptr),
        VOPRF_ERR_BATCH);
    ctx_ptr other = make_ctx(VOPRF_SUITE_P384_SHA384, VOPRF_MODE_VOPRF);
    // The request's first byte merely stands in as a one-byte input. The P-256 key under a P-384
    // context is what gets refused.
    EXPECT_EQ(
        voprf_evaluate(other.get(), key.get(), r.request.data(), 1, nullptr, 0, &out, nullptr),
        VOPRF_ERR_KEY)
        << "a key of another suite";
    // The private key's bytes serve as a seed of the right length. What is refused is the missing
    // place for the new key.
    EXPECT_EQ(voprf_key_derive(ctx.get(), r.sk.data(), 32, nullptr, 0, nullptr), TESSERA_ERR_NULL);
    voprf_key *derived = nullptr;
    // The seed must be exactly 32 bytes, so 31 is refused even though the buffer holds more.
    EXPECT_EQ(voprf_key_derive(ctx.get(), r.sk.data(), 31, nullptr, 0, &derived), VOPRF_ERR_SIZE);
    EXPECT_EQ(voprf_key_write_private(public_key.get(), &out, nullptr), VOPRF_ERR_KEY);
    // No refused call above resets this pointer, so one check covers them all: none of them left a
    // buffer behind.
    EXPECT_EQ(out, nullptr);
    // Error codes are negative, so the last one is the lowest number and the loop counts up to the
    // first. Each code in the range must have a message of its own, so a code added without one
    // fails here.
    for (int code = VOPRF_ERR_LAST; code <= VOPRF_ERR_FIRST; code++)
        EXPECT_STRNE(voprf_error_message(code), voprf_error_message(TESSERA_ERR_UNKNOWN)) << code;
}

} // namespace
