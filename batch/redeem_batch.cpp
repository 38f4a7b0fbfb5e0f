// SPDX-License-Identifier: Apache-2.0
// The redemption of a batch: verification on all cores while one thread
// records what is verified so far in the spent-token store.
#include <algorithm>
#include <atomic>
#include <thread>

#include "batch.hpp"
#include "progress.hpp"

namespace chaum_token {
namespace {

static_assert(redeem_chunk <= CHAUM_STORE_MAX_BATCH);

struct chunk {
    std::size_t begin;
    std::size_t end;
};

// Verifies tokens in order on threads of its own, for as long as it lives,
// and tells its owner how far from a given token on every one is verified.
class verifier_pool {
  public:
    verifier_pool(const bound_key &key, const std::vector<bytes> &tokens, unsigned threads,
                  std::vector<bytes> &ids, std::vector<verdict> &verdicts)
        : key_(key), tokens_(tokens), ids_(ids), verdicts_(verdicts),
          done_((tokens.size() + step - 1) / step) {
        const unsigned n = threads != 0 ? threads : all_cores();
        for (unsigned t = 0; t < n; t++)
            workers_.emplace_back([this] { work(); });
    }
    ~verifier_pool() {
        stop_ = true;
        for (std::thread &t : workers_)
            t.join();
    }
    verifier_pool(const verifier_pool &) = delete;
    verifier_pool &operator=(const verifier_pool &) = delete;

    // Waits until the tokens from |from| (a multiple of the step) on are
    // verified for a stretch, and returns its end: at least one step, at
    // most |most| tokens on.
    std::size_t verified_from(std::size_t from, std::size_t most) {
        const std::size_t first = from / step;
        for (std::size_t seen = done_[first].load(); seen < step_size(first);
             seen = done_[first].load())
            done_[first].wait(seen);
        std::size_t end = std::min(from + step, tokens_.size());
        const std::size_t limit = std::min(from + most, tokens_.size());
        while (end < limit && done_[end / step].load() == step_size(end / step))
            end = std::min(end + step, limit);
        return end;
    }

  private:
    // Tokens per completion count: the recorder can start after this many.
    static constexpr std::size_t step = 64;

    std::size_t step_size(std::size_t s) const {
        return std::min(step, tokens_.size() - s * step);
    }

    void work() {
        for (std::size_t i = next_++; i < tokens_.size() && !stop_; i = next_++) {
            bytes shown;
            verdicts_[i] = key_.verify(tokens_[i], ids_[i], shown);
            const std::size_t s = i / step;
            if (++done_[s] == step_size(s))
                done_[s].notify_one();
        }
    }

    const bound_key &key_;
    const std::vector<bytes> &tokens_;
    std::vector<bytes> &ids_;
    std::vector<verdict> &verdicts_;
    std::vector<std::atomic<std::size_t>> done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

// Records the chunk's valid tokens; those spent before become status::spent.
int record_chunk(chaum_store *store, byte_view key_id, const std::vector<bytes> &ids, chunk c,
                 std::vector<verdict> &verdicts) {
    std::vector<std::size_t> valid;
    std::vector<chaum_store_id> refs;
    for (std::size_t i = c.begin; i < c.end; i++) {
        if (verdicts[i].code != status::ok)
            continue;
        valid.push_back(i);
        refs.push_back({ids[i].data(), ids[i].size()});
    }
    if (valid.empty())
        return 1;
    std::vector<unsigned char> accepted(valid.size());
    // One token, one round trip.
    const int rc =
        valid.size() == 1
            ? chaum_store_redeem(store, key_id.data(), key_id.size(), refs[0].data, refs[0].len)
            : chaum_store_redeem_batch(store, key_id.data(), key_id.size(), refs.data(),
                                       refs.size(), accepted.data());
    if (rc < 0)
        return rc;
    if (valid.size() == 1)
        accepted[0] = static_cast<unsigned char>(rc);
    for (std::size_t k = 0; k < valid.size(); k++)
        if (accepted[k] != 1)
            verdicts[valid[k]] = refused(status::spent, "already spent");
    return 1;
}

} // namespace

redemption redeem_tokens(const bound_key &key, byte_view key_id, chaum_store *store,
                         const std::vector<bytes> &tokens, unsigned threads, bool quiet) {
    redemption out;
    out.verdicts.assign(tokens.size(), {});
    std::vector<bytes> ids(tokens.size());
    // Verification runs ahead on all cores; the recorder takes whatever is
    // verified by the time it is free, so that it starts early, batches more
    // when it falls behind and has little left when verification ends.
    verifier_pool verifiers(key, tokens, threads, ids, out.verdicts);
    while (out.decided < tokens.size()) {
        const chunk part{out.decided, verifiers.verified_from(out.decided, redeem_chunk)};
        const int rc = record_chunk(store, key_id, ids, part, out.verdicts);
        if (rc < 0) {
            out.store_code = rc;
            break;
        }
        out.decided = part.end;
        show_progress("redeem", out.decided, tokens.size(), quiet);
    }
    end_progress(tokens.size(), quiet);
    return out;
}

} // namespace chaum_token
