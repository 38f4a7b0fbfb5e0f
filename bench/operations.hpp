// SPDX-License-Identifier: Apache-2.0
// The library's operations as benchmark steps: each object sets up its
// parties once, and every call runs the operation once and tells whether it
// succeeded.
#ifndef CHAUM_BENCH_OPERATIONS_HPP
#define CHAUM_BENCH_OPERATIONS_HPP

#include <openssl/types.h>

#include "parties.hpp"

namespace chaum_bench {

// A user's request with a drawn serial. The serial buffer belongs to the
// caller, so releasing it and rearming the object are part of every call.
class request_op {
  public:
    explicit request_op(const protocol_bytes &run);
    bool operator()();

  private:
    party user_;
    out_buffer out_;
};

class sign_op {
  public:
    explicit sign_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    party issuer_;
    out_buffer out_;
};

// Every unblind consumes the unblinder; each call hands the object a copy.
class unblind_op {
  public:
    explicit unblind_op(const protocol_bytes &run);
    ~unblind_op();
    unblind_op(const unblind_op &) = delete;
    unblind_op &operator=(const unblind_op &) = delete;
    bool operator()();

  private:
    const protocol_bytes &run_;
    party user_;
    BIGNUM *unblinder_;
};

class show_op {
  public:
    explicit show_op(const protocol_bytes &run);
    bool operator()();

  private:
    party holder_;
    out_buffer out_;
};

// A holder checks the credential it holds.
class verify_holder_op {
  public:
    explicit verify_holder_op(const protocol_bytes &run);
    bool operator()();

  private:
    party holder_;
};

// A verifier checks the shown bytes; the first call adopts their serial.
class verify_verifier_op {
  public:
    explicit verify_verifier_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
    party verifier_;
};

// Saving a state-2 (requested) or state-3 (holder) object into a caller buffer.
class save_op {
  public:
    save_op(const protocol_bytes &run, const bytes &saved);
    bool operator()();

  private:
    party party_;
    out_buffer out_;
};

struct save_requested_op : save_op {
    explicit save_requested_op(const protocol_bytes &run) : save_op(run, run.requested_state) {}
};
struct save_holder_op : save_op {
    explicit save_holder_op(const protocol_bytes &run) : save_op(run, run.holder_state) {}
};

// Loading again into one object, which reuses its numbers and serial buffer.
class load_op {
  public:
    load_op(const protocol_bytes &run, const bytes &saved);
    bool operator()();

  private:
    const bytes &saved_;
    party party_;
};

struct load_requested_op : load_op {
    explicit load_requested_op(const protocol_bytes &run) : load_op(run, run.requested_state) {}
};
struct load_holder_op : load_op {
    explicit load_holder_op(const protocol_bytes &run) : load_op(run, run.holder_state) {}
};

// One round as the self-test runs it, on a fixed key: issuer, user, the user
// restored, the holder restored from that, the issuer verifying what it shows.
class protocol_op {
  public:
    explicit protocol_op(const protocol_bytes &run);
    bool operator()();

  private:
    const protocol_bytes &run_;
};

} // namespace chaum_bench

#endif
