// SPDX-License-Identifier: Apache-2.0
// The scheme's operations on hostile input: null pointers, wrong states,
// short caller buffers, truncated and over-long messages, and every
// truncation and single-bit flip of valid saved states. Each call returns its
// documented code (or, for a saved state, loads to the object the format
// model describes), records a location when it fails, and leaves the object
// usable and releasable.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "chaum.h"
#include "owners.hpp"
#include "support/guarded_input.hpp"
#include "support/numbers.hpp"
#include "support/parties.hpp"
#include "support/protocol_fixture.hpp"
#include "support/record.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace test_support;
using tessera::bytes_ptr;

// Runs the scheme's operations against bad arguments, wrong states and damaged data, and compares
// the outcome with fixed tables or with a reference model. Tables of lambdas give the operations a
// common call shape, and make_party builds the object they run on from states kept in a shared
// fixture. Tests that look for side effects take an image of the object before the call and
// compare it afterwards, so an unwanted change shows even when the return code is right. Damaged
// saved states have no single right answer, so expect_load_as_modelled asks the model for it.
// Where a recorded location is checked, it is cleared just before the call, since it could
// otherwise stem from an earlier failure.
constexpr int key_bits = 768;
// The label "state 7" in role_name spells this value out, so the two have to change together.
constexpr unsigned unknown_state = 7;

// The reader table and saved_states() keep pointers into the returned object, so the fixture has
// to outlive the call and stay unmodified.
const protocol_fixture &fx() {
    return fixture(key_bits);
}

// The parties an operation can be called on.
enum class role { fresh, requested, holder, bare_holder, empty_state, unknown_state };

const char *role_name(role p) {
    switch (p) {
    case role::fresh:
        return "fresh";
    case role::requested:
        return "requested";
    case role::holder:
        return "holder";
    case role::bare_holder:
        return "holder without serial";
    case role::empty_state:
        return "state 0";
    case role::unknown_state:
        return "state 7";
    }
    // Reached only by a value outside the enum, since the cases above cover its six members.
    return "?";
}

// Builds a new object on every call, so a test may use it up or damage it without affecting the
// next case. Except for the fresh party, the object comes from loading a saved state, which means
// these tests also depend on chaum_load accepting valid input.
party make_party(role p) {
    switch (p) {
    case role::fresh:
        return party(fx().key);
    case role::requested:
        return loaded_party(fx().key, fx().requested_state);
    case role::holder:
        return loaded_party(fx().key, fx().holder_state);
    case role::bare_holder:
        return loaded_party(fx().key, fx().bare_holder_state);
    case role::empty_state:
    case role::unknown_state: {
        // A holder whose state byte was damaged: numbers and serial present.
        party obj = loaded_party(fx().key, fx().holder_state);
        // The state is overwritten after a successful load, so the numbers stay in place. That is
        // why show and verify are expected to answer TESSERA_ERR_SEQUENCE here, not the
        // TESSERA_ERR_NULL that a missing number gives.
        obj->state = p == role::empty_state ? CHAUM_EMPTY : unknown_state;
        return obj;
    }
    }
    return party(fx().key);
}

// One call of an operation with a caller buffer slot of its own.
struct call {
    const char *name;
    // Takes the object, the address of the output pointer and the address of its length.
    // Operations without output, such as unblind and verify, ignore the last two.
    std::function<int(chaum_ctx *, unsigned char **, int *)> run;
};

