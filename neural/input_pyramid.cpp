#include "input_pyramid.h"

#include <algorithm>
#include <cmath>

#include <dlib/image_transforms/image_pyramid.h>

// Built with -ffp-contract=off: every sum and product below is rounded as
// dlib rounds it, never fused into one multiply-add.
namespace velmar {

namespace {

// Floats readable past a row's end (see bilinear_columns).
constexpr std::size_t row_slack = 16;

std::vector<dlib::rectangle> tiled_layout(const face_net& net, long rows, long cols, long& out_rows,
                                          long& out_cols)
{
    std::vector<dlib::rectangle> tiles;
    dlib::impl::compute_tiled_image_pyramid_details(dlib::pyramid_down<6>(), rows, cols, net.pyramid_padding,
                                                     net.pyramid_outer_padding, tiles, out_rows, out_cols);
    return tiles;
}

}  // namespace

std::size_t pyramid_rows::capacity() const
{
    std::size_t floats = 0;
    for (const cached_row& slot : slots)
        floats += slot.values.capacity();
    return floats;
}

std::size_t input_pyramid::kept_size(const face_net& net, long rows, long cols)
{
    long out_rows = 0, out_cols = 0;
    const std::vector<dlib::rectangle> tiles = tiled_layout(net, rows, cols, out_rows, out_cols);
    std::size_t size = 0;
    for (std::size_t k = kept_from; k < tiles.size(); ++k)
        size += 3 * static_cast<std::size_t>(tiles[k].width() * tiles[k].height());
    return size + row_slack;
}

input_pyramid::input_pyramid(const face_net& net, const rgb_rows& image,
                             std::vector<float>& kept, int threads, const std::atomic<bool>* cancelled,
                             void (*bilinear)(const bilinear_columns&, float*))
    : image_(image), bilinear_(bilinear), avg_{net.avg_red, net.avg_green, net.avg_blue}, kept_(kept)
{
    tiles_ = tiled_layout(net, image.rows, image.cols, rows_, cols_);
    plans_.resize(tiles_.size());
    std::size_t kept_floats = 0;
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        level_plan& plan = plans_[k];
        plan.rows = tiles_[k].height();
        plan.cols = tiles_[k].width();
        if (k >= kept_from) {
            plan.kept_offset = kept_floats;
            kept_floats += 3 * static_cast<std::size_t>(plan.rows * plan.cols);
        }
        if (k == 0)
            continue;
        // resize_image's bilinear steps from the level above (sr by sc) to
        // this one, worked out as its loops work them out.
        const long sr = tiles_[k - 1].height(), sc = tiles_[k - 1].width();
        const long dr = plan.rows, dc = plan.cols;
        const double x_scale = (sc - 1) / static_cast<double>(std::max<long>(dc - 1, 1));
        const double y_scale = (sr - 1) / static_cast<double>(std::max<long>(dr - 1, 1));
        double y = -y_scale;
        for (long r = 0; r < dr; ++r) {
            y += y_scale;
            const long top = static_cast<long>(std::floor(y));
            plan.top.push_back(top);
            plan.bottom.push_back(std::min(top + 1, sr - 1));
            plan.tb.push_back(y - top);
        }
        plan.left.assign(static_cast<std::size_t>(dc), 0);
        plan.right.assign(static_cast<std::size_t>(dc), 0);
        plan.lr.assign(static_cast<std::size_t>(dc), 0.0f);
        plan.inv_lr.assign(static_cast<std::size_t>(dc), 0.0f);
        // Four columns at a time in floats, the x of each lane stepping by
        // four columns, until a lane's right column would leave the row.
        double x = -4 * x_scale;
        const float step = static_cast<float>(4 * x_scale);
        float lane[4] = {static_cast<float>(x), static_cast<float>(x + x_scale), static_cast<float>(x + 2 * x_scale),
                         static_cast<float>(x + 3 * x_scale)};
        long c = 0;
        for (;; c += 4) {
            int left[4];
            float frac[4];
            for (int i = 0; i < 4; ++i) {
                lane[i] += step;
                left[i] = static_cast<int>(lane[i]);  // truncation, as cvttps
                frac[i] = lane[i] - static_cast<float>(left[i]);
            }
            if (left[3] + 1 >= sc || c + 4 > dc)
                break;
            for (int i = 0; i < 4; ++i) {
                const auto at = static_cast<std::size_t>(c + i);
                plan.left[at] = left[i];
                plan.right[at] = left[i] + 1;
                plan.lr[at] = frac[i];
                plan.inv_lr[at] = 1 - frac[i];
            }
        }
        plan.vector_cols = c;
        plan.offsets.assign(static_cast<std::size_t>(c), 0);
        for (long i = 0; i < c; ++i) {
            const auto at = static_cast<std::size_t>(i);
            plan.offsets[at] = plan.left[at] - plan.left[static_cast<std::size_t>(i & ~7L)];
            // A vector kernel reads two vectors from a block's first left.
            if (plan.offsets[at] + 1 >= 16)
                bilinear_ = portable_bilinear_rows;
        }
        // The rest one at a time in doubles.
        x = -x_scale + c * x_scale;
        for (; c < dc; ++c) {
            x += x_scale;
            const long left = static_cast<long>(std::floor(x));
            const auto at = static_cast<std::size_t>(c);
            plan.left[at] = static_cast<int>(left);
            plan.right[at] = static_cast<int>(std::min(left + 1, sc - 1));
            plan.lr[at] = static_cast<float>(x - left);
            plan.inv_lr[at] = 1 - plan.lr[at];
        }
    }

