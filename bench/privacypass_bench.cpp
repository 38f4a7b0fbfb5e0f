// SPDX-License-Identifier: Apache-2.0
// Privacy Pass: the issuer's answer, the origin's verification and the header
// values, each on its own and paired with what it stands on for the ratio
// table: the answer with the module's BlindSign on the same key, the
// verification with blindrsa_verify on the same token, and the header work
// with one verification. Both token types, on the fixed 2048-bit keys.
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "privacypass_impl.hpp"
#include "privacypass_support.hpp"
#include "runners.hpp"

namespace chaum_bench {
namespace {

using privacypass_test::bytes;

// One issuance of a token type, and the header values that carry it.
struct pp_run {
    // Selects the key, the extensions and the blindrsa variant used by the steps below.
    int type = 0;
    const privacypass_key *key = nullptr;
    privacypass_test::run_bytes run;
    // Stays empty for the plain blind RSA type.
    bytes extensions;
    std::string www, authorization;
};

// The result code is checked before the bytes are used, so a header that could not be written
// stops the program instead of being benchmarked.
std::string text_of(int rc, const bytes &b) {
    require("header", rc);
    return std::string(b.begin(), b.end());
}

// The order follows the data: the issuance needs the challenge, the WWW-Authenticate value needs
// the challenge and the encoded key, and the Authorization value needs the issued token.
pp_run make_pp_run(int type) {
    pp_run r;
    r.type = type;
    const char *name =
        type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA ? "pbrsa-2048" : "rsa-2048";
    r.key = privacypass_test::fixed_key(name, PRIVACYPASS_MODE_PSS);
    // Only the partially blind type gets an extension. The same bytes must go to issuance,
    // signing, verification and the Authorization value, which is why they are kept in the run.
    if (type == PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA)
        r.extensions = privacypass_test::one_extension(1, {'e', 'p', 'o', 'c', 'h'});
    const bytes challenge = privacypass_test::challenge_of(
        static_cast<unsigned>(type), "issuer.example", bytes(32, 5), "origin.example");
    r.run = privacypass_test::issuance(r.key, r.key, type, challenge, r.extensions);
    int rc = 0;
    const bytes der = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_key_write(r.key, PRIVACYPASS_KEY_SPKI_DER, buf, len);
    });
    // The entry holds bare pointers into challenge and der, so both must stay alive and unchanged
    // until the write below is done.
    const privacypass_www_challenge entry{challenge.data(), challenge.size(), der.data(),
                                          der.size(), 60};
    const bytes www = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_www_authenticate_write(&entry, 1, buf, len);
    });
    r.www = text_of(rc, www);
    // collect() passes the lambda a buffer and length to fill and stores the result code in rc,
    // which text_of() then checks.
    const bytes auth = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
        return privacypass_authorization_write(r.run.token.data(), r.run.token.size(),
                                               privacypass_test::extensions_arg(type, r.extensions),
                                               r.extensions.size(), buf, len);
    });
    r.authorization = text_of(rc, auth);
    return r;
}

template <int Type>
const pp_run &pp_run_at(int) {
    // The static is initialised once per token type, even when threads race to it. The object is
    // never deleted, so the references that the steps keep hold until the process ends. The size
    // argument is ignored: the template parameter alone picks the run.
    static const pp_run *r = new pp_run(make_pp_run(Type));
    return *r;
}
// Naming the two instances as constants lets them be passed as the RunAt template argument of
// pp_alone and paired.
constexpr auto plain_pp = &pp_run_at<PRIVACYPASS_TOKEN_TYPE_BLIND_RSA>;
constexpr auto metadata_pp = &pp_run_at<PRIVACYPASS_TOKEN_TYPE_PARTIALLY_BLIND_RSA>;

const unsigned char *ext_of(const pp_run &r) {
    return privacypass_test::extensions_arg(r.type, r.extensions);
}

// The issuer's answer into a buffer of its own, as a service would.
class answer_op {
  public:
    // The issuer and its key are set up here, outside the timed calls. Ownership goes to issuer_
    // right after creation, and the raw pointer is used only to add the key.
    explicit answer_op(const pp_run &r) : r_(r), out_(PRIVACYPASS_NK) {
        privacypass_issuer *issuer = nullptr;
        require("issuer", privacypass_issuer_new(&issuer, r.type));
        issuer_.reset(issuer);
        require("issuer key", privacypass_issuer_add_key(issuer, r.key));
    }
    bool operator()() {
        // Slot and length are set afresh on every call because both are passed by address and the
        // library may change them.
        unsigned char *slot = out_.data();
        int len = PRIVACYPASS_NK;
        // Success means exactly PRIVACYPASS_NK bytes; any other count, even a positive one, fails
        // the step.
        return privacypass_issuer_answer(issuer_.get(), r_.run.request.data(),
                                         r_.run.request.size(), &slot, &len) == PRIVACYPASS_NK;
    }

