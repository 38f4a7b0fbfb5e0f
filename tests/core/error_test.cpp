// SPDX-License-Identifier: Apache-2.0
// Result codes, their messages and the first-error location.
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "support/bytes.hpp"
#include "support/numbers.hpp"
#include "support/record.hpp"
#include "tessera.h"

using test_support::bn_ctx_ptr;
using test_support::bn_ptr;
using test_support::bn_word;
using test_support::clear_location;
using test_support::new_bn;
using test_support::new_bn_ctx;

namespace {

// A row pins one result code twice, as the header's constant and as a literal, so renumbering a
// constant fails the test even if its message moves along with it.
struct code_case {
    int code;
    int value;
    const char *message;
};

// Rows run from -1 to -20 without a gap, and success has no row. A new code needs a row here as
// well as a message in the library's table.
const code_case code_cases[] = {
    {TESSERA_ERR_UNKNOWN, -1, "unknown_error"},
    {TESSERA_ERR_NOMEM, -2, "out of memory"},
    {TESSERA_ERR_UNIMPLEMENTED, -3, "unimplemented"},
    {TESSERA_ERR_RNG, -4, "RNG not seeded"},
    {TESSERA_ERR_MATH, -5, "math lib error"},
    {TESSERA_ERR_NULL, -6, "null pointer"},
    {TESSERA_ERR_TOO_SMALL, -7, "argument too small"},
    {TESSERA_ERR_TOO_LARGE, -8, "argument too large"},
    {TESSERA_ERR_KEY_TOO_SMALL, -9, "key too small"},
    {TESSERA_ERR_INCONSISTENT, -10, "message inconsistent"},
    {TESSERA_ERR_BAD_PADDING, -11, "bad padding"},
    {TESSERA_ERR_SEQUENCE, -12, "illegal call sequence"},
    {TESSERA_ERR_NOTHING_TO_SAVE, -13, "nothing to save"},
    {TESSERA_ERR_CORRUPT, -14, "loaded data corrupt"},
    {TESSERA_ERR_IO, -15, "IO inconsistency"},
    {TESSERA_ERR_SERIAL_TOO_SMALL, -16, "chaum credential serial number too small"},
    {TESSERA_ERR_SERIAL_MISMATCH, -17, "chaum credential serial number mismatch"},
    {TESSERA_ERR_ATTR_INDEX, -18, "brands attribute index out of range"},
    {TESSERA_ERR_ATTR_TOO_LARGE, -19, "brands attribute too large"},
    {TESSERA_ERR_TOO_MANY_ATTRS, -20, "brands too many attributes"},
};

// Messages are found by the negated code: TESSERA_ERR_TOO_SMALL is -7, so its text must stand in
// slot 7 of tessera_error_strings.
TEST(ErrorCodes, EachCodeHasItsValueAndMessage) {
    // Checked at compile time, so a code added to the count without a row here stops the build
    // instead of going untested.
    static_assert(sizeof(code_cases) / sizeof(code_cases[0]) == TESSERA_ERROR_COUNT);
    // The string table is one longer than the number of errors because slot 0 belongs to no error
    // and holds null.
    static_assert(sizeof(tessera_error_strings) / sizeof(tessera_error_strings[0]) ==
                  TESSERA_ERROR_COUNT + 1);
    EXPECT_EQ(TESSERA_OK, 1);
    EXPECT_EQ(tessera_error_strings[0], nullptr);
    for (const code_case &c : code_cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.code, c.value);
        ASSERT_NE(tessera_error_strings[-c.code], nullptr);
        EXPECT_STREQ(tessera_error_strings[-c.code], c.message);
    }
}

// One failing call per core source file, each with the file it must record.
struct site_case {
    const char *name;
    // Run right after the location is cleared. The call has to fail by itself, since setup that
    // failed earlier would take the record instead.
    std::function<int()> fail;
    int code;
    const char *file;
};

