// SPDX-License-Identifier: Apache-2.0
// The origin's current issuer keys: those of the --issuer-key files and
// those the directory gave last, merged and published as one snapshot that
// handlers read. Each source replaces its own part; a part that fails to
// load keeps what it had.
//
// Threads: load_files runs on the main thread and the signal thread,
// take_directory on the directory's thread; both may run at once.
#ifndef CHAUM_ORIGIN_KEY_BOOK_HPP
#define CHAUM_ORIGIN_KEY_BOOK_HPP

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
    key_book(std::vector<std::string> files, chaum_service::metrics::counter_family &tokens)
        : files_(std::move(files)), tokens_(tokens) {}

    // load_files reads the key files again; false, logged, when one does not
    // read, and the files' part stays as it was.
    bool load_files();
    // take_directory replaces the directory's part with |keys|.
    void take_directory(std::vector<accepted_key> keys);

    const key_snapshot &current() const {
        return published_;
    }

  private:
    void publish();

    std::vector<std::string> files_;
    chaum_service::metrics::counter_family &tokens_;
    std::mutex lock_;
    std::vector<accepted_key> from_files_;
    std::vector<accepted_key> from_directory_;
    key_snapshot published_;
};

} // namespace chaum_origin

#endif