  private:
    const pp_run &r_;
    privacypass_test::issuer_ptr issuer_;
    bytes out_;
};

// The module's BlindSign on the same key and blinded message.
class blind_sign_op {
  public:
    // The variant is derived from the token type and the key's mode, so the baseline does the same
    // kind of signature as the answer it is compared with.
    explicit blind_sign_op(const pp_run &r)
        : r_(r),
          ctx_(blindrsa_test::make_ctx(r.key->pkey.get(),
                                       privacypass_internal::variant_of(r.type, r.key->info.mode))),
          out_(PRIVACYPASS_NK) {}
    bool operator()() {
        unsigned char *slot = out_.data();
        int len = PRIVACYPASS_NK;
        // The blinded message starts three bytes into the request, so the request must hold at
        // least PRIVACYPASS_NK + 3 bytes.
        const unsigned char *blinded = r_.run.request.data() + 3;
        return blindrsa_blind_sign(ctx_.get(), blinded, PRIVACYPASS_NK, ext_of(r_),
                                   r_.extensions.size(), &slot, &len) == PRIVACYPASS_NK;
    }

  private:
    const pp_run &r_;
    blindrsa_test::ctx_ptr ctx_;
    bytes out_;
};

class origin_verify_op {
  public:
    // The origin is bound to one key and token type here, so the timed call covers the
    // verification alone.
    explicit origin_verify_op(const pp_run &r) : r_(r) {
        privacypass_origin *origin = nullptr;
        require("origin", privacypass_origin_new(&origin, r.key, r.type));
        origin_.reset(origin);
    }
    bool operator()() {
        // The token is checked against the challenge of its own issuance and, for the partially
        // blind type, the same extensions; only a result of 1 passes.
        return privacypass_origin_verify(origin_.get(), r_.run.token.data(), r_.run.token.size(),
                                         r_.run.challenge.data(), r_.run.challenge.size(),
                                         ext_of(r_), r_.extensions.size()) == 1;
    }

  private:
    const pp_run &r_;
    privacypass_test::origin_ptr origin_;
};

// blindrsa_verify of the token's authenticator over its token input.
class blindrsa_verify_op {
  public:
    explicit blindrsa_verify_op(const pp_run &r)
        : r_(r), ctx_(blindrsa_test::make_ctx(r.key->pkey.get(), privacypass_internal::variant_of(
                                                                     r.type, r.key->info.mode))) {}
    bool operator()() {
        // The token is used in place as two adjacent parts: the first PRIVACYPASS_TOKEN_INPUT_LEN
        // bytes are the signed message and the next PRIVACYPASS_NK bytes are the signature.
        const bytes &t = r_.run.token;
        return blindrsa_verify(ctx_.get(), t.data(), PRIVACYPASS_TOKEN_INPUT_LEN, ext_of(r_),
                               r_.extensions.size(), t.data() + PRIVACYPASS_TOKEN_INPUT_LEN,
                               PRIVACYPASS_NK) == 1;
    }

  private:
    const pp_run &r_;
    blindrsa_test::ctx_ptr ctx_;
};

// The header values of one request, as an origin handles them: it parses
// the Authorization value it is sent, and writes the WWW-Authenticate value
// it sends (from a challenge and key it keeps encoded). A client does the
// converse, on values of the same sizes.
class header_parse_op {
  public:
    explicit header_parse_op(const pp_run &r) : r_(r) {}
    bool operator()() {
        privacypass_header *auth = nullptr;
        // The outcome is saved before the header is released, and the release is part of the timed
        // work, so repeated calls do not pile up memory.
        const bool parsed =
            privacypass_header_parse(&auth, PRIVACYPASS_HEADER_AUTHORIZATION,
                                     r_.authorization.data(), r_.authorization.size()) == 1;
        privacypass_header_free(auth);
        return parsed;
    }

  private:
    const pp_run &r_;
};

