// SPDX-License-Identifier: Apache-2.0
// Metrics in the Prometheus text exposition format (version 0.0.4): counter
// and histogram families with labels, and gauges read when scraped.
//
//   auto &issued = registry.counters("chaum_issuer_tokens_issued_total",
//                                    "Tokens issued, by key and token type",
//                                    {"key", "type"});
//   issued.with({key_id_hex, "2"}).add();
//
// with() finds or makes the child of those label values and returns a
// reference that stays valid as long as the registry: a hot path that knows
// its labels in advance keeps the reference and pays one relaxed atomic add;
// with() itself takes a reader lock (a writer lock only the first time a set
// of values appears). Label values must come from a small set the service
// chooses (endpoint names, statuses, key ids, its own reasons), never from a
// request: each new value is a new series, kept for the life of the process
// unless the service drops it (share() and drop(), for label values that
// come and go).
//
// Threads: every call may run on any thread at once. Families are made
// before the workers start (their names are checked then); the registry is
// neither copied nor moved.
#ifndef CHAUM_SERVICE_METRICS_HPP
#define CHAUM_SERVICE_METRICS_HPP

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace chaum_service::metrics {

class counter {
  public:
    void add(std::uint64_t n = 1) {
        value_.fetch_add(n, std::memory_order_relaxed);
    }
    std::uint64_t value() const {
        return value_.load(std::memory_order_relaxed);
    }

  private:
    std::atomic<std::uint64_t> value_{0};
};

class histogram {
  public:
    // |bounds| are the buckets' upper bounds, ascending; +Inf is implied.
    explicit histogram(const std::vector<double> &bounds);
    void observe(double value);

    const std::vector<double> &bounds() const {
        return bounds_;
    }
    // bucket_count(i) is the number of observations in bucket i alone (not
    // cumulative); i == bounds().size() is the +Inf bucket.
    std::uint64_t bucket_count(std::size_t i) const {
        return counts_[i].load(std::memory_order_relaxed);
    }
    double sum() const {
        return sum_.load(std::memory_order_relaxed);
    }

  private:
    std::vector<double> bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
    std::atomic<double> sum_{0};
};

using label_values = std::vector<std::string>;

// Orders label values, stored or looked up as views, without copying them.
struct labels_less {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](const auto &x, const auto &y) { return std::string_view(x) < std::string_view(y); });
    }
};

// The children of one metric name, one per set of label values.
template <typename Child>
class family {
  public:
    family(std::string name, std::string help, std::vector<std::string> labels,
           std::function<std::unique_ptr<Child>()> make)
        : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)),
          make_(std::move(make)) {}

    // with gives the child of |values|, one per label in the family's order.
    // WARNING: the values must be as many as the labels; a wrong count is a
    // programming error and aborts.
    Child &with(std::initializer_list<std::string_view> values);
    Child &with(const label_values &values);
    // share gives the child of |values| (made as with() makes it) to an
    // owner of its own: it stays valid after drop().
    std::shared_ptr<Child> share(const label_values &values);
    // drop removes the child of |values| from the family and from what is
    // rendered, for series whose labels come and go (the keys a service
    // currently accepts). WARNING: a reference that with() gave is then
    // dangling; only share()'s owners may go on using the child.
    void drop(const label_values &values);

    const std::string &name() const {
        return name_;
    }
    const std::string &help() const {
        return help_;
    }
    const std::vector<std::string> &labels() const {
        return labels_;
    }
    // each calls |visit| with every child in the order of its label values,
    // under the reader lock.
    void each(const std::function<void(const label_values &, const Child &)> &visit) const;

  private:
    std::string name_;
    std::string help_;
    std::vector<std::string> labels_;
    std::function<std::unique_ptr<Child>()> make_;
    mutable std::shared_mutex lock_;
    std::map<label_values, std::shared_ptr<Child>, labels_less> children_;
};

using counter_family = family<counter>;
using histogram_family = family<histogram>;

// Buckets from 0.5 ms to 10 s, for request latencies in seconds.
const std::vector<double> &latency_buckets();

class registry {
  public:
    registry() = default;
    registry(const registry &) = delete;
    registry &operator=(const registry &) = delete;

    // counters registers a counter family; a name ending in _total by
    // convention. WARNING: names and labels must be valid Prometheus names
    // ([a-zA-Z_:][a-zA-Z0-9_:]*, labels without ':') and a name registered
    // once; a wrong one is a programming error and aborts.
    counter_family &counters(std::string name, std::string help,
                             std::vector<std::string> labels = {});
    histogram_family &histograms(std::string name, std::string help,
                                 std::vector<std::string> labels, std::vector<double> bounds);
    // gauge registers a value without labels that |read| gives when scraped
    // (connections open, requests in flight); |read| runs on the scraping
    // thread and must be safe to call from any thread.
    void gauge(std::string name, std::string help, std::function<double()> read);

    // render gives every family in the exposition format, in the order they
    // were registered, each child's labels escaped.
    std::string render() const;

  private:
    struct gauge_entry {
        std::string name;
        std::string help;
        std::function<double()> read;
    };
    void claim(const std::string &name, const std::vector<std::string> &labels);

    mutable std::shared_mutex lock_;
    std::vector<std::unique_ptr<counter_family>> counters_;
    std::vector<std::unique_ptr<histogram_family>> histograms_;
    std::vector<gauge_entry> gauges_;
    // The order of registration: the kind (0 counter, 1 histogram, 2 gauge)
    // and the index in its list.
    std::vector<std::pair<int, std::size_t>> order_;
};

// The exposition format's media type, for GET /metrics.
inline constexpr std::string_view content_type = "text/plain; version=0.0.4; charset=utf-8";

} // namespace chaum_service::metrics

#endif
