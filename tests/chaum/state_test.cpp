// SPDX-License-Identifier: Apache-2.0
// Saved states: their layouts byte for byte, round trips, the forms that load
// as canonical, and the refusals of chaum_save and chaum_load.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;

// Checks chaum_save and chaum_load against states assembled by hand from the same small encoders:
// a state byte, counted numbers and a serial with its length. The helpers saved and load wrap the
// two calls, so most tests load bytes into a party, inspect its fields and save it again. A load
// can fail halfway and leave the object partly filled; several tests use that to reach states that
// the protocol steps would not produce. The recorded error location is shared between calls and is
// cleared where an earlier failure could be mistaken for the one under test.
constexpr unsigned char requested = CHAUM_REQUESTED;
constexpr unsigned char holding = CHAUM_HOLDS_CREDENTIAL;
constexpr unsigned char sentinel = 0xA5;

// Different starting values keep the serials of one test distinct: 0x10 gives 0x10 to 0x23 for 20
// bytes, while 0x60 gives 0x60 to 0x73.
bytes counting_serial(std::size_t len, unsigned char first = 0) {
    bytes serial(len);
    for (std::size_t i = 0; i < len; i++)
        serial[i] = static_cast<unsigned char>(first + i);
    return serial;
}

// Also checks that the return value and the reported length agree. A failed save yields empty
// bytes, which match no state a caller expects.
bytes saved(chaum_ctx *ctx) {
    out_buffer out;
    const int rc = chaum_save(ctx, &out.data, &out.len);
    EXPECT_EQ(rc, out.len);
    return rc > 0 ? out.get() : bytes();
}

// Returns what chaum_load returns: the number of bytes used, which may be less than the input's
// size, or an error code.
int load(chaum_ctx *ctx, const bytes &in) {
    return chaum_load(ctx, in.data(), static_cast<int>(in.size()));
}

TEST(ProtocolObject, IsCreatedReadyHoldingNothingAndFreedWithNullAccepted) {
    RSA *key = test_key(768);
    chaum_ctx *ctx = nullptr;
    ASSERT_EQ(chaum_new(&ctx, key), 1);
    EXPECT_EQ(ctx->state, CHAUM_READY);
    EXPECT_EQ(ctx->key, key);
    EXPECT_EQ(ctx->value, nullptr);
    EXPECT_EQ(ctx->unblinder, nullptr);
    EXPECT_EQ(ctx->serial, nullptr);
    EXPECT_NE(ctx->bn_ctx, nullptr);
    EXPECT_EQ(chaum_free(ctx), 1);

    ASSERT_EQ(chaum_new(&ctx, nullptr), 1) << "a null key is accepted";
    EXPECT_EQ(chaum_free(ctx), 1);
    EXPECT_EQ(chaum_free(nullptr), 1);
    // This must come before the last call, whose refusal records a location.
    EXPECT_FALSE(location_recorded());

    EXPECT_EQ(chaum_new(nullptr, key), TESSERA_ERR_NULL);
    EXPECT_EQ(recorded_file(), "chaum/ctx.cpp");
}

TEST(SavedState, RequestedLayoutIsStatePUAndSerial) {
    RSA *key = test_key(768);
    party user(key);
    const bytes serial = counting_serial(CHAUM_SERIAL_LEN);
    ASSERT_EQ(chaum_request(user.get(), serial.data(), CHAUM_SERIAL_LEN, nullptr, nullptr), 1);
    const bytes state = saved(user.get());
    EXPECT_EQ(state,
              cat({{requested}, number(user->value), number(user->unblinder), blob(serial)}));
    // The fixed part is 9 bytes: one for the state, two for each number's count and four for the
    // serial's length.
    EXPECT_EQ(state.size(),
              static_cast<std::size_t>(9 + BN_num_bytes(user->value) +
                                       BN_num_bytes(user->unblinder) + CHAUM_SERIAL_LEN));
}

TEST(SavedState, HoldingLayoutWithAndWithoutSerial) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    party holder(key);
    ASSERT_EQ(load(holder.get(), w.holder_state), static_cast<int>(w.holder_state.size()));
    EXPECT_EQ(w.holder_state, cat({{holding}, number(holder->value), {0x01}, blob(w.serial)}));

    // Without a serial: 03, t, a final 00; 4 + k bytes.
    const bytes bare = cat({{holding}, number(holder->value), {0x00}});
    party loaded(key);
    ASSERT_EQ(load(loaded.get(), bare), static_cast<int>(bare.size()));
    EXPECT_EQ(loaded->serial, nullptr);
    EXPECT_EQ(saved(loaded.get()), bare);
    EXPECT_EQ(bare.size(), static_cast<std::size_t>(4 + BN_num_bytes(holder->value)));
}