    // A vector kernel may read 16 floats past a row's last left.
    kept_.resize(kept_floats + row_slack);
    if (kept_floats == 0)
        return;
    // Each kept level from the one above, each channel on its own.
#pragma omp parallel for schedule(static, 1) num_threads(std::min(threads, 3)) if (threads > 1)
    for (int channel = 0; channel < 3; ++channel) {
        pyramid_rows memory;
        begin(memory);
        for (std::size_t k = kept_from; k < plans_.size(); ++k) {
            const level_plan& plan = plans_[k];
            float* plane = kept_.data() + plan.kept_offset + static_cast<std::size_t>(channel * plan.rows * plan.cols);
            for (long r = 0; r < plan.rows; ++r) {
                if (cancelled && cancelled->load(std::memory_order_relaxed))
                    break;
                make_row(k, channel, r, plane + r * plan.cols, memory);
            }
        }
    }
}

void input_pyramid::begin(pyramid_rows& memory) const
{
    memory.slots.resize(plans_.size() * 3 * pyramid_rows::cache_rows);
    for (std::size_t i = 0; i < memory.slots.size(); ++i) {
        pyramid_rows::cached_row& slot = memory.slots[i];
        const std::size_t level = i / (3 * pyramid_rows::cache_rows);
        slot.row = -1;
        slot.used = 0;
        if (level < kept_from)
            slot.values.resize(static_cast<std::size_t>(plans_[level].cols) + row_slack);
        else
            slot.values = {};
    }
    memory.clock = 0;
}

void input_pyramid::photo_row(int channel, long row, float* out) const
{
    const float avg = avg_[channel];
    const dlib::rgb_pixel* in = image_.row(row);
    const long cols = image_.cols;
    // As dlib's to_tensor: the channel less the mean (a float), over 256.0.
    if (channel == 0)
        for (long c = 0; c < cols; ++c)
            out[c] = static_cast<float>((in[c].red - avg) / 256.0);
    else if (channel == 1)
        for (long c = 0; c < cols; ++c)
            out[c] = static_cast<float>((in[c].green - avg) / 256.0);
    else
        for (long c = 0; c < cols; ++c)
            out[c] = static_cast<float>((in[c].blue - avg) / 256.0);
}

