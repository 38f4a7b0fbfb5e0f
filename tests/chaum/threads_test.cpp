// SPDX-License-Identifier: Apache-2.0
// Distinct protocol objects on distinct threads, all sharing one key: signing,
// verifying and failing calls at once give the results they give alone, the
// key's last reference may go on any thread, and the first-error record ends
// up holding one whole location.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "chaum.h"
#include "rsa_private.hpp"
#include "support/keys.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"

namespace {

using namespace test_support;

constexpr int key_bits = 1024;
constexpr int thread_count = 8;
constexpr int rounds_per_thread = 20;

// A request and its signature, made once before the threads start.
struct fixed_request {
    bytes request;
    bytes signature;
};

fixed_request make_fixed_request(RSA *key) {
    party user(key), issuer(key);
    unsigned char *out = nullptr;
    int len = 0;
    fixed_request fixed;
    EXPECT_GT(chaum_request(user.get(), nullptr, 0, &out, &len), 0);
    fixed.request = take(out, len);
    EXPECT_GT(chaum_sign(issuer.get(), fixed.request.data(), size32(fixed.request), &out, &len), 0);
    fixed.signature = take(out, len);
    return fixed;
}

const unsigned char zero_credential[] = {0x00, 0x00};
const unsigned char one_byte[] = {0x00};

// The calls that fail, each at a site of its own.
int sign_out_of_sequence(RSA *key) {
    party user(key);
    EXPECT_GT(chaum_request(user.get(), nullptr, 0, nullptr, nullptr), 0);
    return chaum_sign(user.get(), nullptr, 0, nullptr, nullptr);
}

int verify_too_short(RSA *key) {
    party verifier(key);
    return chaum_verify(verifier.get(), one_byte, sizeof one_byte);
}

int verify_bad_padding(RSA *key) {
    party verifier(key);
    return chaum_verify(verifier.get(), zero_credential, sizeof zero_credential);
}

struct failing_call {
    const char *name;
    int (*call)(RSA *);
    int expected;
};

constexpr failing_call failing_calls[] = {
    {"chaum_sign on a requested object", sign_out_of_sequence, TESSERA_ERR_SEQUENCE},
    {"chaum_verify of one byte", verify_too_short, TESSERA_ERR_TOO_SMALL},
    {"chaum_verify of a zero credential", verify_bad_padding, TESSERA_ERR_BAD_PADDING},
};

using location = std::pair<std::string, int>;

// Where each failing call records itself when it runs alone.
std::vector<location> failure_sites(RSA *key) {
    std::vector<location> sites;
    for (const failing_call &f : failing_calls) {
        clear_location();
        EXPECT_EQ(f.call(key), f.expected) << f.name;
        EXPECT_NE(tessera_err_file, nullptr) << f.name;
        sites.emplace_back(tessera_err_file != nullptr ? tessera_err_file : "", tessera_err_line);
    }
    clear_location();
    return sites;
}

// One whole withdrawal and showing on objects of this thread's own.
int whole_protocol(RSA *key) {
    party user(key), issuer(key), verifier(key);
    unsigned char *out = nullptr;
    int len = 0;
    if (chaum_request(user.get(), nullptr, 0, &out, &len) <= 0)
        return 0;
    const bytes request = take(out, len);
    if (chaum_sign(issuer.get(), request.data(), size32(request), &out, &len) <= 0)
        return 0;
    const bytes signature = take(out, len);
    if (chaum_unblind(user.get(), signature.data(), size32(signature)) <= 0 ||
        chaum_verify(user.get(), nullptr, 0) != 1 || chaum_show(user.get(), &out, &len) <= 0)
        return 0;
    const bytes shown = take(out, len);
    return chaum_verify(verifier.get(), shown.data(), size32(shown)) ==
           static_cast<int>(shown.size());
}

// What one thread saw that it should not have.
struct thread_report {
    int bad_protocols = 0;
    int bad_signatures = 0;
    int wrong_failure_codes = 0;
};

void run_thread(RSA *key, const fixed_request &fixed, thread_report *report) {
    party issuer(key);
    for (int round = 0; round < rounds_per_thread; round++) {
        if (!whole_protocol(key))
            report->bad_protocols++;
        unsigned char *out = nullptr;
        int len = 0;
        const int rc =
            chaum_sign(issuer.get(), fixed.request.data(), size32(fixed.request), &out, &len);
        if (rc <= 0 || take(out, len) != fixed.signature)
            report->bad_signatures++;
        const failing_call &f = failing_calls[round % std::size(failing_calls)];
        if (f.call(key) != f.expected)
            report->wrong_failure_codes++;
    }
}

TEST(Threads, DistinctObjectsOnOneKeySignVerifyAndFailTogether) {
    RSA *key = test_key(key_bits);
    const fixed_request fixed = make_fixed_request(key);
    const std::vector<location> sites = failure_sites(key);
    ASSERT_EQ(std::size(failing_calls), sites.size());

    std::vector<thread_report> reports(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; i++)
        threads.emplace_back(run_thread, key, std::cref(fixed), &reports[static_cast<size_t>(i)]);
    for (std::thread &t : threads)
        t.join();

    for (int i = 0; i < thread_count; i++) {
        SCOPED_TRACE("thread " + std::to_string(i));
        const thread_report &r = reports[static_cast<size_t>(i)];
        EXPECT_EQ(r.bad_protocols, 0);
        EXPECT_EQ(r.bad_signatures, 0);
        EXPECT_EQ(r.wrong_failure_codes, 0);
    }
    // Many failures raced to be first; one of them won, file and line together.
    ASSERT_NE(tessera_err_file, nullptr);
    const location recorded(tessera_err_file, tessera_err_line);
    EXPECT_NE(std::find(sites.begin(), sites.end(), recorded), sites.end())
        << recorded.first << ":" << recorded.second << " is no failing call's site";
    EXPECT_EQ(verify_too_short(key), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(location(tessera_err_file, tessera_err_line), recorded) << "the record moved";
}

// A copy of the fixed key, made by this test, so that the test owns its
// references.
RSA *own_copy_of(const RSA *fixed) {
    const BIGNUM *p = nullptr, *q = nullptr;
    RSA_get0_factors(fixed, &p, &q);
    return rsa_from(n_of(fixed), e_of(fixed), d_of(fixed), p, q).release();
}

// The dependency's reference counts are invisible to ThreadSanitizer, which
// would take the final release for a race with the other threads' last reads
// of the key; dropping references under this lock shows it their order.
std::mutex release_lock;

void release(RSA *key) {
    std::lock_guard<std::mutex> hold(release_lock);
    RSA_free(key);
}

// Signs the fixed request on |key|, then drops this thread's reference to it.
void sign_and_release(RSA *key, const fixed_request &fixed, int *bad_signatures) {
    {
        party issuer(key);
        for (int round = 0; round < rounds_per_thread; round++) {
            unsigned char *out = nullptr;
            int len = 0;
            const int rc =
                chaum_sign(issuer.get(), fixed.request.data(), size32(fixed.request), &out, &len);
            if (rc <= 0 || take(out, len) != fixed.signature)
                (*bad_signatures)++;
        }
    }
    release(key);
}

// Each thread holds a reference of its own to one key, signs on it and drops
// the reference; whichever thread drops the last one frees the key. Nothing of
// the library's hangs on a key to be freed with it or used after it (the asan
// preset checks the latter).
TEST(Threads, TheLastReferenceToASharedKeyGoesOnAnyThread) {
    RSA *key = own_copy_of(test_key(key_bits));
    const fixed_request fixed = make_fixed_request(key);
    std::vector<int> bad_signatures(thread_count, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; i++) {
        ASSERT_EQ(RSA_up_ref(key), 1);
        threads.emplace_back(sign_and_release, key, std::cref(fixed),
                             &bad_signatures[static_cast<size_t>(i)]);
    }
    release(key);
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < thread_count; i++)
        EXPECT_EQ(bad_signatures[static_cast<size_t>(i)], 0) << "thread " << i;
}

// Issuers of their own on one shared key, at 2048 bits as well, where both
// CRT halves run at once on AVX-512 IFMA, each signing past a renewal of its
// blinding factors: every signature is the one a lone issuer makes, and no
// signer waits on or writes to anything of another's (ThreadSanitizer).
TEST(Threads, IssuersOnOneKeySignPastARenewalOfTheirFactors) {
    constexpr int signatures = tessera::blinding_renewal + 2;
    for (int bits : {key_bits, 2048}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        RSA *key = test_key(bits);
        const fixed_request fixed = make_fixed_request(key);
        std::vector<int> bad(thread_count, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < thread_count; i++)
            threads.emplace_back([&, i] {
                party issuer(key);
                for (int round = 0; round < signatures; round++) {
                    unsigned char *out = nullptr;
                    int len = 0;
                    const int rc = chaum_sign(issuer.get(), fixed.request.data(),
                                              size32(fixed.request), &out, &len);
                    if (rc <= 0 || take(out, len) != fixed.signature)
                        bad[static_cast<size_t>(i)]++;
                }
            });
        for (std::thread &t : threads)
            t.join();
        for (int i = 0; i < thread_count; i++)
            EXPECT_EQ(bad[static_cast<size_t>(i)], 0) << "thread " << i;
    }
}

constexpr int self_test_bits = 512;
constexpr int self_test_threads = 4;

TEST(Threads, SelfTestsRunAtOnce) {
    clear_location();
    std::vector<int> results(self_test_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < self_test_threads; i++)
        threads.emplace_back(
            [&results, i] { results[static_cast<size_t>(i)] = chaum_test(self_test_bits); });
    for (std::thread &t : threads)
        t.join();
    for (int result : results)
        EXPECT_GT(result, 0);
    EXPECT_EQ(tessera_err_file, nullptr);
}

} // namespace
