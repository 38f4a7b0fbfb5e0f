// SPDX-License-Identifier: Apache-2.0
// Merging the keys of the files and of the directory.
#include "key_book.hpp"

#include <iterator>

#include "common/key_file.hpp"
#include "common/log.hpp"

namespace chaum_origin {

namespace svc = chaum_service;

bool key_book::load_files() {
    // With no key files configured nothing is published here; the first snapshot then comes from
    // take_directory.
    if (files_.empty() && private_files_.empty())
        return true;
    std::string why;
    std::optional<std::vector<accepted_key>> keys = read_key_files(files_, why);
    std::optional<std::vector<accepted_key>> private_keys;
    // private_keys stays empty if the public files failed, so the one test below covers both
    // reads, and why holds the first failure.
    if (keys)
        private_keys = read_private_key_files(private_files_, why);
    if (!private_keys) {
        svc::log::error("issuer keys not loaded: " + why);
        return false;
    }
    std::move(private_keys->begin(), private_keys->end(), std::back_inserter(*keys));
    // Taken only now, so that slow file reads do not hold up take_directory. It must cover publish
    // too, which reads both parts and changes counted_.
    const std::lock_guard<std::mutex> hold(lock_);
    from_files_ = std::move(*keys);
    publish();
    return true;
}

void key_book::take_directory(std::vector<accepted_key> keys) {
    const std::lock_guard<std::mutex> hold(lock_);
    from_directory_ = std::move(keys);
    publish();
}

// Called by publish with lock_ held. A key that stays in the set keeps its counters object, so its
// counts carry on across a reload.
void key_book::count(issuer_keys &merged) {
    std::map<std::pair<std::string, std::uint16_t>, std::shared_ptr<key_counters>> next;
    for (accepted_key &k : merged.keys) {
        auto name = std::make_pair(k.id_hex, k.type);
        const auto had = counted_.find(name);
        k.counts =
            had != counted_.end()
                ? had->second
                : std::make_shared<key_counters>(tokens_, k.id_hex, svc::token_type_label(k.type));
        next.emplace(std::move(name), k.counts);
    }
    // A series is retired as it leaves counted_, so a later call cannot find it and retire it
    // again. Older snapshots may still hold the object and count on it.
    for (const auto &[name, counts] : counted_)
        if (next.find(name) == next.end())
            counts->retire();
    counted_ = std::move(next);
}

void key_book::publish() {
    auto merged = std::make_shared<issuer_keys>();
    merged->keys = from_files_;
    // File keys go in first, so where a directory key has the same id, the file's mode and
    // not-before win. Repeats within the directory are dropped likewise.
    for (const accepted_key &k : from_directory_)
        if (merged->find(k.id.data()) == nullptr)
            merged->keys.push_back(k);
    // Must come before the snapshot is published: handlers would otherwise meet keys whose counts
    // is still null.
    count(*merged);
    std::string line =
        "accepting tokens of " + std::to_string(merged->keys.size()) + " issuer keys:";
    for (const accepted_key &k : merged->keys)
        svc::append_key(line, k.type, k.id_hex);
    svc::log::info(line);
    published_.publish(std::move(merged));
}

} // namespace chaum_origin