// The position of an entry selects its row in the table of WrongStateIsRefusedAndChangesNothing,
// so a new or moved operation needs the same change there. "verify" passes no message and so
// checks the number the object holds, while "verify shown" passes the fixture's credential.
std::vector<call> operations() {
    return {
        {"request", [](chaum_ctx *c, unsigned char **b,
                       int *l) { return chaum_request(c, nullptr, 0, b, l); }},
        {"save", [](chaum_ctx *c, unsigned char **b, int *l) { return chaum_save(c, b, l); }},
        {"sign",
         [](chaum_ctx *c, unsigned char **b, int *l) {
             return chaum_sign(c, fx().request.data(), size32(fx().request), b, l);
         }},
        {"unblind",
         [](chaum_ctx *c, unsigned char **, int *) {
             return chaum_unblind(c, fx().signature.data(), size32(fx().signature));
         }},
        {"show", [](chaum_ctx *c, unsigned char **b, int *l) { return chaum_show(c, b, l); }},
        {"verify",
         [](chaum_ctx *c, unsigned char **, int *) { return chaum_verify(c, nullptr, 0); }},
        {"verify shown",
         [](chaum_ctx *c, unsigned char **, int *) {
             return chaum_verify(c, fx().credential.data(), size32(fx().credential));
         }},
    };
}

// After any refusal the object must still save as the model says, free, and
// lose nothing (the asan build checks the last part).
void expect_usable(chaum_ctx *obj) {
    // A null pointer asks chaum_save to allocate the output itself.
    unsigned char *buf = nullptr;
    int len = 0;
    const int rc = chaum_save(obj, &buf, &len);
    // Takes ownership before any expectation runs, so the buffer is released whatever the
    // comparison finds.
    bytes_ptr owned(buf);
    const std::optional<bytes> expected = model_save(image_of(obj));
    // An empty optional from the model means the object cannot be saved, and then any negative
    // code will do. When a save was expected but failed, the range has length 0, so the comparison
    // reports a mismatch without reading through a null buffer.
    if (expected)
        EXPECT_EQ(bytes(buf, buf + (rc > 0 ? rc : 0)), *expected);
    else
        EXPECT_LT(rc, 0);
}

TEST(HostileChaum, NullObjectIsRefused) {
    unsigned char *buf = nullptr;
    int len = 0;
    for (const call &op : operations()) {
        clear_location();
        EXPECT_EQ(op.run(nullptr, &buf, &len), TESSERA_ERR_NULL) << op.name;
        EXPECT_TRUE(location_recorded()) << op.name;
        // The same buf is passed to the next operation, so it must still be null. A pointer left
        // behind here would be taken for a caller's buffer there.
        EXPECT_EQ(buf, nullptr) << op.name;
    }
    // The calls run while the array is being initialised, and a temporary party lives until its
    // call has returned. Just the return codes are kept for the loop below.
    struct {
        const char *name;
        int rc;
    } const others[] = {
        {"new without a result address", chaum_new(nullptr, fx().key)},
        {"load into no object", chaum_load(nullptr, fx().holder_state.data(), 4)},
        {"load from no bytes", chaum_load(party(fx().key).get(), nullptr, 4)},
        {"save into no slot", chaum_save(make_party(role::holder).get(), nullptr, &len)},
        {"request on an object without a key",
         chaum_request(party(nullptr).get(), nullptr, 0, nullptr, nullptr)},
        {"sign on an object without a key", chaum_sign(party(nullptr).get(), fx().request.data(),
                                                       size32(fx().request), nullptr, nullptr)},
        {"verify on an object without a key",
         chaum_verify(party(nullptr).get(), fx().credential.data(), size32(fx().credential))},
        {"sign with no request and no number",
         chaum_sign(party(fx().key).get(), nullptr, 0, nullptr, nullptr)},
        {"verify with no credential and no number",
         chaum_verify(party(fx().key).get(), nullptr, 0)},
    };
    for (const auto &c : others)
        EXPECT_EQ(c.rc, TESSERA_ERR_NULL) << c.name;
    EXPECT_EQ(chaum_free(nullptr), 1);
    // With no output address show answers 1 even for a null object, so that check comes before the
    // object check. In the loop above show did get an address and refused the null object.
    EXPECT_EQ(chaum_show(nullptr, nullptr, nullptr), 1);
}

