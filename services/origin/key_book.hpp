// SPDX-License-Identifier: Apache-2.0
// The origin's current issuer keys: those of the --issuer-key and
// --issuer-private-key files and those the directory gave last, merged and published as one
// snapshot that handlers read. Each source replaces its own part; a part that fails to load keeps
// what it had. Metric series are kept for the published keys alone (key_counters.hpp).
//
// Threads: load_files runs on the main thread and the signal thread,
// take_directory on the directory's thread; both may run at once.
#ifndef CHAUM_ORIGIN_KEY_BOOK_HPP
#define CHAUM_ORIGIN_KEY_BOOK_HPP

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/metrics.hpp"
#include "common/snapshot.hpp"
#include "issuer_keys.hpp"

namespace chaum_origin {

using key_snapshot = chaum_service::snapshot<issuer_keys>;

class key_book {
  public:
    // The book of the public key files |files| and the private key files
    // |private_files|.
    key_book(std::vector<std::string> files, std::vector<std::string> private_files,
             chaum_service::metrics::counter_family &tokens)
        : files_(std::move(files)), private_files_(std::move(private_files)), tokens_(tokens) {}

    // load_files reads the key files again, public and private; false,
    // logged, when one does not read, and the files' part stays as it was.
    bool load_files();
    // take_directory replaces the directory's part with |keys|.
    void take_directory(std::vector<accepted_key> keys);

    const key_snapshot &current() const {
        return published_;
    }

  private:
    void publish();
    // Gives each key of |merged| its series, made anew or kept from the set
    // before, and retires the series of keys no longer in it.
    void count(issuer_keys &merged);

    std::vector<std::string> files_;
    std::vector<std::string> private_files_;
    chaum_service::metrics::counter_family &tokens_;
    std::mutex lock_;
    std::vector<accepted_key> from_files_;
    std::vector<accepted_key> from_directory_;
    // The series of the keys published last, by token key id and type; a
    // key that leaves the set has its series retired.
    std::map<std::pair<std::string, std::uint16_t>, std::shared_ptr<key_counters>> counted_;
    key_snapshot published_;
};

} // namespace chaum_origin

#endif
