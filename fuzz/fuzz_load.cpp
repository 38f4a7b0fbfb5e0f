// SPDX-License-Identifier: Apache-2.0
// chaum_load on any bytes, into a fresh object and into one that already
// holds numbers and a serial. The result and the object afterwards match the
// format model; a state that loads saves back in canonical form, and that
// form loads again to the same object and saves to the same bytes.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "harness.hpp"
#include "support/protocol_fixture.hpp"
#include "support/reference_model.hpp"

using test_support::bytes;
using test_support::image_of;
using test_support::object_image;

namespace {

constexpr int fixture_bits = 768;

// What an object's saved state brings back: a missing number returns as
// zero, and a holder's unblinder is not saved.
object_image saved_part(object_image image) {
    image.value = image.value.value_or(bytes{});
    if (image.state == CHAUM_HOLDS_CREDENTIAL)
        image.unblinder.reset();
    else
        image.unblinder = image.unblinder.value_or(bytes{});
    return image;
}

// chaum_save agrees with the model, whatever the object holds.
void check_save(chaum_ctx *obj, RSA *key) {
    const std::optional<bytes> expected = test_support::model_save(image_of(obj));
    unsigned char *buf = nullptr;
    int len = 0;
    test_support::clear_location();
    const int rc = chaum_save(obj, &buf, &len);
    tessera::bytes_ptr owned(buf);
    FUZZ_CHECK_LOCATION(rc);
    if (!expected) {
        FUZZ_CHECK(rc < 0);
        return;
    }
    FUZZ_CHECK(rc == static_cast<int>(expected->size()) && len == rc);
    FUZZ_CHECK(bytes(buf, buf + len) == *expected);

    test_support::party again(key);
    FUZZ_CHECK(chaum_load(again.get(), buf, len) == len);
    FUZZ_CHECK(image_of(again.get()) == saved_part(image_of(obj)));
    unsigned char *resaved = nullptr;
    int resaved_len = 0;
    FUZZ_CHECK(chaum_save(again.get(), &resaved, &resaved_len) == len);
    tessera::bytes_ptr owned_again(resaved);
    FUZZ_CHECK(bytes(resaved, resaved + resaved_len) == *expected);
}

void check_load(test_support::party obj, const uint8_t *data, int len, RSA *key) {
    const object_image before = image_of(obj.get());
    const test_support::load_outcome expected =
        test_support::model_load(before, data, static_cast<size_t>(len));
    test_support::clear_location();
    const int rc = chaum_load(obj.get(), data, len);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(rc == expected.result);
    FUZZ_CHECK(image_of(obj.get()) == expected.after);
    check_save(obj.get(), key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT_MAX)
        return 0;
    const test_support::protocol_fixture &f = test_support::fixture(fixture_bits);
    const int len = static_cast<int>(size);
    check_load(test_support::party(f.key), data, len, f.key);
    check_load(test_support::loaded_party(f.key, f.requested_state), data, len, f.key);
    return 0;
}