TEST(HostileChaum, WrongStateIsRefusedAndChangesNothing) {
    constexpr int ok = 1;
    constexpr int seq = TESSERA_ERR_SEQUENCE;
    constexpr int null = TESSERA_ERR_NULL;
    constexpr int none = TESSERA_ERR_NOTHING_TO_SAVE;
    // Rows: operations in the order of operations(); columns: parties in the
    // order of enum role. "ok" marks the calls the state admits.
    const int expected[7][6] = {
        /* request      */ {ok, seq, seq, seq, seq, seq},
        /* save         */ {none, ok, ok, ok, none, none},
        /* sign         */ {ok, seq, seq, seq, seq, seq},
        /* unblind      */ {null, ok, null, null, null, null},
        /* show         */ {null, seq, ok, ok, seq, seq},
        /* verify       */ {null, seq, ok, ok, seq, seq},
        /* verify shown */ {ok, seq, ok, ok, seq, seq},
    };
    const std::vector<call> ops = operations();
    for (size_t i = 0; i < ops.size(); i++) {
        for (int p = 0; p < 6; p++) {
            // Relies on the enumerators of role counting up from 0 without gaps.
            const role who = static_cast<role>(p);
            party obj = make_party(who);
            const object_image before = image_of(obj.get());
            unsigned char *buf = nullptr;
            int len = 0;
            clear_location();
            const int rc = ops[i].run(obj.get(), &buf, &len);
            // Frees what a successful call allocated; after a refusal it holds null.
            bytes_ptr owned(buf);
            const std::string where = std::string(ops[i].name) + " on " + role_name(who);
            if (expected[i][p] == ok) {
                EXPECT_GT(rc, 0) << where;
                EXPECT_FALSE(location_recorded()) << where;
                // An admitted call may change the object, as sign does when it replaces the held
                // number, so the unchanged-image check below is for refusals.
                continue;
            }
            EXPECT_EQ(rc, expected[i][p]) << where;
            EXPECT_TRUE(location_recorded()) << where;
            EXPECT_EQ(buf, nullptr) << where;
            object_image after = before;
            // On a party that has no unblinder the reset does nothing, so the same line serves the
            // whole unblind row.
            if (std::string(ops[i].name) == "unblind")
                after.unblinder.reset(); // used at most once, refused or not
            EXPECT_EQ(image_of(obj.get()), after) << where;
            expect_usable(obj.get());
        }
    }
}

// Each writing operation with a caller buffer one byte short, then exactly
// large enough.
TEST(HostileChaum, ShortCallerBufferIsRefusedUntouched) {
    struct writer {
        const char *name;
        role who;
        std::function<int(chaum_ctx *, unsigned char **, int *)> run;
        // The full output length in bytes, taken from the fixture. This works because saving a
        // loaded state gives the same bytes back and signing the same request twice gives the same
        // signature.
        size_t need;
    };
    const writer writers[] = {
        {"save requested", role::requested,
         [](chaum_ctx *c, unsigned char **b, int *l) { return chaum_save(c, b, l); },
         fx().requested_state.size()},
        {"save holder", role::holder,
         [](chaum_ctx *c, unsigned char **b, int *l) { return chaum_save(c, b, l); },
         fx().holder_state.size()},
        {"sign", role::fresh,
         [](chaum_ctx *c, unsigned char **b, int *l) {
             return chaum_sign(c, fx().request.data(), size32(fx().request), b, l);
         },
         fx().signature.size()},
        {"show", role::holder,
         [](chaum_ctx *c, unsigned char **b, int *l) { return chaum_show(c, b, l); },
         fx().credential.size()},
    };
    constexpr unsigned char untouched = 0xEE;
    for (const writer &w : writers) {
        // need - 1 must be refused and need must be enough, which pins the limit to the exact
        // byte. need is never 0 here, so the subtraction cannot wrap.
        for (size_t capacity : {w.need - 1, w.need}) {
            party obj = make_party(w.who);
            // The storage has need bytes even when len claims one fewer. A write past the claimed
            // capacity therefore lands in valid memory and shows up as a changed 0xEE byte.
            bytes storage(w.need, untouched);
            unsigned char *buf = storage.data();
            int len = static_cast<int>(capacity);
            clear_location();
            const int rc = w.run(obj.get(), &buf, &len);
            // The caller's pointer must neither advance nor be swapped for an allocated buffer.
            EXPECT_EQ(buf, storage.data()) << w.name;
            EXPECT_EQ(len, static_cast<int>(capacity)) << w.name;
            if (capacity < w.need) {
                EXPECT_EQ(rc, TESSERA_ERR_TOO_SMALL) << w.name;
                EXPECT_TRUE(location_recorded()) << w.name;
                EXPECT_EQ(storage, bytes(w.need, untouched)) << w.name;
            } else {
                EXPECT_EQ(rc, static_cast<int>(w.need)) << w.name;
            }
        }
    }
    // A request's size depends on the drawn blinding, so it is sized first.
    party user(fx().key);
    // One byte cannot hold even the two-byte count that starts an encoded number, so the call must
    // fail whatever blinding is drawn.
    unsigned char small[1] = {untouched};
    unsigned char *buf = small;
    int len = 1;
    EXPECT_EQ(chaum_request(user.get(), nullptr, 0, &buf, &len), TESSERA_ERR_TOO_SMALL);
    // The caller never received the request, so the object must not have moved on to waiting for
    // its signature.
    EXPECT_EQ(user->state, CHAUM_READY);
    EXPECT_EQ(small[0], untouched);
}

