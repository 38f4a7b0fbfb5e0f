// SPDX-License-Identifier: Apache-2.0
// A request's steps through the HTTP library. Limits and routing are decided
// when the headers are in. A request whose body is over the limit, or
// cannot be framed, is answered then, before any body byte is read (the
// library then closes the connection rather than read the body, and the
// close lingers); any other refused request is answered at its end, its
// body read past and dropped, which keeps the connection alive. A deferred
// route's request waits on its connection, suspended, for its answer.
#include "exchange.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "head.hpp"
#include "log.hpp"

namespace chaum_service {

namespace {

// Stands in for the endpoint in logs and counters when no route was found, and for requests the
// library answered itself.
constexpr std::string_view no_endpoint = "none";

// The library calls this once per header or query argument, with |cls| the vector to fill. It is
// called from C code, so an exception from an allocation is caught here and turned into MHD_NO,
// which ends the iteration.
MHD_Result add_field(void *cls, MHD_ValueKind, const char *key, std::size_t key_size,
                     const char *value, std::size_t value_size) {
    auto *fields = static_cast<std::vector<field> *>(cls);
    try {
        // A query argument without '=' comes with a null value and is kept with an empty one: "?a"
        // gives the name "a" and "".
        fields->push_back({std::string(key, key_size),
                           value == nullptr ? std::string() : std::string(value, value_size)});
    } catch (...) {
        return MHD_NO;
    }
    return MHD_YES;
}

// Gives the peer's address as text, without its port. "unknown" means the library had no address
// to give; a family other than IPv4 and IPv6 is reported as "unix".
std::string client_address_of(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return "unknown";
    const sockaddr *addr = info->client_addr;
    // INET6_ADDRSTRLEN covers the longest IPv6 text and its final zero, so the one buffer serves
    // IPv4 too.
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(addr)->sin_addr, text,
                    sizeof text);
    else if (addr->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr, text,
                    sizeof text);
    else
        return "unix";
    return text;
}

std::size_t header_bytes(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    return info == nullptr ? 0 : info->header_size;
}

// The status the library answered with itself (0: none).
unsigned library_status(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    return info == nullptr ? 0 : info->http_status;
}

// Names the library's own answers for the refusal counter and the log. A status without a case of
// its own, such as 400, counts as "malformed".
std::string_view library_reason(unsigned status) {
    switch (status) {
    case status::header_fields_too_large:
        return "headers_too_large";
    case 414:
        return "uri_too_long";
    case status::content_too_large:
        return "body_too_large";
    default:
        return "malformed";
    }
}

// Gives the label under which complete() counts a request that ended without a full answer.
std::string_view termination_name(MHD_RequestTerminationCode termination) {
    switch (termination) {
    case MHD_REQUEST_TERMINATED_COMPLETED_OK:
        return "completed";
    case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED:
        return "timeout";
    case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN:
        return "shutdown";
    case MHD_REQUEST_TERMINATED_READ_ERROR:
        return "read_error";
    case MHD_REQUEST_TERMINATED_CLIENT_ABORT:
        return "client_abort";
    default:
        return "error";
    }
}

// Writes one line per refusal, for example "refused none: 404 not_found"; |by| is appended as it
// is, so it brings its own leading space.
void log_refusal(std::string_view endpoint, unsigned status, std::string_view reason,
                 std::string_view by = {}) {
    std::string line = "refused ";
    line += endpoint;
    line += ": " + std::to_string(status) + ' ';
    line += reason;
    line += by;
    // Server failures are logged as errors, refusals below them as information. The parameter
    // |status| does not hide the scope of the same name, as lookup before "::" ignores variables.
    log::write(status >= status::internal_error ? log_level::error : log_level::info, line);
}

} // namespace

// The clock starts here, so the time that complete() reports includes reading the headers and the
// body. |context| is kept by reference and must outlive the exchange. A null target counts as
// valid.
exchange::exchange(const listener_context &context, watchdog::connection *watched,
                   const char *target)
    : context_(context), watched_(watched), started_(std::chrono::steady_clock::now()),
      target_ok_(target == nullptr || target_is_valid(target)) {
    request_.workers_ = context.workers;
}

// A reply may still hold the state after the request has ended. abandon() takes it out of its line
// and clears its connection, so neither the deadline thread nor a late send can resume a
// connection that is gone.
exchange::~exchange() {
    if (deferred_ != nullptr)
        context_.deferred->abandon(*deferred_);
}

// The view may point into |request_|, so it must not be kept longer than the exchange.
std::string_view exchange::endpoint() const {
    return request_.endpoint_.empty() ? no_endpoint : std::string_view(request_.endpoint_);
}

