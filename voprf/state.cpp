// SPDX-License-Identifier: Apache-2.0
// The client's state between Blind and Finalize, and its saved layout:
//   format 0x01, suite (1), mode (1), count (2), then per input the inverse
//   of its blind (Ns), its blinded element (Ne), its length (2) and bytes;
//   the info's length (2) and bytes; under VOPRF and POPRF the key the proof
//   is checked against (Ne); all big-endian, nothing after.
#include <cstring>

#include "tessera_impl.hpp"
#include "voprf_impl.hpp"

namespace {

// Moves a client's blinding state to and from one flat byte string, and allocates the storage such
// a state needs. Loading makes two passes: the first walks the bytes with a bounds-checked reader,
// copies nothing and notes counts, totals and views; the second copies the fields into a freshly
// allocated state and validates each scalar and element. The second pass does no bounds checks of
// its own, so it must run only on fields the first accepted, while the source bytes are still
// alive. Input offsets are held as count + 1 running positions in one joined buffer, from which
// saving recovers each length.
constexpr unsigned char state_format = 0x01;
// Format, suite and mode at one byte each plus the two-byte count: 1 + 1 + 1 + 2 = 5.
constexpr std::size_t header_len = 5;
constexpr std::size_t length_len = 2;

// Reads fields of a saved state, never beyond its end.
class reader {
  public:
    reader(const unsigned char *in, std::size_t len) : at_(in), left_(len) {}
    bool take(std::size_t n, const unsigned char **out) {
        // Comparing with what is left, before the pointer moves, avoids forming an address past
        // the end. A refused take moves nothing; a take of 0 bytes succeeds even at the end.
        if (left_ < n)
            return false;
        *out = at_;
        at_ += n;
        left_ -= n;
        return true;
    }
    bool u16(std::size_t *out) {
        const unsigned char *p = nullptr;
        if (!take(length_len, &p))
            return false;
        *out = tessera::get_be16(p);
        return true;
    }
    std::size_t left() const {
        return left_;
    }