// The message readers: every truncation of a valid message is refused and
// leaves the object's numbers alone; trailing bytes are not read; a number at
// or above the modulus is refused by the verifier.
TEST(HostileChaum, TruncatedAndOverlongMessages) {
    struct reader {
        const char *name;
        role who;
        // Points into the fixture, so the message is shared between the cases and must not be
        // modified.
        const bytes *message;
        std::function<int(chaum_ctx *, const unsigned char *, uint32_t)> read;
    };
    const reader readers[] = {
        {"sign", role::fresh, &fx().request,
         [](chaum_ctx *c, const unsigned char *m, uint32_t n) {
             return chaum_sign(c, m, n, nullptr, nullptr);
         }},
        {"unblind", role::requested, &fx().signature,
         [](chaum_ctx *c, const unsigned char *m, uint32_t n) { return chaum_unblind(c, m, n); }},
        {"verify as holder", role::holder, &fx().credential,
         [](chaum_ctx *c, const unsigned char *m, uint32_t n) { return chaum_verify(c, m, n); }},
        {"verify as verifier", role::fresh, &fx().credential,
         [](chaum_ctx *c, const unsigned char *m, uint32_t n) { return chaum_verify(c, m, n); }},
    };
    for (const reader &r : readers) {
        const bytes &m = *r.message;
        // Runs from length 0 to one byte short of the full message. A new party is made for every
        // length because a refused unblind still uses up the unblinder.
        for (size_t len = 0; len < m.size(); len++) {
            party obj = make_party(r.who);
            object_image expected = image_of(obj.get());
            if (std::string(r.name) == "unblind")
                expected.unblinder.reset();
            const guarded_input cut(m, len);
            clear_location();
            // At length 0 the address must still be non-null: a null message means "use the number
            // held" and would take another path.
            EXPECT_EQ(r.read(obj.get(), cut.data(), static_cast<uint32_t>(len)),
                      TESSERA_ERR_TOO_SMALL)
                << r.name << " cut to " << len;
            EXPECT_TRUE(location_recorded()) << r.name << " cut to " << len;
            EXPECT_EQ(image_of(obj.get()), expected) << r.name << " cut to " << len;
        }
        bytes longer = m;
        longer.insert(longer.end(), {0xFF, 0x00, 0x02});
        party obj = make_party(r.who);
        // The result is the number of bytes read, not the number offered. The three extra bytes
        // must not be counted.
        EXPECT_EQ(r.read(obj.get(), longer.data(), size32(longer)), static_cast<int>(m.size()))
            << r.name << " with trailing bytes";
    }
    // t + n encodes the same residue; the verifier takes only t < n.
    const bn_ptr t = bn_from(bytes(fx().credential.begin() + 2, fx().credential.end()));
    const bytes wrapped = number(add(t.get(), bn_from(fx().n).get()).get());
    party verifier(fx().key);
    clear_location();
    EXPECT_EQ(chaum_verify(verifier.get(), wrapped.data(), size32(wrapped)),
              TESSERA_ERR_BAD_PADDING);
    EXPECT_TRUE(location_recorded());
    // A verifier must not take over a serial from a credential it refused.
    EXPECT_EQ(verifier->serial, nullptr);
}