// The field used is the count chaum_load must return, and saved_again is what a save must then
// produce; it differs from input where the input is not canonical or has bytes left over.
struct round_trip_case {
    const char *name;
    bytes input;
    std::size_t used;
    bytes saved_again;
};

// These constants must stay above the table that uses them, since objects in one source file are
// initialised in the order they are defined.
const bytes serial20 = counting_serial(CHAUM_SERIAL_LEN, 0x30);
const bytes p96 = repeat(0x11, 96);
const bytes u96 = repeat(0x22, 96);
const bytes t5 = {0x12, 0x34, 0x56, 0x78, 0x9A};

// The sums in the rows follow the fields. Two 96-byte numbers and a 20-byte serial take 1 + 98 +
// 98 + 24 = 221 bytes. The row with leading zeros reads 1 + 5 + 4 + 24 = 34 bytes but saves 31,
// since 00 00 05 shrinks to 05 and 00 07 to 07.
const round_trip_case round_trip_cases[] = {
    {"requested_96_byte_numbers_20_byte_serial_is_221_bytes",
     cat({{requested}, number_of(p96), number_of(u96), blob(serial20)}), 221,
     cat({{requested}, number_of(p96), number_of(u96), blob(serial20)})},
    {"requested_zero_numbers_empty_serial", cat({{requested}, be16(0), be16(0), blob({})}), 9,
     cat({{requested}, be16(0), be16(0), blob({})})},
    {"holding_with_serial", cat({{holding}, number_of(t5), {0x01}, blob(serial20)}),
     8 + 5 + CHAUM_SERIAL_LEN, cat({{holding}, number_of(t5), {0x01}, blob(serial20)})},
    {"holding_without_serial", cat({{holding}, number_of(t5), {0x00}}), 4 + 5,
     cat({{holding}, number_of(t5), {0x00}})},
    {"flag_7f_means_a_serial_follows_and_saves_as_01",
     cat({{holding}, number_of(t5), {0x7F}, blob(serial20)}), 8 + 5 + CHAUM_SERIAL_LEN,
     cat({{holding}, number_of(t5), {0x01}, blob(serial20)})},
    {"leading_zero_bytes_come_back_canonical",
     cat({{requested}, number_of({0x00, 0x00, 0x05}), number_of({0x00, 0x07}), blob(serial20)}),
     1 + 5 + 4 + 4 + CHAUM_SERIAL_LEN,
     cat({{requested}, number_of({0x05}), number_of({0x07}), blob(serial20)})},
    {"zero_written_with_a_count_comes_back_as_00_00", cat({{holding}, number_of({0x00}), {0x00}}),
     5, cat({{holding}, be16(0), {0x00}})},
    {"bytes_after_a_requested_state_are_not_read",
     cat({{requested}, number_of({0x05}), number_of({0x07}), blob(serial20), {0xEE, 0xFF}}),
     1 + 3 + 3 + 4 + CHAUM_SERIAL_LEN,
     cat({{requested}, number_of({0x05}), number_of({0x07}), blob(serial20)})},
    {"bytes_after_a_flag_of_00_are_not_read",
     cat({{holding}, number_of(t5), {0x00}, blob(serial20)}), 4 + 5,
     cat({{holding}, number_of(t5), {0x00}})},
};

TEST(SavedState, LoadsAndSavesBackInCanonicalForm) {
    RSA *key = test_key(768);
    for (const round_trip_case &c : round_trip_cases) {
        SCOPED_TRACE(c.name);
        party obj(key);
        // The return value shows where reading stopped, so a caller can find data that follows the
        // state in a longer buffer.
        EXPECT_EQ(load(obj.get(), c.input), static_cast<int>(c.used));
        EXPECT_EQ(obj->state, static_cast<uint32_t>(c.input[0]));
        EXPECT_EQ(saved(obj.get()), c.saved_again);
    }
}