  private:
    const unsigned char *at_;
    std::size_t left_;
};

// The saved state's size, or 0 when it would not fit an int.
std::size_t saved_size(const voprf_state *state) {
    const std::size_t ns = state->params->ns, ne = state->params->ne;
    // Widened before multiplying, since 65535 inputs of 65535 bytes alone come to 4294836225,
    // beyond an int. Example: P-256 (Ns 32, Ne 33) with one 5-byte input, no info and a proof key
    // gives 5 + 67 + 5 + 2 + 0 + 33 = 112.
    const tessera::size64 size =
        static_cast<tessera::size64>(header_len) +
        static_cast<tessera::size64>(state->count) * (ns + ne + length_len) +
        static_cast<tessera::size64>(state->inputs_len) + length_len +
        static_cast<tessera::size64>(state->info_len) + (state->has_proof_key ? ne : 0);
    // 0 cannot be mistaken for a real size, as the header and the info's length already take 7
    // bytes.
    return tessera::fits_int(size) ? static_cast<std::size_t>(size) : 0;
}

// The fields of one saved state, as views into the bytes read.
struct saved_fields {
    std::size_t count = 0;
    const unsigned char *first_entry = nullptr;
    std::size_t inputs_len = 0;
    const unsigned char *info = nullptr;
    std::size_t info_len = 0;
    // Stays null under OPRF, which tells fill that there is no key to read.
    const unsigned char *proof_key = nullptr;
};

int parse(const voprf_ctx *ctx, const unsigned char *in, std::size_t in_len, saved_fields *f) {
    const std::size_t ns = ctx->params->ns, ne = ctx->params->ne;
    reader r(in, in_len);
    const unsigned char *header = nullptr;
    if (!r.take(header_len - length_len, &header) || !r.u16(&f->count))
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    // The format is judged before suite and mode, whose positions only mean something in a known
    // format.
    if (header[0] != state_format || f->count == 0)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    if (header[1] != ctx->params->suite || header[2] != ctx->mode)
        return TESSERA_FAIL(VOPRF_ERR_STATE);
    f->first_entry = in + header_len;
    // Each round consumes at least ns + ne + 2 bytes, so a large count over a short buffer fails
    // here, before anything is allocated for it.
    for (std::size_t i = 0; i < f->count; i++) {
        const unsigned char *skip = nullptr;
        std::size_t input_len = 0;
        if (!r.take(ns + ne, &skip) || !r.u16(&input_len) || !r.take(input_len, &skip))
            return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
        // Cannot exceed in_len, because each length added was first taken from the reader.
        f->inputs_len += input_len;
    }
    if (!r.u16(&f->info_len) || !r.take(f->info_len, &f->info))
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (f->info_len > 0 && ctx->mode != VOPRF_MODE_POPRF)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    if (ctx->mode != VOPRF_MODE_OPRF && !r.take(ne, &f->proof_key))
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    if (r.left() > 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    return TESSERA_OK;
}

// Fills |state| from the parsed fields, checking every scalar and element.
int fill(voprf_ctx *ctx, const saved_fields &f, voprf_state *state) {
    const std::size_t ns = ctx->params->ns, ne = ctx->params->ne;
    const unsigned char *at = f.first_entry;
    std::size_t input_at = 0;
    for (std::size_t i = 0; i < f.count; i++) {
        voprf_internal::scalar &u = state->unblinds[i];
        std::memcpy(u.b, at, ns);
        // An inverse modulo the group order is never zero, so a zero here can only be damage.
        if (!ctx->g->scalar_in_range(u.b) || ctx->g->scalar_is_zero(u))
            return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
        const int rc = ctx->g->deserialize(at + ns, ne, &state->blinded[i]);
        // A refused element means damaged bytes, so it becomes TESSERA_ERR_CORRUPT; other
        // failures, such as exhausted memory, keep their own code.
        if (rc == VOPRF_ERR_ELEMENT)
            return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        // The encoding is kept beside the decoded element, so that saving copies bytes instead of
        // serializing again.
        std::memcpy(state->blinded_bytes.get() + i * ne, at + ns, ne);
        // Read without a bounds check: parse has already walked these same lengths to the end.
        const std::size_t input_len = tessera::get_be16(at + ns + ne);
        if (input_len > 0)
            std::memcpy(state->inputs.get() + input_at, at + ns + ne + length_len, input_len);
        state->input_at[i] = input_at;
        input_at += input_len;
        at += ns + ne + length_len + input_len;
    }
    // The closing offset gives the last input its length. Inputs of 3, 0 and 5 bytes yield offsets
    // 0, 3, 3, 8.
    state->input_at[f.count] = input_at;
    if (f.proof_key != nullptr) {
        const int rc = ctx->g->deserialize(f.proof_key, ne, &state->proof_key_element);
        if (rc == VOPRF_ERR_ELEMENT)
            return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        std::memcpy(state->proof_key, f.proof_key, ne);
        state->has_proof_key = true;
    }
    return TESSERA_OK;
}

} // namespace

namespace voprf_internal {

// Needs state->params set beforehand, as it reads Ne from there. With inputs it copies them and
// fills the offsets; with null inputs it leaves both to the caller and never reads input_lens. A
// failure leaves the state partly allocated, for the caller to release.
int state_allocate(voprf_state *state, std::size_t count, const unsigned char *const *inputs,
                   const std::size_t *input_lens, const unsigned char *info, std::size_t info_len) {
    const std::size_t ne = state->params->ne;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count && inputs != nullptr; i++)
        total += input_lens[i];
    state->count = count;
    // At least one byte is requested, so a null result always means exhausted memory and not an
    // empty input set; the deleter still gets the true length.
    state->inputs = tessera::secret_bytes_ptr(
        static_cast<unsigned char *>(OPENSSL_malloc(total > 0 ? total : 1)), {total});
    state->inputs_len = total;
    state->info = tessera::secret_bytes_ptr(
        static_cast<unsigned char *>(OPENSSL_malloc(info_len > 0 ? info_len : 1)), {info_len});
    state->info_len = info_len;
    state->blinded_bytes.reset(static_cast<unsigned char *>(OPENSSL_malloc(count * ne)));
    if (!state->inputs || !state->info || !state->blinded_bytes ||
        !state->unblinds.allocate(count) || !state->blinded.allocate(count) ||
        !state->input_at.allocate(count + 1))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (info_len > 0)
        std::memcpy(state->info.get(), info, info_len);
    if (inputs == nullptr)
        return TESSERA_OK;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; i++) {
        state->input_at[i] = at;
        if (input_lens[i] > 0)
            std::memcpy(state->inputs.get() + at, inputs[i], input_lens[i]);
        at += input_lens[i];
    }
    state->input_at[count] = at;
    return TESSERA_OK;
}

} // namespace voprf_internal