// Loads |state| into |obj| and checks the outcome against the model; then the
// object must save as the model says and, holding a credential, verify as the
// model says.
void expect_load_as_modelled(party obj, const bytes &state, const std::string &what) {
    // The model needs the image from before the load, because the outcome can depend on what the
    // object already held.
    const object_image before = image_of(obj.get());
    const load_outcome expected = model_load(before, state.data(), state.size());
    clear_location();
    const int rc = chaum_load(obj.get(), state.data(), static_cast<int>(state.size()));
    // A failed ASSERT leaves this helper alone; the loop in the caller goes on with the next
    // damaged state.
    ASSERT_EQ(rc, expected.result) << what;
    EXPECT_EQ(rc < 0, location_recorded()) << what;
    ASSERT_EQ(image_of(obj.get()), expected.after) << what;
    expect_usable(obj.get());
    if (rc > 0 && obj->state == CHAUM_HOLDS_CREDENTIAL) {
        bytes adopted;
        // Copied before chaum_verify runs, so the model judges the serial the object was loaded
        // with. The empty optional keeps a missing serial apart from one of length 0.
        const std::optional<bytes> held =
            obj->serial != nullptr
                ? std::optional<bytes>(bytes(obj->serial, obj->serial + obj->serial_len))
                : std::nullopt;
        EXPECT_EQ(chaum_verify(obj.get(), nullptr, 0),
                  model_verify(obj->value, fx().key, held, 1, &adopted))
            << what;
    }
}

// The pointers refer to the fixture's own states; tests copy the bytes before cutting or flipping
// them.
std::vector<std::pair<const char *, const bytes *>> saved_states() {
    return {{"requested", &fx().requested_state},
            {"holder", &fx().holder_state},
            {"holder without serial", &fx().bare_holder_state}};
}

TEST(HostileChaum, EveryTruncationOfASavedState) {
    for (const auto &[name, state] : saved_states()) {
        for (size_t len = 0; len < state->size(); len++) {
            const bytes cut(state->begin(), state->begin() + static_cast<long>(len));
            const std::string what = std::string(name) + " cut to " + std::to_string(len);
            // The data() of an empty vector may be null, which would test the null check instead
            // of the length check, so this length does not go through the helper.
            if (len == 0) {
                // From a real address: a null pointer is refused as such.
                const unsigned char none = 0;
                party obj(fx().key);
                clear_location();
                EXPECT_EQ(chaum_load(obj.get(), &none, 0), TESSERA_ERR_CORRUPT);
                EXPECT_TRUE(location_recorded());
                EXPECT_EQ(obj->state, CHAUM_READY);
                continue;
            }
            // Loading into a fresh object and into one that already holds numbers shows both what
            // a failed load leaves behind and what a successful one replaces.
            expect_load_as_modelled(party(fx().key), cut, what + ", fresh");
            expect_load_as_modelled(make_party(role::requested), cut, what + ", loaded");
        }
    }
}

TEST(HostileChaum, EverySingleBitFlipOfASavedState) {
    for (const auto &[name, state] : saved_states()) {
        for (size_t bit = 0; bit < 8 * state->size(); bit++) {
            bytes flipped = *state;
            // Bits are counted from the most significant bit of the first byte. Bit 10, for
            // example, is in byte 1 with the mask 0x80 >> 2 = 0x20.
            flipped[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
            const std::string what = std::string(name) + " bit " + std::to_string(bit);
            // Some flips still give a loadable state with a different number or serial. The helper
            // then also compares the result of verifying it with the model's.
            expect_load_as_modelled(party(fx().key), flipped, what + ", fresh");
            expect_load_as_modelled(make_party(role::requested), flipped, what + ", loaded");
        }
    }
}

} // namespace
