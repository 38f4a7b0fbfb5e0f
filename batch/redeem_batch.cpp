// SPDX-License-Identifier: Apache-2.0
// The redemption of a batch: verification on all cores while the store's
// group commit records what is verified so far.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "batch.hpp"
#include "progress.hpp"

namespace chaum_token {
namespace {

static_assert(redeem_chunk <= CHAUM_STORE_MAX_BATCH);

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

// The store's side of a batch: a committer on the batch's store that records
// valid tokens in groups as they are handed over, in order, and stops at its
// first failure, so that the tokens recorded are those before it; and each
// token's answer as it comes.
class recorder {
  public:
    recorder(byte_view key_id, std::size_t count)
        : key_id_(key_id), answers_(count, not_handed_over), slots_(count) {
        for (std::size_t i = 0; i < count; i++)
            slots_[i] = {this, i};
    }
    ~recorder() {
        chaum_store_committer_close(committer_);
    }
    recorder(const recorder &) = delete;
    recorder &operator=(const recorder &) = delete;

    // Starts the committer on |store|, which stays the caller's.
    int start(chaum_store *store) {
        chaum_store_committer_options options;
        chaum_store_committer_options_init(&options);
        options.max_group = redeem_chunk;
        options.max_queue = answers_.size();
        options.flags = CHAUM_STORE_COMMITTER_HALT_ON_FAILURE;
        return chaum_store_committer_use(&committer_, &store, 1, &options);
    }

    // Hands token |i| over; false once the committer refuses, having
    // stopped at a failure.
    bool hand_over(std::size_t i, const bytes &id) {
        handed_over_.fetch_add(1);
        const int rc = chaum_store_committer_submit(committer_, key_id_.data(), key_id_.size(),
                                                    id.data(), id.size(), 0, &answer, &slots_[i]);
        if (rc > 0)
            return true;
        answer(&slots_[i], rc);
        return false;
    }

    // Waits for the answers to every token handed over.
    void wait(std::size_t total, bool quiet) {
        std::unique_lock lock(mutex_);
        while (answered_.load() < handed_over_.load()) {
            show_progress("redeem", answered_.load(), total, quiet);
            changed_.wait_for(lock, progress_interval);
        }
    }

    std::size_t answered() const {
        return answered_.load();
    }

    // Once every answer is in: the tokens spent before become status::spent,
    // and |out| says how far the batch got. The committer stops at its first
    // failure, so every token before the first that failed was decided, and
    // none after it was recorded.
    void settle(redemption &out) {
        std::size_t decided = 0;
        for (std::size_t i = 0; i < answers_.size(); i++) {
            if (answers_[i] < 0) {
                out.store_code = answers_[i];
                char detail[store_detail_capacity];
                chaum_store_committer_last_failure(committer_, detail, sizeof detail);
                out.store_detail = detail;
                break;
            }
            if (answers_[i] == 0)
                out.verdicts[i] = refused(status::spent, "already spent");
            if (answers_[i] != not_handed_over)
                decided = i + 1;
        }
        out.decided = out.store_code < 0 ? decided : answers_.size();
    }

  private:
    static constexpr int not_handed_over = 2;
    static constexpr std::size_t store_detail_capacity = 512;
    static constexpr auto progress_interval = std::chrono::milliseconds(100);

    struct slot {
        recorder *owner;
        std::size_t index;
    };

    // Each answer on its own slot; the lock only for the one that may be the
    // last, so that the waiter cannot miss it.
    static void answer(void *arg, int verdict) {
        const slot *s = static_cast<slot *>(arg);
        recorder &r = *s->owner;
        r.answers_[s->index] = verdict;
        if (r.answered_.fetch_add(1) + 1 == r.handed_over_.load()) {
            const std::lock_guard lock(r.mutex_);
            r.changed_.notify_one();
        }
    }

    byte_view key_id_;
    chaum_store_committer *committer_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> answers_;
    std::vector<slot> slots_;
    std::atomic<std::size_t> handed_over_{0};
    std::atomic<std::size_t> answered_{0};
};

} // namespace

redemption redeem_tokens(const bound_key &key, byte_view key_id, chaum_store *store,
                         const std::vector<bytes> &tokens, unsigned threads, bool quiet) {
    redemption out;
    out.verdicts.assign(tokens.size(), {});
    std::vector<bytes> ids(tokens.size());
    recorder recorded(key_id, tokens.size());
    if (const int rc = recorded.start(store); rc <= 0) {
        out.store_code = rc;
        out.store_detail = chaum_store_detail();
        return out;
    }
    // Verification runs ahead on all cores; each token verified is handed
    // to the committer in the batch's order, which records what has come by
    // the time it is free: it starts early, records more at once when it
    // falls behind and has little left when verification ends.
    {
        verifier_pool verifiers(key, tokens, threads, ids, out.verdicts);
        bool going = true;
        for (std::size_t from = 0; going && from < tokens.size();) {
            const std::size_t end = verifiers.verified_from(from, redeem_chunk);
            for (std::size_t i = from; going && i < end; i++)
                if (out.verdicts[i].code == status::ok)
                    going = recorded.hand_over(i, ids[i]);
            from = end;
            show_progress("redeem", recorded.answered(), tokens.size(), quiet);
        }
    }
    recorded.wait(tokens.size(), quiet);
    recorded.settle(out);
    end_progress(tokens.size(), quiet);
    return out;
}

} // namespace chaum_token