// The stage tells the first call from the later ones, and the upload size tells a body chunk from
// the end of the body. The call after a resumed connection carries no data either, so it also
// reaches finish().
MHD_Result exchange::step(MHD_Connection *connection, const char *url, const char *method,
                          const char *version, const char *upload_data,
                          std::size_t *upload_data_size) {
    if (stage_ == stage::headers)
        return begin(connection, url, method, version);
    if (*upload_data_size > 0)
        return take_body(upload_data, upload_data_size);
    return finish(connection);
}

// A false result makes begin() return MHD_NO, which closes the connection without an answer.
bool exchange::read_request(MHD_Connection *connection, const char *url, const char *method) {
    try {
        request_.method_ = method;
        request_.path_ = url;
        request_.client_address_ = client_address_of(connection);
    } catch (...) {
        return false;
    }
    return MHD_get_connection_values_n(connection, MHD_HEADER_KIND, add_field,
                                       &request_.headers_) >= 0 &&
           MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, add_field,
                                       &request_.query_) >= 0;
}

// Returns a default response when a route is found, and the callers take an empty |reason| to mean
// "not refused". Every refusal must therefore carry a reason, or it would pass for a success.
response exchange::route_request() {
    const route_match match = context_.routes->match(request_.method_, request_.path_);
    if (match.found != nullptr) {
        route_ = match.found;
        request_.endpoint_ = route_->endpoint;
        return {};
    }
    // An empty |allow| gives 404; otherwise the answer is 405 and lists the methods in Allow.
    if (match.allow.empty())
        return response::refuse(status::not_found, "not found", "not_found");
    return response::refuse(status::method_not_allowed, "method not allowed", "method_not_allowed")
        .with_header("Allow", match.allow);
}

// Returns the refusal, or a response with an empty reason when the request may go on. |early|
// tells begin() to answer now instead of at the end of the body.
response exchange::check_request(MHD_Connection *connection, const char *version,
                                 std::size_t &declared, bool &early) {
    // Holds for the return on a failed head check; once the head has passed, only the declared
    // size decides.
    early = true;
    const head_check head =
        check_head(target_ok_, header_bytes(connection), context_.max_header_bytes,
                   version == nullptr ? "" : version, request_.headers_);
    declared = head.declared;
    if (head.status != 0)
        return response::refuse(head.status, head.text, head.reason);
    early = declared > context_.max_body_bytes;
    // Routing comes before the size refusal, so an oversized body is counted under its route's
    // endpoint. An oversized request to an unknown path gets 404, still early.
    response routed = route_request();
    if (!routed.reason.empty())
        return routed;
    if (early)
        return response::refuse(status::content_too_large, "request body too large",
                                "body_too_large");
    return {};
}

MHD_Result exchange::begin(MHD_Connection *connection, const char *url, const char *method,
                           const char *version) {
    if (!read_request(connection, url, method))
        return MHD_NO;
    // Set before any return below, so that the next call goes on to the body or the end rather
    // than starting over.
    stage_ = stage::body;
    std::size_t declared = 0;
    bool early = false;
    refusal_ = check_request(connection, version, declared, early);
    refused_ = !refusal_.reason.empty();
    // With a limit of 1000 bytes, a declared 5000 is answered here; a 404 with a declared 200
    // waits for finish() while take_body() drops the 200 bytes.
    if (refused_ && early) {
        answered_early_ = true;
        return answer(connection, refusal_);
    }
    if (declared == 0)
        return MHD_YES;
    // Reported for a refused request too, since its body is still read from the client.
    context_.dog->body_started(watched_);
    if (refused_)
        return MHD_YES;
    try {
        // |declared| is within max_body_bytes here, as a larger one was refused early, so a client
        // cannot make this reserve more than the limit.
        request_.body_.reserve(declared);
    } catch (...) {
        return MHD_NO;
    }
    return MHD_YES;
}

MHD_Result exchange::take_body(const char *data, std::size_t *size) {
    // The body of a refused request is read past, so that the connection
    // stays usable; its length is within the limit.
    if (refused_) {
        *size = 0;
        return MHD_YES;
    }
    // Checks the bytes that really arrive: with a limit of 10 and 8 held, a chunk of 3 makes 11
    // and ends the connection. Exactly 10 is accepted.
    if (request_.body_.size() + *size > context_.max_body_bytes)
        return MHD_NO;
    try {
        request_.body_.append(data, *size);
    } catch (...) {
        return MHD_NO;
    }
    *size = 0;
    // A size of 0 tells the library that the whole chunk was consumed; what is left over would be
    // offered again.
    return MHD_YES;
}

// Turns an exception into a 500, as it must not unwind through the library's C frames.
response exchange::run_handler() {
    try {
        return route_->run(request_);
    } catch (...) {
        return response::refuse(status::internal_error, "internal error", "handler_failed");
    }
}

