// SPDX-License-Identifier: Apache-2.0
// Header lookups on a request.
#include "request.hpp"

#include "worker.hpp"

namespace chaum_service {

// Passes the request's stored headers to the shared field lookups, and asks the worker slots for
// the calling thread's state.
header_lookup request::header(std::string_view name) const {
    return find_header(headers_, name);
}

std::vector<std::string_view> request::header_values(std::string_view name) const {
    return find_header_values(headers_, name);
}

worker_state *request::worker() const {
    // The pointer starts null, so a request given no slots yields nullptr.
    return workers_ == nullptr ? nullptr : workers_->current();
}

} // namespace chaum_service
