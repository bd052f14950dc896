// Built with -mavx512f: the YuNet rows in vectors of sixteen floats.
#include "yunet_conv_rows.h"

namespace velmar::yunet_avx512 {
extern const yunet_kernels kernels;
const yunet_kernels kernels = {conv_row, "AVX-512"};
}  // namespace velmar::yunet_avx512