// Rows whose failure is detected in the called function's own source file. tessera_bn_vector_new
// returns a pointer and not a code, so its row turns null into TESSERA_ERR_NULL; a non-null result
// becomes TESSERA_OK and fails the comparison.
std::vector<site_case> own_site_cases() {
    return {
        {"write_bn without output", [] { return tessera_write_bn(nullptr, nullptr); },
         TESSERA_ERR_NULL, "core/encode.cpp"},
        {"buffer_prepare without slot",
         [] {
             // Both other addresses are supplied, which leaves the slot as the one null argument.
             int *len = nullptr;
             int spare = 0;
             return tessera_buffer_prepare(nullptr, &len, &spare, 1);
         },
         TESSERA_ERR_NULL, "core/buffer.cpp"},
        {"write_bn_vector without output",
         [] { return tessera_write_bn_vector(nullptr, nullptr, 0, 0); }, TESSERA_ERR_NULL,
         "core/vector.cpp"},
        {"bn_vector_new of negative count",
         [] { return tessera_bn_vector_new(-1) == nullptr ? TESSERA_ERR_NULL : TESSERA_OK; },
         TESSERA_ERR_NULL, "core/vector.cpp"},
        {"write_bits without output",
         [] {
             // A real input bit leaves the output as the one null pointer in this call.
             const unsigned char bit = 1;
             return tessera_write_bits(nullptr, &bit, 1, 0);
         },
         TESSERA_ERR_NULL, "core/bits.cpp"},
        {"random_below without bound",
         [] { return tessera_random_below(new_bn().get(), 0, nullptr); }, TESSERA_ERR_NULL,
         "core/random.cpp"},
        {"hash_to_zn without modulus",
         [] {
             // Several pointers are null in this call, so the row fixes the code and the file but
             // not which check answered. SitesOfOneOperationRecordDifferentLines passes a real
             // result and context to single out the modulus.
             const unsigned char d = 0;
             return tessera_hash_to_zn(nullptr, nullptr, nullptr, &d, 1, nullptr, nullptr);
         },
         TESSERA_ERR_NULL, "core/hash.cpp"},
    };
}

TEST(ErrorLocation, FailingSiteRecordsItsRelativeFileName) {
    for (const site_case &c : own_site_cases()) {
        SCOPED_TRACE(c.name);
        // The process-wide record keeps its first failure, so without this clear every row after
        // the first would see the first row's file.
        clear_location();
        EXPECT_EQ(c.fail(), c.code);
        ASSERT_NE(tessera_err_file, nullptr);
        EXPECT_STREQ(tessera_err_file, c.file);
        // Only a positive line is asked for, 0 being the unset value. An exact number would break
        // with each edit to the core sources.
        EXPECT_GT(tessera_err_line, 0);
    }
}

// A caller that passes an inner failure on records too, but the inner site,
// recorded first, must be what stays.
std::vector<site_case> inner_site_cases() {
    // The file in a row is where the failure is detected, which need not be the file of the
    // function called: tessera_write_bn_vector reports core/vector.cpp for its own checks but
    // core/encode.cpp here.
    return {
        {"read_blob into a short caller buffer",
         [] {
             // The four-byte length says 3 and the three bytes are all present, so the input is
             // complete. The refusal comes from the caller's buffer, which holds 2.
             const auto in = test_support::hex("00 00 00 03 61 62 63");
             unsigned char small[2] = {0, 0};
             unsigned char *buf = small;
             int len = 2;
             return tessera_read_blob(in.data(), &buf, &len);
         },
         TESSERA_ERR_TOO_SMALL, "core/buffer.cpp"},
        {"read_bits into a short caller buffer",
         [] {
             // The two-byte count says 9 bits. The unpacked form takes one byte per bit, so a
             // buffer of 8 is one short.
             const auto in = test_support::hex("00 09 B1 80");
             unsigned char small[8] = {};
             unsigned char *buf = small;
             int len = 8;
             return tessera_read_bits(in.data(), &buf, &len, 0);
         },
         TESSERA_ERR_TOO_SMALL, "core/buffer.cpp"},
        {"write_bn_vector holding a number too wide to encode",
         [] {
             // The vector comes with its numbers already allocated, so v[1] can be changed in
             // place.
             BIGNUM **v = tessera_bn_vector_new(2);
             // Bit numbers start at 0, so setting bit 65535 * 8 gives a number that needs one byte
             // more than the largest encodable magnitude.
             BN_set_bit(v[1], TESSERA_BN_MAX_BYTES * 8); // 65536 magnitude bytes
             // The writer is not told the output size, so the buffer has room for the count, both
             // length prefixes and even the full 65536 bytes.
             std::vector<unsigned char> out(8 + TESSERA_BN_MAX_BYTES + 1);
             const int rc = tessera_write_bn_vector(out.data(), v, 2, 0);
             tessera_bn_vector_free(v, 2);
             return rc;
         },
         TESSERA_ERR_TOO_LARGE, "core/encode.cpp"},
    };
}

