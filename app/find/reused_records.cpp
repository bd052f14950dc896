/*
 * Decides which images of a list can take their record from an earlier output instead of being
 * searched. The constructor loads that output once, choose() stamps the images and notes what is
 * reusable by place in the list, and write() later hands a noted record on by the same place. The
 * photo pointers that choose() keeps lead into described_, which is filled at construction and not
 * changed afterwards.
 */
#include "reused_records.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace velmar::find {

reused_records::reused_records(const options& opts, std::string search)
    : search_(std::move(search)), people_(opts.people), earlier_(read_earlier_output(opts.update))
{
    const dataset_format* found = earlier_.format();
    // Formats are compared by address, and only when one was asked for; otherwise the run follows
    // the format found.
    if (found && opts.format_given && found != opts.format)
        throw std::runtime_error(opts.update + " is in another format than the one asked for");
    format_ = found ? found : opts.format_given ? opts.format : &format_of_name(opts.update);
    if (people_)
        described_ = read_descriptors_beside(opts.update);
}

const described_photo* reused_records::described(const std::string& path, const file_stamp& stamp) const
{
    const auto found = described_.find(path);
    // A matching path is not enough: the key is made from the stamp and the search, so an entry
    // whose key differs counts as absent.
    return found != described_.end() && found->second.key == record_key(stamp, search_)
               ? &found->second
               : nullptr;
}

bool reused_records::has_record(const std::string& path, const file_stamp& stamp) const
{
    return people_ ? described(path, stamp) != nullptr : earlier_.find(path, stamp, search_) != nullptr;
}

bool reused_records::has_record(const std::string& path) const
{
    const std::optional<file_stamp> stamp = stamp_of(path);
    return stamp && has_record(path, *stamp);
}

std::vector<std::size_t> reused_records::choose(const std::vector<std::string>& images)
{
    // Starts afresh, so a second call drops what the first one kept.
    kept_.assign(images.size(), kept_record{});
    std::vector<std::size_t> searched;
    for (std::size_t i = 0; i < images.size(); ++i) {
        kept_record& kept = kept_[i];
        kept.stamp = stamp_of(images[i]).value_or(file_stamp{});
        if (people_)
            kept.photo = described(images[i], kept.stamp);
        else
            kept.record = earlier_.find(images[i], kept.stamp, search_);
        if (!kept.record && !kept.photo)
            searched.push_back(i);
    }
    return searched;
}

void reused_records::write(std::size_t i, const std::vector<std::string>& images, record_sink& outputs) const
{
    const kept_record& kept = kept_[i];
    if (kept.photo)
        outputs.reused(images[i], kept.stamp, *kept.photo);
    else
        outputs.reused(images[i], *kept.record);
}

}  // namespace velmar::find