// Reached at the end of the body and again after a deferred request is resumed. The order of the
// tests matters: an answered request must not queue a second response, and a waiting one must not
// run its handler again.
MHD_Result exchange::finish(MHD_Connection *connection) {
    if (stage_ == stage::answered)
        return MHD_YES;
    // The connection is resumed only by the call that settles the state, so the answer is there to
    // take.
    if (stage_ == stage::waiting)
        return answer(connection, context_.deferred->take(*deferred_));
    if (refused_)
        return answer(connection, refusal_);
    context_.dog->handler_running(watched_);
    if (route_->later)
        return defer(connection);
    return answer(connection, run_handler());
}

// The handler starts the work and returns; unless it has answered by then,
// the connection is suspended until the answer (or the deadline) resumes it
// and the library calls the access handler again, which lands in finish().
MHD_Result exchange::defer(MHD_Connection *connection) {
    deferred_ = context_.deferred->open(*route_);
    if (deferred_ == nullptr)
        return answer(connection, route_->fallback);
    // Set before the connection can be suspended, so that the call after the resume takes the
    // answer instead of running the handler again.
    stage_ = stage::waiting;
    try {
        route_->later(request_, reply(deferred_));
    } catch (...) {
        // settle() leaves an existing answer alone: a handler that sent its answer and then threw
        // keeps the one it sent.
        context_.deferred->settle(*deferred_, response::refuse(status::internal_error,
                                                               "internal error", "handler_failed"));
    }
    // True means the connection is set aside and nothing may be queued yet. False means a send,
    // the deadline or the failure above has settled the state already, so the answer is taken at
    // once.
    if (context_.deferred->suspend(*deferred_, connection))
        return MHD_YES;
    return answer(connection, context_.deferred->take(*deferred_));
}

// All answers given by this exchange pass through here, so the refusal counts, the draining header
// and the watchdog's notice are handled in one place.
MHD_Result exchange::answer(MHD_Connection *connection, const response &r) {
    stage_ = stage::answered;
    const std::string_view endpoint = this->endpoint();
    // The library copies the body because |r| is often a temporary, gone before the bytes are
    // sent. The cast only satisfies the C signature.
    MHD_Response *out = MHD_create_response_from_buffer(
        r.body.size(), const_cast<char *>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (out == nullptr)
        return MHD_NO;
    bool headers_ok = r.content_type.empty() ||
                      MHD_add_response_header(out, "Content-Type", r.content_type.c_str());
    for (const field &h : r.headers)
        headers_ok = headers_ok && MHD_add_response_header(out, h.name.c_str(), h.value.c_str());
    // While draining, the client is told not to reuse the connection.
    if (context_.draining->load(std::memory_order_relaxed))
        headers_ok = headers_ok && MHD_add_response_header(out, "Connection", "close");
    if (!headers_ok) {
        // The half-built response is released before a 500 takes its place; that one is counted as
        // "bad_response_header".
        MHD_destroy_response(out);
        log::error("a handler of " + std::string(endpoint) + " gave a header that cannot be sent");
        return answer(connection, response::refuse(status::internal_error, "internal error",
                                                   "bad_response_header"));
    }
    const MHD_Result queued = MHD_queue_response(connection, r.status, out);
    // Queueing takes the library's own reference, so this one is dropped whether or not the
    // queueing worked.
    MHD_destroy_response(out);
    if (queued != MHD_YES)
        return MHD_NO;
    // Recorded only once queued: complete() reads a status of 0 as "this exchange gave no answer".
    status_ = r.status;
    if (!r.reason.empty()) {
        context_.metrics->refused(endpoint, r.reason);
        log_refusal(endpoint, r.status, r.reason);
    }
    context_.dog->response_queued(watched_);
    return MHD_YES;
}

// Counts the request in one of three ways: answered here and fully sent, answered by the library,
// or unanswered. A queued 200 whose client aborts is counted as unanswered, under "client_abort".
void exchange::complete(MHD_Connection *connection, MHD_RequestTerminationCode termination) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const std::string_view endpoint = this->endpoint();
    if (status_ != 0 && termination == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        context_.metrics->answered(endpoint, status_, seconds);
        return;
    }
    // The library is asked only when nothing was queued here; otherwise its status could be this
    // exchange's own.
    const unsigned by_library = status_ == 0 ? library_status(connection) : 0;
    if (by_library != 0) {
        // Makes unread_left() true, since the library may have answered before reading everything
        // the client sends.
        answered_early_ = true;
        const std::string_view reason = library_reason(by_library);
        context_.metrics->answered(no_endpoint, by_library, seconds);
        context_.metrics->refused(no_endpoint, reason);
        log_refusal(no_endpoint, by_library, reason, " (answered by the HTTP library)");
        return;
    }
    context_.metrics->unanswered(termination_name(termination));
}

void exchange::dropped() {
    // A label that termination_name() does not give, so these stay apart from the requests the
    // library completed.
    context_.metrics->unanswered("dropped");
    log::info("dropped " + std::string(endpoint()) +
              ": the HTTP library closed the connection without an answer");
}

} // namespace chaum_service