extern "C" {

int voprf_state_count(const voprf_state *state) {
    return state != nullptr ? static_cast<int>(state->count) : TESSERA_FAIL(TESSERA_ERR_NULL);
}

const unsigned char *voprf_state_input(const voprf_state *state, size_t index, size_t *len) {
    // Cleared first, so that a failing call also leaves a length of 0.
    if (len != nullptr)
        *len = 0;
    if (state == nullptr || len == nullptr || index >= state->count)
        return nullptr;
    *len = state->input_at[index + 1] - state->input_at[index];
    // An empty input still gives a non-null pointer, since the buffer has at least one byte; null
    // therefore means failure.
    return state->inputs.get() + state->input_at[index];
}

int voprf_state_save(const voprf_state *state, unsigned char **buf, int *len) {
    if (state == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const std::size_t total = saved_size(state);
    if (total == 0)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    const std::size_t ns = state->params->ns, ne = state->params->ne;
    unsigned char *out = *buf;
    out[0] = state_format;
    out[1] = static_cast<unsigned char>(state->params->suite);
    out[2] = static_cast<unsigned char>(state->mode);
    tessera::put_be16(out + 3, static_cast<unsigned>(state->count));
    // The writes below are not bounds-checked and must add up to exactly what saved_size counted;
    // a field added to one has to be added to the other, and to parse and fill.
    unsigned char *at = out + header_len;
    for (std::size_t i = 0; i < state->count; i++) {
        const std::size_t input_len = state->input_at[i + 1] - state->input_at[i];
        std::memcpy(at, state->unblinds[i].b, ns);
        std::memcpy(at + ns, state->blinded_bytes.get() + i * ne, ne);
        // The field holds two bytes, so this relies on no input being longer than
        // VOPRF_MAX_INPUT_LEN.
        tessera::put_be16(at + ns + ne, static_cast<unsigned>(input_len));
        if (input_len > 0)
            std::memcpy(at + ns + ne + length_len, state->inputs.get() + state->input_at[i],
                        input_len);
        at += ns + ne + length_len + input_len;
    }
    tessera::put_be16(at, static_cast<unsigned>(state->info_len));
    if (state->info_len > 0)
        std::memcpy(at + length_len, state->info.get(), state->info_len);
    at += length_len + state->info_len;
    if (state->has_proof_key)
        std::memcpy(at, state->proof_key, ne);
    return static_cast<int>(total);
}

int voprf_state_load(voprf_ctx *ctx, const unsigned char *in, size_t in_len, voprf_state **state) {
    if (ctx == nullptr || in == nullptr || state == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The length is also the return value, so it must fit an int.
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    saved_fields f;
    int rc = parse(ctx, in, in_len, &f);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    auto *made = voprf_internal::allocate<voprf_state>();
    if (made == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    // Has to come before state_allocate, which takes the element size from params.
    made->params = ctx->params;
    made->mode = ctx->mode;
    rc = voprf_internal::state_allocate(made, f.count, nullptr, nullptr, f.info, f.info_len);
    if (rc > 0) {
        // Without inputs, state_allocate left a one-byte placeholder here; it gives way to a
        // buffer for the total parse summed, which fill then writes.
        made->inputs = tessera::secret_bytes_ptr(
            static_cast<unsigned char *>(OPENSSL_malloc(f.inputs_len > 0 ? f.inputs_len : 1)),
            {f.inputs_len});
        made->inputs_len = f.inputs_len;
        rc = made->inputs ? fill(ctx, f, made) : TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // Every failure after allocation ends here, releasing the partial state; *state is assigned
    // only past this point, so the caller's pointer stays untouched.
    if (rc <= 0) {
        voprf_state_free(made);
        return TESSERA_FAIL(rc);
    }
    *state = made;
    // All of the input was consumed, since parse refuses trailing bytes.
    return static_cast<int>(in_len);
}

void voprf_state_free(voprf_state *state) {
    voprf_internal::release(state);
}

} // extern "C"