// These states come from a real withdrawal, so its numbers are already in canonical form and both
// the length used and the bytes saved must match exactly.
TEST(SavedState, StatesWrittenBySaveRoundTripUnchanged) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    for (const bytes *state : {&w.user_state, &w.holder_state}) {
        party obj(key);
        EXPECT_EQ(load(obj.get(), *state), static_cast<int>(state->size()));
        EXPECT_EQ(saved(obj.get()), *state);
    }
}

TEST(SavedState, LoadReadsNumbersInPlaceIntoNumbersAlreadyHeld) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    party user(key);
    ASSERT_GT(load(user.get(), w.user_state), 0);
    // Keeping the addresses shows that a second load fills the existing BIGNUM objects rather than
    // allocating new ones.
    BIGNUM *value = user->value;
    BIGNUM *unblinder = user->unblinder;
    // The same serial is used again because a longer one would not fit the buffer already held and
    // the load would fail.
    const bytes other = cat({{requested}, number_of({0x05}), number_of({0x07}), blob(w.serial)});
    ASSERT_GT(load(user.get(), other), 0);
    EXPECT_EQ(user->value, value);
    EXPECT_EQ(user->unblinder, unblinder);
    EXPECT_TRUE(BN_is_word(user->value, 5));
    EXPECT_TRUE(BN_is_word(user->unblinder, 7));
}

struct first_byte_case {
    const char *name;
    unsigned char first;
};

// EMPTY and READY are real states of an object but have no saved form, so they are as corrupt in a
// file as 4, the value just after CHAUM_HOLDS_CREDENTIAL.
const first_byte_case corrupt_first_bytes[] = {
    {"empty_state", CHAUM_EMPTY},
    {"ready", CHAUM_READY},
    {"one_past_the_last_state", 4},
    {"seven", 7},
    {"ff", 0xFF},
};

TEST(SavedState, UnknownFirstByteIsCorruptAndBecomesTheState) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    for (const first_byte_case &c : corrupt_first_bytes) {
        SCOPED_TRACE(c.name);
        clear_location();
        party obj(key);
        bytes input = w.user_state;
        // Only the first byte changes, so the rest would still load and the refusal can come from
        // nothing else.
        input[0] = c.first;
        EXPECT_EQ(load(obj.get(), input), TESSERA_ERR_CORRUPT);
        // The byte is stored as the state before it is judged, which is why the save that follows
        // finds nothing to save.
        EXPECT_EQ(obj->state, static_cast<uint32_t>(c.first));
        EXPECT_EQ(recorded_file(), "chaum/state.cpp");
        EXPECT_EQ(obj->value, nullptr) << "nothing after the first byte is read";
        out_buffer out;
        EXPECT_EQ(chaum_save(obj.get(), &out.data, &out.len), TESSERA_ERR_NOTHING_TO_SAVE);
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST(SavedState, AStateNoStepAcceptsRefusesEveryStepButLoad) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    party obj(key);
    // Loading fails, but it leaves 7 as the state, a value that request, sign and verify all
    // reject.
    const bytes seven = {0x07};
    ASSERT_EQ(load(obj.get(), seven), TESSERA_ERR_CORRUPT);
    EXPECT_EQ(chaum_request(obj.get(), nullptr, 0, nullptr, nullptr), TESSERA_ERR_SEQUENCE);
    EXPECT_EQ(chaum_sign(obj.get(), w.request.data(), static_cast<uint32_t>(w.request.size()),
                         nullptr, nullptr),
              TESSERA_ERR_SEQUENCE);
    EXPECT_EQ(
        chaum_verify(obj.get(), w.credential.data(), static_cast<uint32_t>(w.credential.size())),
        TESSERA_ERR_SEQUENCE);
    // Loading does not look at the current state, so it is the way out of a corrupt one. The final
    // call passes no credential and checks the one just loaded.
    EXPECT_EQ(load(obj.get(), w.holder_state), static_cast<int>(w.holder_state.size()));
    EXPECT_EQ(obj->state, CHAUM_HOLDS_CREDENTIAL);
    EXPECT_EQ(chaum_verify(obj.get(), nullptr, 0), 1);
}

