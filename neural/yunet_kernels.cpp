// The portable YuNet rows, the pooling and enlarging rows every set shares,
// and the choice of a set.
#include "yunet_conv_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmar {

namespace yunet_avx2 {
extern const yunet_kernels kernels;
}
namespace yunet_avx512 {
extern const yunet_kernels kernels;
}

namespace {
const yunet_kernels portable = {conv_row, "portable"};
}  // namespace

void yunet_max_pool_row(const yunet_map_view& in, long y, float* out, long out_cols)
{
    const int c_n = in.channels;
    const float* top = in.data + (2 * y - in.first_row) * in.cols * c_n;
    const float* bottom = top + in.cols * c_n;
    for (long x = 0; x < out_cols; ++x) {
        const float* a = top + 2 * x * c_n;
        const float* b = bottom + 2 * x * c_n;
        float* o = out + x * c_n;
        for (int c = 0; c < c_n; ++c)
            o[c] = std::max(std::max(a[c], a[c + c_n]), std::max(b[c], b[c + c_n]));
    }
}

void yunet_upsample_add_row(const yunet_map_view& coarse, const yunet_map_view& finer, long y, float* out)
{
    const int c_n = finer.channels;
    const float* f = finer.data + (y - finer.first_row) * finer.cols * c_n;
    const float* up = coarse.data + (y / 2 - coarse.first_row) * coarse.cols * c_n;
    for (long x = 0; x < finer.cols; ++x) {
        const float* u = up + (x / 2) * c_n;
        for (int c = 0; c < c_n; ++c)
            out[x * c_n + c] = f[x * c_n + c] + u[c];
    }
}

std::vector<const yunet_kernels*> available_yunet_kernels()
{
    __builtin_cpu_init();
    std::vector<const yunet_kernels*> sets = {&portable};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        sets.push_back(&yunet_avx2::kernels);
    if (__builtin_cpu_supports("avx512f"))
        sets.push_back(&yunet_avx512::kernels);
    return sets;
}

const yunet_kernels& best_yunet_kernels()
{
    static const yunet_kernels& chosen = [] () -> const yunet_kernels& {
        const std::vector<const yunet_kernels*> sets = available_yunet_kernels();
        if (const char* wanted = std::getenv("VELMAR_NEURAL_KERNELS"))
            for (const yunet_kernels* set : sets)
                if (std::strcmp(set->name, wanted) == 0)
                    return *set;
        return *sets.back();
    }();
    return chosen;
}

}  // namespace velmar
