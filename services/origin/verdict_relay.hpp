// SPDX-License-Identifier: Apache-2.0
// Verdicts handed from the store committer's threads to a thread of the
// origin's own, which answers them: a connection of the committer goes back
// to the store as soon as its group is recorded, rather than after
// answering each of its tokens (the response built, its connection woken),
// which with SQLite's one connection is time the next group would wait.
//
// Threads: pass may be called from any thread at once; the handlers run on
// the relay's thread, one at a time.
#ifndef CHAUM_ORIGIN_VERDICT_RELAY_HPP
#define CHAUM_ORIGIN_VERDICT_RELAY_HPP

#include <chaum/store.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace chaum_origin {

using redeemed = chaum::store::group_committer::outcome;

class redeemer;

// What answers one token once its verdict is in.
class verdict_handler {
  public:
    virtual ~verdict_handler() = default;
    // answered is called once with the token's outcome; the handler is
    // deleted after.
    virtual void answered(redeemed what) noexcept = 0;

  private:
    friend class redeemer;
    redeemer *from_ = nullptr; // the redeemer it was handed to
};

class verdict_relay {
  public:
    // The relay's thread starts at once.
    verdict_relay();
    // Answers what it holds, then stops; nothing may pass meanwhile.
    ~verdict_relay();
    verdict_relay(const verdict_relay &) = delete;
    verdict_relay &operator=(const verdict_relay &) = delete;

    // pass hands over |handler|, which the relay owns from now on, to be
    // answered |what|; it takes a lock for a moment and never blocks
    // otherwise (without memory for the hand-over it answers at once).
    void pass(verdict_handler *handler, redeemed what) noexcept;

  private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::pair<verdict_handler *, redeemed>> waiting_;
    bool sleeping_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace chaum_origin

#endif
