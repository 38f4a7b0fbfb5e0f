// SPDX-License-Identifier: Apache-2.0
#include "voprf_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "support/require.hpp"
#include "support/vectors.hpp"

namespace voprf_test {
namespace {

using test_support::hex;
using test_support::json;

// Any suite not named in a case gets the ristretto255 file. A suite added to all_suites therefore
// needs a case of its own, or read_all would read that file twice and label the second copy with
// the new suite.
const char *file_of(int suite) {
    switch (suite) {
    case VOPRF_SUITE_P256_SHA256:
        return "voprf/rfc9497_P256-SHA256.json";
    case VOPRF_SUITE_P384_SHA384:
        return "voprf/rfc9497_P384-SHA384.json";
    case VOPRF_SUITE_P521_SHA512:
        return "voprf/rfc9497_P521-SHA512.json";
    default:
        return "voprf/rfc9497_ristretto255-SHA512.json";
    }
}

// The comma-separated hex values of a batch's field.
std::vector<bytes> list_of(const json &v, const char *name) {
    std::vector<bytes> out;
    const std::string all = v.at(name).get<std::string>();
    std::size_t at = 0;
    // With "00,00ff" the first pass finds the comma at 2, takes "00" and moves to 3; the second
    // finds none, takes "00ff" and stops. The comparison is <= so that an empty text still gives
    // one value, an empty one, and a trailing comma gives an empty last value; either way the list
    // keeps one entry per field position.
    while (at <= all.size()) {
        const std::size_t comma = all.find(',', at);
        const std::size_t end = comma == std::string::npos ? all.size() : comma;
        out.push_back(hex(all.substr(at, end - at)));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

std::vector<kat_mode> read_all() {
    std::vector<kat_mode> all;
    for (int suite : all_suites) {
        for (const json &m : test_support::read_json(file_of(suite))) {
            kat_mode k;
            k.suite = suite;
            k.mode = m.at("mode").get<int>();
            k.name = m.at("identifier").get<std::string>() + " mode " + std::to_string(k.mode);
            k.seed = test_support::hex_field(m, "seed");
            k.key_info = test_support::hex_field(m, "keyInfo");
            k.sk = test_support::hex_field(m, "skSm");
            // A missing pkSm leaves pk empty, which check_mode reads as no public key to compare.
            if (m.contains("pkSm"))
                k.pk = test_support::hex_field(m, "pkSm");
            for (const json &v : m.at("vectors")) {
                kat_vector x;
                x.inputs = list_of(v, "Input");
                x.blinds = list_of(v, "Blind");
                x.blinded = list_of(v, "BlindedElement");
                x.evaluated = list_of(v, "EvaluationElement");
                x.outputs = list_of(v, "Output");
                if (v.contains("Info"))
                    x.info = test_support::hex_field(v, "Info");
                // proof and nonce are set together or not at all, so an empty nonce tells the
                // callers that the vector has no proof.
                if (v.contains("Proof")) {
                    x.proof = test_support::hex_field(v.at("Proof"), "proof");
                    x.nonce = test_support::hex_field(v.at("Proof"), "r");
                }
                k.vectors.push_back(std::move(x));
            }
            all.push_back(std::move(k));
        }
    }
    return all;
}

run_bytes make_run(int suite, int mode, std::size_t count) {
    // Points into the list known_answers keeps until the process ends, so it stays valid through
    // the whole run.
    const kat_mode *source = nullptr;
    for (const kat_mode &k : known_answers())
        if (k.suite == suite && k.mode == mode)
            source = &k;
    if (source == nullptr)
        test_support::set_up_failed("the vectors of the run");
    run_bytes r;
    r.suite = suite;
    r.mode = mode;
    r.info = source->vectors[0].info;
    ctx_ptr ctx = make_ctx(suite, mode);
    r.sk = source->sk;
    key_ptr key = read_private(ctx.get(), r.sk);
    int rc = 0;
    r.pk = collect(&rc, [&](unsigned char **buf, int *len) {
        return voprf_key_write_public(key.get(), buf, len);
    });
    std::vector<bytes> blinds;
    for (std::size_t i = 0; i < count; i++) {
        // The first byte is the index, so inputs run 00 5a 5a, 01 5a 5a and so on. It is cut to
        // eight bits: inputs differ up to a count of 256, and index 256 would repeat the first
        // one. Each input gets the same blind, the first of the first vector, so a batch may be
        // larger than any in the files.
        r.inputs.push_back(bytes{static_cast<unsigned char>(i), 0x5a, 0x5a});
        blinds.push_back(source->vectors[0].blinds[0]);
    }
    const std::vector<voprf_internal::scalar> draws = scalars_of(blinds);
    // A vector without a nonce lends its first blind instead, so the nonce pointer is set in all
    // modes, where check_mode passes null.
    const std::vector<voprf_internal::scalar> nonce =
        scalars_of({source->vectors[0].nonce.empty() ? source->vectors[0].blinds[0]
                                                     : source->vectors[0].nonce});
    const voprf_internal::fixed_draws fixed{draws.data(), draws.size(), nonce.data()};
    voprf_internal::set_fixed_draws(ctx.get(), &fixed);
    state_ptr state;
    test_support::require(blind(ctx.get(), key.get(), r.inputs, r.info, &state, &r.request) > 0,
                          "fixed run: blind");
    // Saved after blind and before finalize, so these bytes are the state as it stands while a
    // client waits for the response.
    r.saved = collect(&rc, [&](unsigned char **buf, int *len) {
        return voprf_state_save(state.get(), buf, len);
    });
    r.response = collect(&rc, [&](unsigned char **buf, int *len) {
        return voprf_blind_evaluate(ctx.get(), key.get(), r.request.data(), r.request.size(),
                                    r.info.data(), r.info.size(), buf, len);
    });
    test_support::require(rc > 0, "fixed run: blind evaluate");
    r.outputs = collect(&rc, [&](unsigned char **buf, int *len) {
        return voprf_finalize(ctx.get(), state.get(), r.response.data(), r.response.size(), buf,
                              len);
    });
    test_support::require(rc > 0, "fixed run: finalize");
    // Locals are destroyed in reverse order, so the draws would go before the context does.
    // Clearing them first means voprf_free does not run on a context still set to them.
    voprf_internal::set_fixed_draws(ctx.get(), nullptr);
    return r;
}

} // namespace

ctx_ptr make_ctx(int suite, int mode) {
    voprf_ctx *ctx = nullptr;
    test_support::require(voprf_new(&ctx, suite, mode) == 1, "voprf_new");
    return ctx_ptr(ctx);
}

const std::vector<kat_mode> &known_answers() {
    // The first call reads the files and later calls return the same list. It is never deleted, so
    // pointers and references into it hold even while other statics are destroyed at exit.
    static const std::vector<kat_mode> *all = new std::vector<kat_mode>(read_all());
    return *all;
}

// Gives one scalar per value, in the same order, with the bytes copied to the front of b unchanged
// and without padding. A value must therefore fit in b and already have the width and byte order
// its suite uses. An empty value copies nothing, since data() may then be null, which memcpy does
// not allow even for zero bytes, but it still takes its place in the result.
std::vector<voprf_internal::scalar> scalars_of(const std::vector<bytes> &values) {
    std::vector<voprf_internal::scalar> out(values.size());
    for (std::size_t i = 0; i < values.size(); i++)
        if (!values[i].empty())
            std::memcpy(out[i].b, values[i].data(), values[i].size());
    return out;
}

const run_bytes &fixed_run(int suite, int mode, std::size_t count) {
    // Kept until the process ends, as the known answers are.
    static auto *made = new std::vector<std::pair<std::tuple<int, int, std::size_t>, run_bytes *>>;
    // The count is part of the key: a run of one input and a run of two for the same suite and
    // mode are separate entries. The search and the append below take no lock, so calls must not
    // overlap between threads.
    for (const auto &entry : *made)
        if (entry.first == std::make_tuple(suite, mode, count))
            return *entry.second;
    // The list holds pointers to the runs, not the runs themselves. When it grows, only the
    // pointers move, and references returned earlier remain good.
    made->emplace_back(std::make_tuple(suite, mode, count),
                       new run_bytes(make_run(suite, mode, count)));
    return *made->back().second;
}

key_ptr read_private(voprf_ctx *ctx, const bytes &sk) {
    voprf_key *key = nullptr;
    test_support::require(voprf_key_read_private(ctx, sk.data(), sk.size(), &key) == 1,
                          "voprf_key_read_private");
    return key_ptr(key);
}

key_ptr read_public(voprf_ctx *ctx, const bytes &pk) {
    voprf_key *key = nullptr;
    test_support::require(voprf_key_read_public(ctx, pk.data(), pk.size(), &key) == 1,
                          "voprf_key_read_public");
    return key_ptr(key);
}

int blind(voprf_ctx *ctx, const voprf_key *key, const std::vector<bytes> &inputs, const bytes &info,
          state_ptr *state, bytes *request) {
    // The C interface takes a batch as two parallel arrays, entry i of both describing input i.
    // The addresses point into |inputs|, with no copy made, so it must stay unchanged until the
    // call returns.
    std::vector<const unsigned char *> addresses;
    std::vector<std::size_t> lengths;
    for (const bytes &in : inputs) {
        addresses.push_back(in.data());
        lengths.push_back(in.size());
    }
    voprf_state *made = nullptr;
    int rc = 0;
    *request = collect(&rc, [&](unsigned char **buf, int *len) {
        // made is captured by reference and filled while collect runs the call, so it can be read
        // only after collect returns.
        return voprf_blind(ctx, key, addresses.data(), lengths.data(), inputs.size(), info.data(),
                           info.size(), &made, buf, len);
    });
    // Runs on failure too, so whatever *state held before is released in any case. The result
    // passed back is the request's length when positive; otherwise *request is empty.
    state->reset(made);
    return rc;
}

} // namespace voprf_test
