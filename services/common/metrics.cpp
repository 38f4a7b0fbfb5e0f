// SPDX-License-Identifier: Apache-2.0
// Counters, histograms and gauges, and their text exposition.
#include "metrics.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace chaum_service::metrics {

namespace {

bool valid_name(std::string_view name, bool allow_colon) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                            (allow_colon && c == ':');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

[[noreturn]] void misuse(const std::string &what) {
    std::fprintf(stderr, "metrics: %s\n", what.c_str());
    std::abort();
}

void append_number(std::string &out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    out.append(text, ec == std::errc() ? end : text);
}

void append_escaped(std::string &out, std::string_view value) {
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

// {a="1",b="2"} with |extra| (le="...") last; nothing when there are no labels.
void append_labels(std::string &out, const std::vector<std::string> &names,
                   const label_values &values, std::string_view extra = {}) {
    if (names.empty() && extra.empty())
        return;
    out += '{';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ',';
        out += names[i];
        out += "=\"";
        append_escaped(out, values[i]);
        out += '"';
    }
    if (!extra.empty()) {
        if (!names.empty())
            out += ',';
        out += extra;
    }
    out += '}';
}

void append_header(std::string &out, const std::string &name, const std::string &help,
                   std::string_view type) {
    out += "# HELP " + name + ' ';
    for (const char c : help)
        out += c == '\n' ? ' ' : c;
    out += "\n# TYPE " + name + ' ';
    out += type;
    out += '\n';
}

void render_counters(std::string &out, const counter_family &f) {
    append_header(out, f.name(), f.help(), "counter");
    f.each([&](const label_values &values, const counter &c) {
        out += f.name();
        append_labels(out, f.labels(), values);
        out += ' ' + std::to_string(c.value()) + '\n';
    });
}

void render_histograms(std::string &out, const histogram_family &f) {
    append_header(out, f.name(), f.help(), "histogram");
    f.each([&](const label_values &values, const histogram &h) {
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i <= h.bounds().size(); ++i) {
            cumulative += h.bucket_count(i);
            std::string le = "le=\"";
            if (i < h.bounds().size())
                append_number(le, h.bounds()[i]);
            else
                le += "+Inf";
            le += '"';
            out += f.name() + "_bucket";
            append_labels(out, f.labels(), values, le);
            out += ' ' + std::to_string(cumulative) + '\n';
        }
        out += f.name() + "_sum";
        append_labels(out, f.labels(), values);
        out += ' ';
        append_number(out, h.sum());
        out += '\n' + f.name() + "_count";
        append_labels(out, f.labels(), values);
        out += ' ' + std::to_string(cumulative) + '\n';
    });
}

} // namespace

histogram::histogram(const std::vector<double> &bounds)
    : bounds_(bounds), counts_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
    for (std::size_t i = 0; i <= bounds_.size(); ++i)
        counts_[i].store(0, std::memory_order_relaxed);
}

void histogram::observe(double value) {
    const auto at = std::lower_bound(bounds_.begin(), bounds_.end(), value);
    counts_[static_cast<std::size_t>(at - bounds_.begin())].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
}

template <typename Child>
Child &family<Child>::with(std::initializer_list<std::string_view> values) {
    if (values.size() != labels_.size())
        misuse(name_ + ": " + std::to_string(values.size()) + " label values for " +
               std::to_string(labels_.size()) + " labels");
    {
        const std::shared_lock<std::shared_mutex> read(lock_);
        const auto found = children_.find(values);
        if (found != children_.end())
            return *found->second;
    }
    return with(label_values(values.begin(), values.end()));
}

template <typename Child>
Child &family<Child>::with(const label_values &values) {
    return *share(values);
}

template <typename Child>
std::shared_ptr<Child> family<Child>::share(const label_values &values) {
    if (values.size() != labels_.size())
        misuse(name_ + ": " + std::to_string(values.size()) + " label values for " +
               std::to_string(labels_.size()) + " labels");
    const std::unique_lock<std::shared_mutex> write(lock_);
    std::shared_ptr<Child> &child = children_[values];
    if (!child)
        child = make_();
    return child;
}

template <typename Child>
void family<Child>::drop(const label_values &values) {
    const std::unique_lock<std::shared_mutex> write(lock_);
    children_.erase(values);
}

template <typename Child>
void family<Child>::each(
    const std::function<void(const label_values &, const Child &)> &visit) const {
    const std::shared_lock<std::shared_mutex> read(lock_);
    for (const auto &[values, child] : children_)
        visit(values, *child);
}

template class family<counter>;
template class family<histogram>;

const std::vector<double> &latency_buckets() {
    static const std::vector<double> buckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                0.1,    0.25,  0.5,    1,     2.5,  5,     10};
    return buckets;
}

void registry::claim(const std::string &name, const std::vector<std::string> &labels) {
    if (!valid_name(name, true))
        misuse("not a metric name: " + name);
    for (const std::string &label : labels)
        if (!valid_name(label, false) || label == "le")
            misuse(name + ": not a label name: " + label);
    for (const auto &f : counters_)
        if (f->name() == name)
            misuse("registered twice: " + name);
    for (const auto &f : histograms_)
        if (f->name() == name)
            misuse("registered twice: " + name);
    for (const auto &g : gauges_)
        if (g.name == name)
            misuse("registered twice: " + name);
}

counter_family &registry::counters(std::string name, std::string help,
                                   std::vector<std::string> labels) {
    const std::unique_lock<std::shared_mutex> write(lock_);
    claim(name, labels);
    counters_.push_back(
        std::make_unique<counter_family>(std::move(name), std::move(help), std::move(labels),
                                         [] { return std::make_unique<counter>(); }));
    order_.emplace_back(0, counters_.size() - 1);
    return *counters_.back();
}

histogram_family &registry::histograms(std::string name, std::string help,
                                       std::vector<std::string> labels,
                                       std::vector<double> bounds) {
    const std::unique_lock<std::shared_mutex> write(lock_);
    claim(name, labels);
    if (!std::is_sorted(bounds.begin(), bounds.end()) ||
        std::adjacent_find(bounds.begin(), bounds.end()) != bounds.end())
        misuse(name + ": bucket bounds not strictly ascending");
    histograms_.push_back(std::make_unique<histogram_family>(
        std::move(name), std::move(help), std::move(labels),
        [bounds = std::move(bounds)] { return std::make_unique<histogram>(bounds); }));
    order_.emplace_back(1, histograms_.size() - 1);
    return *histograms_.back();
}

void registry::gauge(std::string name, std::string help, std::function<double()> read) {
    const std::unique_lock<std::shared_mutex> write(lock_);
    claim(name, {});
    gauges_.push_back({std::move(name), std::move(help), std::move(read)});
    order_.emplace_back(2, gauges_.size() - 1);
}

std::string registry::render() const {
    const std::shared_lock<std::shared_mutex> read(lock_);
    std::string out;
    for (const auto &[kind, index] : order_) {
        if (kind == 0) {
            render_counters(out, *counters_[index]);
        } else if (kind == 1) {
            render_histograms(out, *histograms_[index]);
        } else {
            const gauge_entry &g = gauges_[index];
            append_header(out, g.name, g.help, "gauge");
            out += g.name + ' ';
            append_number(out, g.read());
            out += '\n';
        }
    }
    return out;
}

} // namespace chaum_service::metrics