TEST(ErrorLocation, InnerSiteWinsOverTheCallerPassingItOn) {
    for (const site_case &c : inner_site_cases()) {
        SCOPED_TRACE(c.name);
        clear_location();
        EXPECT_EQ(c.fail(), c.code);
        ASSERT_NE(tessera_err_file, nullptr);
        EXPECT_STREQ(tessera_err_file, c.file);
    }
}

TEST(ErrorLocation, FirstFailureStaysThroughLaterFailuresAndSuccesses) {
    clear_location();
    ASSERT_EQ(tessera_write_bn(nullptr, nullptr), TESSERA_ERR_NULL);
    // The pointer itself is kept, so the comparison at the end also notices a record rewritten
    // with equal text.
    const char *first_file = tessera_err_file;
    const int first_line = tessera_err_line;
    ASSERT_STREQ(first_file, "core/encode.cpp");

    // A different code from a different file.
    const unsigned char bit = 1;
    EXPECT_EQ(tessera_write_bits(nullptr, &bit, 1, 0), TESSERA_ERR_NULL);
    // The same file, a different site.
    const auto short_input = test_support::hex("00 05 01");
    // The prefix announces 5 bytes and one follows. The refused read leaves x null, and the
    // successful read further down then allocates the number that is freed at the end.
    BIGNUM *x = nullptr;
    EXPECT_EQ(tessera_read_bn_bounded(short_input.data(), short_input.size(), &x),
              TESSERA_ERR_TOO_SMALL);
    // Successes afterwards.
    unsigned char out[8];
    // A null number is written as a bare two-byte length of zero, which the next line reads back
    // as 2 bytes.
    EXPECT_EQ(tessera_write_bn(out, nullptr), 2);
    EXPECT_EQ(tessera_read_bn(out, &x), 2);
    BN_free(x);

    EXPECT_EQ(tessera_err_file, first_file);
    EXPECT_EQ(tessera_err_line, first_line);
}

TEST(ErrorLocation, SitesOfOneOperationRecordDifferentLines) {
    // Nothing to hash is a site of its own, apart from the missing modulus.
    const bn_ptr r = new_bn(), n = bn_word(97);
    // With a real result and context in both calls, the first lacks just the modulus and the
    // second just something to hash.
    const bn_ctx_ptr ctx = new_bn_ctx();

    clear_location();
    const unsigned char d = 0;
    ASSERT_EQ(tessera_hash_to_zn(r.get(), nullptr, nullptr, &d, 1, nullptr, ctx.get()),
              TESSERA_ERR_NULL);
    // Saved before the next clear wipes it. Both failures return the same code from the same file,
    // so the line is the one thing that tells them apart.
    const int missing_modulus_line = tessera_err_line;

    clear_location();
    ASSERT_EQ(tessera_hash_to_zn(r.get(), nullptr, nullptr, nullptr, 0, n.get(), ctx.get()),
              TESSERA_ERR_NULL);
    EXPECT_STREQ(tessera_err_file, "core/hash.cpp");
    EXPECT_NE(tessera_err_line, missing_modulus_line);
}