const float* input_pyramid::level_row(std::size_t level, int channel, long row, pyramid_rows& memory) const
{
    const level_plan& plan = plans_[level];
    if (level >= kept_from)
        return kept_.data() + plan.kept_offset + static_cast<std::size_t>((channel * plan.rows + row) * plan.cols);
    pyramid_rows::cached_row* const slots =
        memory.slots.data() + (level * 3 + static_cast<std::size_t>(channel)) * pyramid_rows::cache_rows;
    pyramid_rows::cached_row* oldest = slots;
    for (int i = 0; i < pyramid_rows::cache_rows; ++i) {
        if (slots[i].row == row) {
            slots[i].used = ++memory.clock;
            return slots[i].values.data();
        }
        if (slots[i].used < oldest->used)
            oldest = slots + i;
    }
    // Forgotten while it is made (making it reads only the level above), so
    // that a slot left half made is never taken for a row.
    oldest->row = -1;
    if (level == 0)
        photo_row(channel, row, oldest->values.data());
    else
        make_row(level, channel, row, oldest->values.data(), memory);
    oldest->row = row;
    oldest->used = ++memory.clock;
    return oldest->values.data();
}

void input_pyramid::make_row(std::size_t level, int channel, long row, float* out, pyramid_rows& memory) const
{
    const level_plan& plan = plans_[level];
    const auto r = static_cast<std::size_t>(row);
    const float* top = level_row(level - 1, channel, plan.top[r], memory);
    const float* bottom = level_row(level - 1, channel, plan.bottom[r], memory);
    const double tb = plan.tb[r];
    const auto tb_f = static_cast<float>(tb);
    const auto inv_tb_f = static_cast<float>(1 - tb);
    const int* left = plan.left.data();
    const int* right = plan.right.data();
    const float* lr = plan.lr.data();
    const float* inv_lr = plan.inv_lr.data();
    // resize_image's simd4f loop, lane by lane.
    bilinear_({top, bottom, left, plan.offsets.data(), lr, inv_lr, tb_f, inv_tb_f, plan.vector_cols}, out);
    // Its loop over the last columns, in doubles.
    for (long c = plan.vector_cols; c < plan.cols; ++c) {
        const float upper = inv_lr[c] * top[left[c]] + lr[c] * top[right[c]];
        const float lower = inv_lr[c] * bottom[left[c]] + lr[c] * bottom[right[c]];
        out[c] = static_cast<float>((1 - tb) * upper + tb * lower);
    }
}

void input_pyramid::rows(long first, long count, float* out, long plane_step, pyramid_rows& memory) const
{
    std::vector<std::size_t> across;     // the tiles across a row, in level order
    std::vector<std::size_t> left_first; // the same, left to right
    for (long y = first; y < first + count; ++y) {
        across.clear();
        for (std::size_t k = 0; k < tiles_.size(); ++k)
            if (tiles_[k].top() <= y && y <= tiles_[k].bottom())
                across.push_back(k);
        left_first = across;
        std::sort(left_first.begin(), left_first.end(),
                  [&](std::size_t a, std::size_t b) { return tiles_[a].left() < tiles_[b].left(); });
        for (int channel = 0; channel < 3; ++channel) {
            float* const line = out + channel * plane_step + (y - first) * cols_;
            // Zeros where no tile lies, then each tile's row where one does.
            // For photos some twenty pixels high, dlib's layout lays a level
            // over part of the one before it: the levels are drawn in order,
            // so the later covers the earlier, as in dlib's tensor (whose
            // level is made in place from the tensor's rows of the one
            // before, a few of them already covered: those few values differ).
            long x = 0;
            for (const std::size_t k : left_first) {
                const dlib::rectangle& tile = tiles_[k];
                std::fill(line + x, line + std::max(x, tile.left()), 0.0f);
                x = std::max(x, tile.right() + 1);
            }
            std::fill(line + std::min(x, cols_), line + cols_, 0.0f);
            for (const std::size_t k : across) {
                const dlib::rectangle& tile = tiles_[k];
                const long row = y - tile.top();
                if (k == 0)
                    photo_row(channel, row, line + tile.left());
                else if (k >= kept_from)
                    std::copy_n(level_row(k, channel, row, memory), plans_[k].cols, line + tile.left());
                else
                    make_row(k, channel, row, line + tile.left(), memory);
            }
        }
    }
}

}  // namespace velmar