TEST(SavedState, LoadRefusesMissingObjectInputOrBytes) {
    RSA *key = test_key(768);
    // This is the shortest valid REQUESTED state: 1 + 2 + 2 + 4 = 9 bytes with zero numbers and an
    // empty serial. Each refusal is therefore due to the argument that was changed.
    const bytes state = {requested, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    party obj(key);
    EXPECT_EQ(chaum_load(nullptr, state.data(), static_cast<int>(state.size())), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_load(obj.get(), nullptr, static_cast<int>(state.size())), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_load(obj.get(), state.data(), 0), TESSERA_ERR_CORRUPT);
    EXPECT_EQ(chaum_load(obj.get(), state.data(), -1), TESSERA_ERR_CORRUPT);
    // With no byte to read, the state stays READY, unlike a load that fails on or after the first
    // byte.
    EXPECT_EQ(obj->state, CHAUM_READY);
}

TEST(SavedState, MissingNumbersSaveAsZeroAndAMissingSerialIsRefused) {
    RSA *key = test_key(768);
    // A load cut off after the state byte leaves state 3 without a value.
    party holder(key);
    ASSERT_EQ(load(holder.get(), {holding}), TESSERA_ERR_CORRUPT);
    ASSERT_EQ(holder->state, CHAUM_HOLDS_CREDENTIAL);
    ASSERT_EQ(holder->value, nullptr);
    // A null value is written as the count 00 00 and a null serial as the flag 00. Loading that
    // back gives a BIGNUM holding zero, so the difference between null and zero is not preserved.
    const bytes zero_value = {holding, 0x00, 0x00, 0x00};
    EXPECT_EQ(saved(holder.get()), zero_value);
    party reloaded(key);
    ASSERT_EQ(load(reloaded.get(), zero_value), 4);
    ASSERT_NE(reloaded->value, nullptr);
    EXPECT_TRUE(BN_is_zero(reloaded->value));

    // One cut off before its serial leaves state 2 without a serial.
    party user(key);
    // Both numbers are complete with a count of zero, and the input ends where the serial's length
    // should begin. This layout has no flag to mark an absent serial, so saving is refused.
    const bytes numbers_only = {requested, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(load(user.get(), numbers_only), TESSERA_ERR_CORRUPT);
    ASSERT_EQ(user->serial, nullptr);
    clear_location();
    out_buffer out;
    EXPECT_EQ(chaum_save(user.get(), &out.data, &out.len), TESSERA_ERR_NULL);
    EXPECT_EQ(recorded_file(), "core/encode.cpp");
}

TEST(SavedState, SaveFollowsTheOutputBufferConvention) {
    RSA *key = test_key(768);
    const withdrawal w = withdraw(key, nullptr);
    party holder(key);
    ASSERT_GT(load(holder.get(), w.holder_state), 0);
    const int need = static_cast<int>(w.holder_state.size());
    bytes space(static_cast<std::size_t>(need) + 8, sentinel);

    clear_location();
    // The same slot serves three calls, and the bytes are still expected at the start of space, so
    // a save must not advance the caller's pointer.
    unsigned char *slot = space.data();
    int capacity = need - 1;
    EXPECT_EQ(chaum_save(holder.get(), &slot, &capacity), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(space, repeat(sentinel, space.size())) << "a refused save wrote bytes";
    EXPECT_EQ(capacity, need - 1);
    EXPECT_EQ(recorded_file(), "core/buffer.cpp");

    capacity = need;
    EXPECT_EQ(chaum_save(holder.get(), &slot, &capacity), need);
    EXPECT_EQ(capacity, need) << "the capacity is left as given";
    EXPECT_EQ(bytes(space.begin(), space.begin() + need), w.holder_state);

    // The earlier save left the right bytes behind; refilling makes sure that the ones compared
    // next come from this call.
    std::fill(space.begin(), space.end(), sentinel);
    EXPECT_EQ(chaum_save(holder.get(), &slot, nullptr), need) << "no capacity: large enough";
    EXPECT_EQ(bytes(space.begin(), space.begin() + need), w.holder_state);
    EXPECT_EQ(space[static_cast<std::size_t>(need)], sentinel);

    // A null data pointer asks chaum_save to allocate, and it does so even when no address for the
    // length is given.
    out_buffer allocated;
    EXPECT_EQ(chaum_save(holder.get(), &allocated.data, nullptr), need);
    EXPECT_NE(allocated.data, nullptr);
}

TEST(SavedState, SaveRefusesNullArgumentsAndStatesWithoutASavedForm) {
    RSA *key = test_key(768);
    party ready(key);
    out_buffer out;
    int len = 0;
    EXPECT_EQ(chaum_save(nullptr, &out.data, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_save(ready.get(), nullptr, &len), TESSERA_ERR_NULL);
    // The two null refusals above may have recorded a location, which must not be taken for this
    // one.
    clear_location();
    EXPECT_EQ(chaum_save(ready.get(), &out.data, &len), TESSERA_ERR_NOTHING_TO_SAVE);
    EXPECT_EQ(recorded_file(), "chaum/state.cpp");
    EXPECT_EQ(out.data, nullptr);
}

// A saved state of more than INT_MAX bytes cannot be returned as an int: it is
// refused before any buffer is prepared. The serial length is what makes it so
// large; the object claims it over a buffer of a few bytes, which a refusal
// never reads.
TEST(SavedState, SaveRefusesAStateOfMoreThanIntMaxBytes) {
    const withdrawal w = withdraw(test_key(768), nullptr);
    struct {
        const char *name;
        const bytes &state;
        int other_bytes; // the state's bytes besides the serial's
    } const cases[] = {
        {"requested", w.user_state, static_cast<int>(w.user_state.size()) - CHAUM_SERIAL_LEN},
        {"holding", w.holder_state, static_cast<int>(w.holder_state.size()) - CHAUM_SERIAL_LEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        party obj = loaded_party(test_key(768), c.state);
        ASSERT_EQ(obj->serial_len, CHAUM_SERIAL_LEN);
        // The total becomes INT_MAX + 1, the smallest size that must be refused. If the other
        // fields take 201 bytes, the claimed length is 2147483647 - 201 + 1 = 2147483447.
        // Subtracting first keeps the expression within int.
        obj->serial_len = INT_MAX - c.other_bytes + 1;
        clear_location();
        out_buffer out;
        EXPECT_EQ(chaum_save(obj.get(), &out.data, &out.len), TESSERA_ERR_TOO_LARGE);
        EXPECT_EQ(recorded_file(), "chaum/state.cpp");
        EXPECT_EQ(out.data, nullptr);
        // The true length is put back before the party is destroyed, so that no cleanup sees a
        // length larger than the buffer.
        obj->serial_len = CHAUM_SERIAL_LEN;
    }
}

// A held serial buffer is reused when the saved serial fits in it, and the
// loaded length replaces the held one; a longer serial does not fit.
TEST(SavedState, LoadIntoAnObjectHoldingASerialTakesTheLoadedLength) {
    RSA *key = test_key(768);
    const bytes long_serial = counting_serial(30, 0x80);
    const bytes t = {0x42};
    party user(key);
    ASSERT_EQ(chaum_request(user.get(), long_serial.data(), 30, nullptr, nullptr), 1);
    // The request's own 30-byte copy is the buffer that the later loads are expected to fill
    // again.
    unsigned char *held = user->serial;

    const bytes shorter = counting_serial(CHAUM_SERIAL_LEN, 0x10);
    const bytes with_shorter = cat({{holding}, number_of(t), {0x01}, blob(shorter)});
    ASSERT_EQ(load(user.get(), with_shorter), static_cast<int>(with_shorter.size()));
    EXPECT_EQ(user->serial, held);
    EXPECT_EQ(user.serial(), shorter);
    EXPECT_EQ(saved(user.get()), with_shorter);

    const bytes same_length = counting_serial(CHAUM_SERIAL_LEN, 0x60);
    const bytes with_same = cat({{holding}, number_of(t), {0x01}, blob(same_length)});
    ASSERT_EQ(load(user.get(), with_same), static_cast<int>(with_same.size()));
    EXPECT_EQ(user.serial(), same_length);

    // The buffer was allocated for 30 bytes, yet 21 are refused: after the shorter loads the
    // object's length is 20, and that length is what counts as the room available.
    const bytes longer = counting_serial(CHAUM_SERIAL_LEN + 1, 0x70);
    const bytes with_longer = cat({{holding}, number_of(t), {0x01}, blob(longer)});
    clear_location();
    EXPECT_EQ(load(user.get(), with_longer), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(recorded_file(), "core/buffer.cpp");
    EXPECT_EQ(user->serial, held);
    // The refused load must leave both the old serial bytes and their length of 20 in place.
    EXPECT_EQ(user.serial(), same_length);
}

} // namespace