TEST(ErrorLocation, RunWithoutFailureLeavesLocationUnset) {
    clear_location();
    // 256 is the smallest number with a two-byte magnitude, so its encoding takes 2 + 2 = 4 bytes,
    // the offset at which the byte string is read below.
    const bn_ptr x = bn_word(256), n = bn_word(1000003);
    const bn_ctx_ptr ctx = new_bn_ctx();

    unsigned char out[64];
    int at = tessera_write_bn(out, x.get());
    const unsigned char abc[] = {'a', 'b', 'c'};
    // Four length bytes and three data bytes make the 7 that the read has to return.
    at += tessera_write_blob(out + at, abc, 3);
    BIGNUM *back = nullptr;
    EXPECT_EQ(tessera_read_bn(out, &back), 4);
    // A null buffer pointer makes the reader allocate one, which the caller releases with
    // OPENSSL_free.
    unsigned char *blob = nullptr;
    int blob_len = 0;
    EXPECT_EQ(tessera_read_blob(out + 4, &blob, &blob_len), 7);
    OPENSSL_free(blob);

    // The null entry is written as an empty number, so the vector takes 2 for the count, 4 for 256
    // and 2 for the null: 8 bytes.
    BIGNUM *slots[2] = {x.get(), nullptr};
    EXPECT_EQ(tessera_write_bn_vector(out, slots, 2, 0), 8);
    BIGNUM **v = nullptr;
    int count = 0;
    EXPECT_EQ(tessera_read_bn_vector(out, &v, &count, 0), 8);
    tessera_bn_vector_free(v, count);

    const unsigned char bits[3] = {1, 0, 1};
    // Three bits pack into one byte after the two-byte count, hence 3.
    EXPECT_EQ(tessera_write_bits(out, bits, 3, 0), 3);
    unsigned char *bit_buf = nullptr;
    // The length address may be null when the caller does not need the number of bits.
    EXPECT_EQ(tessera_read_bits(out, &bit_buf, nullptr, 0), 3);
    OPENSSL_free(bit_buf);

    EXPECT_EQ(tessera_random_below(back, 1, n.get()), TESSERA_OK);
    // Success is a positive value here, not necessarily TESSERA_OK, so the check is only for being
    // above 0.
    EXPECT_GT(tessera_hash_to_zn(back, x.get(), nullptr, abc, 3, n.get(), ctx.get()), 0);

    EXPECT_EQ(tessera_err_file, nullptr);
    EXPECT_EQ(tessera_err_line, 0);
    BN_free(back);
}

// A location counts as recorded when either global is set.
struct preset_case {
    const char *name;
    const char *file;
    int line;
};

// Each row sets exactly one half of the location, so an implementation that tests only the file or
// only the line fails one of them.
const preset_case preset_cases[] = {
    {"file set, line 0", "earlier.cpp", 0},
    {"file unset, line set", nullptr, 42},
};

TEST(SetError, RecordsNothingWhenEitherGlobalIsSet) {
    for (const preset_case &c : preset_cases) {
        SCOPED_TRACE(c.name);
        // Assigning both globals replaces whatever an earlier test or row left, so no clear is
        // needed. They stay set afterwards, and tests that read them clear first.
        tessera_err_file = c.file;
        tessera_err_line = c.line;
        tessera_set_error("later.cpp", 7);
        EXPECT_EQ(tessera_err_file, c.file);
        EXPECT_EQ(tessera_err_line, c.line);
    }
}

TEST(SetError, MacroRecordsTheCallingSite) {
    clear_location();
    // The macro call has to stay on the very next line; anything put between them makes the
    // expected number wrong.
    const int expected_line = __LINE__ + 1;
    TESSERA_SET_ERROR();
    EXPECT_STREQ(tessera_err_file, __FILE__);
    EXPECT_EQ(tessera_err_line, expected_line);
}

