/*
 * Derives search options from a smallest face size, names them for records, and binds one set of
 * options to the engine made from it, so searches and size checks agree.
 */
#include "face_search.h"

#include <string>

namespace velmar {

std::string search_name(const search_options& options)
{
    std::string name = engine_name(options.engine);
    // Suffixes follow a fixed order: YuNet options made for 30-pixel faces give
    // "yunet+small+very-small+min-face-30".
    if (options.levels.find_small)
        name += "+small";
    if (options.levels.find_very_small)
        name += "+very-small";
    if (options.min_face > 0)
        name += "+min-face-" + std::to_string(options.min_face);
    if (options.upright)
        name += "+upright";
    return name;
}

search_options options_for_min_face(search_engine engine, long min_face)
{
    search_options options;
    options.engine = engine;
    // With a windowed engine, 30 turns on both levels and leaves min_face 0; 100 turns on neither
    // and sets min_face to 100.
    options.levels.find_small = min_face < search_window;
    options.levels.find_very_small = min_face < search_window / 2;
    // An engine without a window searches at the scale of the face size
    // itself.
    options.min_face = min_face > search_window || searches_any_face_size(engine) ? min_face : 0;
    return options;
}

face_search::face_search(const std::string& folder, search_options options)
    : face_search(load_search_models(folder, options), options)
{
}

face_search::face_search(search_models models, search_options options)
    : options_(options), engine_(make_face_engine(models, options))
{
}

size_check face_search::check(std::uint64_t max_pixels) const
{
    image_budget budget = default_image_budget();
    // Only the pixel limit changes; the byte limit stays at half the physical memory.
    budget.max_pixels = max_pixels;
    return search_check(budget, options_);
}

}  // namespace velmar