class header_write_op {
  public:
    // The buffer takes its size from the WWW-Authenticate value already written for this run.
    explicit header_write_op(const pp_run &r) : out_(r.www.size()) {
        int rc = 0;
        der_ = privacypass_test::collect(&rc, [&](unsigned char **buf, int *len) {
            return privacypass_key_write(r.key, PRIVACYPASS_KEY_SPKI_DER, buf, len);
        });
        require("token key", rc);
        // The entry points into der_ and into the run, so der_ must not change after this and the
        // run must outlive the step. A copy of this object would still point at the first one's
        // der_.
        entry_ = {r.run.challenge.data(), r.run.challenge.size(), der_.data(), der_.size(), 60};
    }
    bool operator()() {
        unsigned char *slot = out_.data();
        int len = static_cast<int>(out_.size());
        return privacypass_www_authenticate_write(&entry_, 1, &slot, &len) > 0;
    }

  private:
    bytes der_, out_;
    privacypass_www_challenge entry_{};
};

// Both header values of one request, as the origin handles them.
class headers_op {
  public:
    explicit headers_op(const pp_run &r) : parse_(r), write_(r) {}
    bool operator()() {
        // The write is skipped when the parse fails, so an iteration counts only if both halves
        // succeeded.
        return parse_() && write_();
    }

  private:
    header_parse_op parse_;
    header_write_op write_;
};

void token_key_size(benchmark::internal::Benchmark *b) {
    // The argument labels the row with the key size; the runs themselves do not depend on it.
    b->Arg(2048);
    b->Unit(benchmark::kMicrosecond);
}

template <class Step, auto RunAt>
void pp_alone(benchmark::State &state) {
    // The step is built before the loop, so making the run, its contexts and its buffers is not
    // timed. The first use of a token type also makes its run here.
    Step step(RunAt(bits_of(state)));
    for (auto _ : state) {
        // The first failure ends the benchmark with an error, so a failing operation gives no
        // rate.
        if (!step()) {
            state.SkipWithError("the operation failed");
            break;
        }
    }
    count_ops(state);
}

} // namespace

// These rows time each operation alone; the paired rows further down give the ratios.
BENCHMARK(pp_alone<answer_op, plain_pp>)->Name("privacypass_answer")->Apply(token_key_size);
BENCHMARK(pp_alone<origin_verify_op, plain_pp>)->Name("privacypass_verify")->Apply(token_key_size);
BENCHMARK(pp_alone<header_parse_op, plain_pp>)
    ->Name("privacypass_header_parse")
    ->Apply(token_key_size);
BENCHMARK(pp_alone<header_write_op, plain_pp>)
    ->Name("privacypass_header_write")
    ->Apply(token_key_size);
BENCHMARK(pp_alone<answer_op, metadata_pp>)->Name("privacypass_pb_answer")->Apply(token_key_size);
BENCHMARK(pp_alone<origin_verify_op, metadata_pp>)
    ->Name("privacypass_pb_verify")
    ->Apply(token_key_size);

// The two names must be those of a row in ratio_report.cpp, which finds the result by the same
// paired_name() call. A pair without such a row would run but not appear in the ratio table.
BENCHMARK(paired<answer_op, blind_sign_op, plain_pp>)
    ->Name(paired_name("privacypass_answer", "blind_sign"))
    ->Apply(token_key_size);
BENCHMARK(paired<origin_verify_op, blindrsa_verify_op, plain_pp>)
    ->Name(paired_name("privacypass_verify", "blindrsa_verify"))
    ->Apply(token_key_size);
// Here the baseline is a whole verification and not the same work done lower down, so the ratio
// tells how small the header work is: parsing in 1/50 of the time gives 50.
BENCHMARK(paired<header_parse_op, origin_verify_op, plain_pp>)
    ->Name(paired_name("privacypass_header_parse", "origin_verify"))
    ->Apply(token_key_size);
BENCHMARK(paired<header_write_op, origin_verify_op, plain_pp>)
    ->Name(paired_name("privacypass_header_write", "origin_verify"))
    ->Apply(token_key_size);
BENCHMARK(paired<headers_op, origin_verify_op, plain_pp>)
    ->Name(paired_name("privacypass_headers", "origin_verify"))
    ->Apply(token_key_size);
BENCHMARK(paired<answer_op, blind_sign_op, metadata_pp>)
    ->Name(paired_name("privacypass_pb_answer", "blind_sign"))
    ->Apply(token_key_size);
BENCHMARK(paired<origin_verify_op, blindrsa_verify_op, metadata_pp>)
    ->Name(paired_name("privacypass_pb_verify", "blindrsa_verify"))
    ->Apply(token_key_size);
// The Authorization value of this type was written with the extensions, so its parsing is measured
// separately from the plain type's.
BENCHMARK(paired<header_parse_op, origin_verify_op, metadata_pp>)
    ->Name(paired_name("privacypass_pb_header_parse", "origin_verify"))
    ->Apply(token_key_size);

} // namespace chaum_bench