TEST(SetError, ConcurrentCallsRecordExactlyOneWholeLocation) {
    constexpr int threads = 8;
    constexpr int rounds = 100;
    // The recorded file is compared by address below, so every thread needs its own string, and
    // the strings have to outlive the threads.
    static const char *const names[threads] = {"t0.cpp", "t1.cpp", "t2.cpp", "t3.cpp",
                                               "t4.cpp", "t5.cpp", "t6.cpp", "t7.cpp"};
    for (int round = 0; round < rounds; round++) {
        clear_location();
        // A starting gate for one round: each thread counts itself in and spins until the count is
        // 0, so all eight call tessera_set_error close together. It cannot be reused, so every
        // round makes a new one.
        std::atomic<int> waiting{threads};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) {
            // The index is copied because the loop goes on changing it. The gate can be taken by
            // reference because the threads are joined before it goes out of scope.
            pool.emplace_back([t, &waiting] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                tessera_set_error(names[t], 1000 + t);
            });
        }
        // The globals are read only after every thread has ended, so the checks below cannot race
        // with a writer.
        for (std::thread &th : pool)
            th.join();

        // Stays -1 if the recorded file is none of the eight names, which means nothing was
        // recorded.
        int winner = -1;
        for (int t = 0; t < threads; t++) {
            if (tessera_err_file == names[t])
                winner = t;
        }
        ASSERT_NE(winner, -1) << "round " << round;
        // The line belongs to the same thread as the file.
        ASSERT_EQ(tessera_err_line, 1000 + winner) << "round " << round;
    }
}

// The thread's record: the first site since its last clear, whatever the
// process-wide record says.
TEST(ThreadError, EachClearedCallReportsItsOwnSite) {
    clear_location();
    tessera_clear_thread_error();
    // Non-empty starting values show that the query overwrites both outputs even when it returns 0
    // for no error.
    const char *file = "stale";
    int line = -1;
    EXPECT_EQ(tessera_thread_error(&file, &line), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);

    ASSERT_EQ(tessera_write_bn(nullptr, nullptr), TESSERA_ERR_NULL);
    ASSERT_EQ(tessera_thread_error(&file, &line), 1);
    EXPECT_STREQ(file, "core/encode.cpp");
    const int first_line = line;
    // A later failure without a clear leaves the thread's first site.
    const unsigned char bit = 1;
    ASSERT_EQ(tessera_write_bits(nullptr, &bit, 1, 0), TESSERA_ERR_NULL);
    ASSERT_EQ(tessera_thread_error(&file, &line), 1);
    EXPECT_STREQ(file, "core/encode.cpp");
    EXPECT_EQ(line, first_line);

    // After a clear, the next failure is the one reported, while the
    // process-wide record keeps the first failure of all.
    tessera_clear_thread_error();
    // The same failing call as before the clear: then it was ignored, now it is the thread's
    // first.
    ASSERT_EQ(tessera_write_bits(nullptr, &bit, 1, 0), TESSERA_ERR_NULL);
    ASSERT_EQ(tessera_thread_error(&file, &line), 1);
    EXPECT_STREQ(file, "core/bits.cpp");
    EXPECT_STREQ(tessera_err_file, "core/encode.cpp");
    EXPECT_EQ(tessera_err_line, first_line);
    // Either address may be left out.
    EXPECT_EQ(tessera_thread_error(nullptr, nullptr), 1);
}

TEST(ThreadError, ThreadsFailingAtOnceEachKeepTheirOwnSite) {
    constexpr int threads = 8;
    constexpr int rounds = 50;
    static const char *const names[threads] = {"t0.cpp", "t1.cpp", "t2.cpp", "t3.cpp",
                                               "t4.cpp", "t5.cpp", "t6.cpp", "t7.cpp"};
    // Mismatches are counted atomically in the threads and checked once on the main thread after
    // the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &wrong] {
            for (int round = 0; round < rounds; round++) {
                // Without a clear in each round, the thread would go on reporting the line from
                // round 0.
                tessera_clear_thread_error();
                // Rounds stay below 1000, so every thread and round has its own line: thread 3 in
                // round 7 records 3007.
                tessera_set_error(names[t], 1000 * t + round);
                // A second failure on the same thread, which must not replace the one just
                // recorded.
                tessera_set_error("later.cpp", 1);
                const char *file = nullptr;
                int line = 0;
                if (tessera_thread_error(&file, &line) != 1 || file != names[t] ||
                    line != 1000 * t + round)
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread &th : pool)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
