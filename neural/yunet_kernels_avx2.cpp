// Built with -mavx2 -mfma: the YuNet rows in vectors of eight floats.
#include "yunet_conv_rows.h"

namespace velmar::yunet_avx2 {
extern const yunet_kernels kernels;
const yunet_kernels kernels = {conv_row, "AVX2+FMA"};
}  // namespace velmar::yunet_avx2
