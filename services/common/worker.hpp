// SPDX-License-Identifier: Apache-2.0
// Per-worker-thread state: each worker thread of the server gets one object
// of the daemon's own, made on that thread the first time a handler there
// asks for it (request::worker()), and kept until the server stops. The
// issuer keeps its signer there (issuer/signer.hpp): each worker signs with
// signing contexts of its own, and signing takes no lock, so no signature
// waits for another thread.
//
//   struct signer final : chaum_service::worker_state { ... };
//   server.set_worker_factory([&](unsigned index) -> std::unique_ptr<worker_state> {
//       return signer::create(keys.current());   // nullptr when it fails
//   });
//   ... in a handler:
//   auto *mine = static_cast<signer *>(request.worker());
//   if (mine == nullptr) return response::refuse(503, "...", "worker_unavailable");
//
// A state that depends on something reloaded (keys after SIGHUP) notices the
// change itself, e.g. by a snapshot's generation (snapshot.hpp), since the
// server cannot reach into another thread's state.
#ifndef CHAUM_SERVICE_WORKER_HPP
#define CHAUM_SERVICE_WORKER_HPP

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace chaum_service {

struct worker_state {
    virtual ~worker_state() = default;
};

// Makes the state of the worker thread numbered |index| (0, 1, ... in the
// order threads first ask); nullptr when it cannot, and it is asked again
// on the thread's next request. It runs on that worker thread, under a lock
// shared by all of them, and must not throw.
using worker_factory = std::function<std::unique_ptr<worker_state>(unsigned index)>;

class worker_slots {
  public:
    void set_factory(worker_factory make) {
        make_ = std::move(make);
    }
    // current gives the calling thread's state, making it on first use.
    worker_state *current();

  private:
    std::mutex lock_;
    worker_factory make_;
    std::vector<std::unique_ptr<worker_state>> states_;
};

} // namespace chaum_service

#endif
