/*
 * Turns a HEIF file's primary image into rows for an image_sink, and answers questions about such
 * a file without decoding it. Two readers share one image_file: the box walkers built on each_box
 * parse the container directly, while heif_file hands the same stream to libheif through
 * file_reader's callbacks. Both move the stream's position, so heif_file rewinds before libheif
 * starts and bytes_at seeks before it reads. decode_heif runs the box-level grid check first, then
 * opens the file, announces the size to the sink, decodes, and passes the rows on.
 */
#include "heif_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <libheif/heif.h>

#include <dlib/image_loader/image_loader.h>

#include "alpha_over_black.h"

namespace velmar {

namespace {

// These deleters let unique_ptr free libheif's C objects on a return and on a throw from check
// alike.
struct context_release {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct handle_release {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct image_release {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct options_release {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// The message is copied into the exception, so its text does not depend on the context that
// unwinding may free. Any code other than heif_error_Ok and heif_error_Unsupported_feature counts
// as damage.
void check(const heif_error& error)
{
    if (error.code == heif_error_Unsupported_feature)
        throw dlib::image_load_error(std::string("HEIF: unsupported: ") + error.message);
    if (error.code != heif_error_Ok)
        throw dlib::image_load_error(std::string("damaged HEIF: ") + error.message);
}

// libheif's reader over an image_file. Read errors never leave a callback
// as an exception; they fail the read.
struct file_reader {
    image_file& in;
    // Taken once, when heif_file is built; wait_for_size answers from it without asking the file
    // again.
    long long size;

    static file_reader& self(void* data) { return *static_cast<file_reader*>(data); }

    // Asking for the position goes through image_file::seekoff, which also drops the buffered
    // bytes, so the next read fills the buffer again from the same place.
    static int64_t position(void* data)
    {
        try {
            return static_cast<int64_t>(self(data).in.pubseekoff(0, std::ios_base::cur));
        } catch (const std::exception&) {
            return -1;
        }
    }
    // All or nothing: a read that gets fewer bytes than asked is a failure, reported as 1.
    static int read(void* bytes, size_t size, void* data)
    {
        try {
            const auto wanted = static_cast<std::streamsize>(size);
            return self(data).in.sgetn(static_cast<char*>(bytes), wanted) == wanted ? 0 : 1;
        } catch (const std::exception&) {
            return 1;
        }
    }
    static int seek(int64_t position, void* data)
    {
        try {
            return self(data).in.pubseekpos(static_cast<std::streamoff>(position)) == position ? 0 : 1;
        } catch (const std::exception&) {
            return 1;
        }
    }
    // The whole file is already there, so nothing is waited for: in a file of 1000 bytes a target
    // of 1000 is reached and 1001 is beyond the end.
    static heif_reader_grow_status wait_for_size(int64_t target, void* data)
    {
        return target <= self(data).size ? heif_reader_grow_status_size_reached
                                         : heif_reader_grow_status_size_beyond_eof;
    }
};

// Reads `count` bytes at `offset`; empty when the file ends before.
std::string bytes_at(image_file& in, long long offset, long long count)
{
    // The string is allocated before the file is consulted, so callers cap `count` (at most 1 MiB)
    // instead of passing on a size the file claims.
    std::string bytes(static_cast<std::size_t>(count), '\0');
    // A seek past the end of a regular file succeeds; it is the short count from sgetn that shows
    // the bytes are missing.
    if (in.pubseekpos(offset) != offset || in.sgetn(bytes.data(), count) != count)
        return {};
    return bytes;
}

// The bytes 00 00 01 02 give 1 * 256 + 2 = 258. Without the cast to unsigned char, a byte of 0x80
// or more could be sign-extended over the higher bits. The caller makes sure that at + count lies
// within `bytes`.
unsigned long long big_endian(const std::string& bytes, std::size_t at, int count)
{
    unsigned long long value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The boxes in bytes [begin, end) of `in`: calls `take(type, body, body_end)`
// for each until it returns true; false when none did or a box is damaged.
template <typename visitor>
bool each_box(image_file& in, long long begin, long long end, visitor take)
{
    // Fewer than 8 bytes left cannot hold a header and end the walk without a match. Every header
    // is read with its own seek, so `take` may walk nested boxes and leave the stream anywhere.
    for (long long at = begin; at + 8 <= end;) {
        const std::string head = bytes_at(in, at, 8);
        if (head.empty())
            return false;
        unsigned long long size = big_endian(head, 0, 4);
        long long body = at + 8;
        // Size 1 means that the real size follows the type as 8 bytes, so the body starts 16 bytes
        // into the box instead of 8.
        if (size == 1) {
            const std::string large = bytes_at(in, at + 8, 8);
            if (large.empty())
                return false;
            size = big_endian(large, 0, 8);
            body += 8;
        } else if (size == 0) {
            // Size 0 means that the box runs to the end of the enclosing range.
            size = static_cast<unsigned long long>(end - at);
        }
        // The size includes the header, so a smaller one is damage; refusing it also guarantees
        // that `at` advances and the loop ends. The comparison is unsigned and comes before the
        // casts below, so a 64-bit size too large for long long is refused too. With 100 bytes
        // left and a short header, sizes 8 to 100 pass.
        if (size < static_cast<unsigned long long>(body - at) || size > static_cast<unsigned long long>(end - at))
            return false;
        if (take(head.substr(4, 4), body, at + static_cast<long long>(size)))
            return true;
        at += static_cast<long long>(size);
    }
    return false;
}

// Whether the file's item properties (meta, iprp, ipco) hold a rotation
// ("irot") or a mirroring ("imir").
bool has_own_geometry(image_file& in)
{
    // A true from the innermost lambda travels up through each each_box call and ends the whole
    // search. The properties are not matched to an item, so one that belongs to another image than
    // the primary counts as well.
    return each_box(in, 0, in.size(), [&](const std::string& type, long long body, long long end) {
        // The meta box has 4 bytes of version and flags before its children, hence body + 4; iprp
        // and ipco start with their children.
        return type == "meta" &&
               each_box(in, body + 4, end, [&](const std::string& type, long long body, long long end) {
                   return type == "iprp" &&
                          each_box(in, body, end, [&](const std::string& type, long long body, long long end) {
                              return type == "ipco" &&
                                     each_box(in, body, end, [](const std::string& type, long long, long long) {
                                         return type == "irot" || type == "imir";
                                     });
                          });
               });
    });
}

// What the 'meta' box says of the primary image when it is a grid: how many
// tiles it names, and the size of the picture and of its first tile (ispe).
struct grid_claim {
    bool grid = false;
    std::size_t tiles = 0;
    // Zero stands for a size that no usable ispe gave.
    unsigned long long width = 0, height = 0, tile_width = 0, tile_height = 0;
};

// Collects the facts in one walk, then joins them by item ID: pitm names the primary item, iinf
// gives the item types, iref the tiles, and iprp the sizes, through ipma's links into ipco. The
// first meta box ends the search; without one the claim keeps its defaults, with `grid` false.
grid_claim read_grid_claim(image_file& in)
{
    grid_claim claim;
    each_box(in, 0, in.size(), [&](const std::string& type, long long meta_body, long long meta_end) {
        if (type != "meta")
            return false;
        // Gathered in whatever order the boxes come, resolved at the end.
        unsigned long long primary = 0;
        std::vector<std::pair<unsigned long long, std::string>> types;
        // Holds every dimg reference, whatever its source item is; the item type decides later
        // whether the primary is a grid.
        std::vector<std::pair<unsigned long long, std::vector<unsigned long long>>> grids;
        std::vector<std::pair<unsigned long long, unsigned long long>> sizes;  // ispe, by property index - 1
        // An item's ID with its property indices, which count from 1 in the order of ipco.
        std::vector<std::pair<unsigned long long, std::vector<unsigned>>> associations;
        // An ID of 2 or 4 bytes.
        const auto id_at = [&](const std::string& bytes, std::size_t at, bool wide) {
            // Bytes that stop short give 0 instead of a read past the string.
            return bytes.size() >= at + (wide ? 4 : 2) ? big_endian(bytes, at, wide ? 4 : 2) : 0ULL;
        };
        each_box(in, meta_body + 4, meta_end, [&](const std::string& type, long long body, long long end) {
            // A full box's version and flags, and pitm's ID after them: all
            // that is read of a box here; iref and iprp are read by part.
            const std::string bytes = bytes_at(in, body, std::min<long long>(end - body, 8));
            if (bytes.size() < 4)
                return false;
            const unsigned version = static_cast<unsigned char>(bytes[0]);
            if (type == "pitm") {
                // The ID has 2 bytes in version 0 and 4 in later ones; after 4 bytes of version
                // and flags, the 8 bytes read above hold either.
                primary = id_at(bytes, 4, version > 0);
            } else if (type == "iinf") {
                // Skips the entry count, 2 or 4 bytes by version, because the walk goes by box
                // sizes and not by that count.
                each_box(in, body + 4 + (version > 0 ? 4 : 2), end,
                         [&](const std::string& type, long long body, long long end) {
                             const std::string infe = bytes_at(in, body, std::min<long long>(end - body, 16));
                             if (type == "infe" && infe.size() >= 12 && infe[0] >= 2) {
                                 const bool wide = infe[0] >= 3;
                                 // The ID is followed by a 2-byte protection index, so the type
                                 // starts at 4 + 2 + 2 = 8 with a short ID and at 4 + 4 + 2 = 10
                                 // with a wide one.
                                 types.emplace_back(id_at(infe, 4, wide), infe.substr(wide ? 10 : 8, 4));
                             }
                             return false;
                         });
            } else if (type == "iref") {
                // The version of iref itself, not of the boxes in it, sets the width of the IDs.
                const bool wide = version > 0;
                each_box(in, body + 4, end, [&](const std::string& type, long long body, long long end) {
                    if (type != "dimg")
                        return false;
                    const std::string ref = bytes_at(in, body, std::min<long long>(end - body, 1 << 20));
                    const std::size_t id_size = wide ? 4 : 2;
                    if (ref.size() < id_size + 2)
                        return false;
                    std::vector<unsigned long long> tiles;
                    const std::size_t count = big_endian(ref, id_size, 2);
                    // Stops at the last whole ID the bytes hold, so `tiles` counts IDs that are
                    // present: a count of 48 with room for 10 gives 10.
                    for (std::size_t i = 0; i < count && ref.size() >= id_size + 2 + (i + 1) * id_size; ++i)
                        tiles.push_back(id_at(ref, id_size + 2 + i * id_size, wide));
                    grids.emplace_back(id_at(ref, 0, wide), std::move(tiles));
                    return false;
                });
            } else if (type == "iprp") {
                each_box(in, body, end, [&](const std::string& type, long long body, long long end) {
                    if (type == "ipco") {
                        each_box(in, body, end, [&](const std::string& type, long long body, long long) {
                            const std::string ispe = bytes_at(in, body, 12);
                            // Other properties get a 0 x 0 entry to keep `sizes` in step with
                            // ipco: with hvcC first and ispe second, index 2 must find sizes[1].
                            sizes.emplace_back(type == "ispe" && ispe.size() == 12 ? big_endian(ispe, 4, 4) : 0,
                                               type == "ispe" && ispe.size() == 12 ? big_endian(ispe, 8, 4) : 0);
                            return false;
                        });
                    } else if (type == "ipma") {
                        const std::string ipma = bytes_at(in, body, std::min<long long>(end - body, 1 << 20));
                        if (ipma.size() < 8)
                            return false;
                        // The version sets the width of the item IDs, the lowest flag bit that of
                        // the property indices.
                        const bool wide = ipma[0] > 0, wide_index = (ipma[3] & 1) != 0;
                        const std::size_t entries = big_endian(ipma, 4, 4);
                        std::size_t at = 8;
                        // An entry needs at least its ID and a count byte; a count of entries
                        // larger than the data just ends the loop there.
                        for (std::size_t e = 0; e < entries && at + (wide ? 5 : 3) <= ipma.size(); ++e) {
                            const unsigned long long item = id_at(ipma, at, wide);
                            at += wide ? 4 : 2;
                            const std::size_t count = static_cast<unsigned char>(ipma[at++]);
                            std::vector<unsigned> indices;
                            for (std::size_t k = 0; k < count && at + (wide_index ? 2 : 1) <= ipma.size(); ++k) {
                                // The top bit marks a property as essential and is not part of the
                                // index: 0x83 and, in the wide form, 0x8003 both mean property 3.
                                indices.push_back(wide_index ? big_endian(ipma, at, 2) & 0x7FFF
                                                             : static_cast<unsigned char>(ipma[at]) & 0x7F);
                                at += wide_index ? 2 : 1;
                            }
                            associations.emplace_back(item, std::move(indices));
                        }
                    }
                    return false;
                });
            }
            return false;
        });
        // Returns the first linked property with a width above zero. Index 0 means no property,
        // and an index past the end of `sizes` is passed over.
        const auto size_of = [&](unsigned long long item) {
            for (const auto& [id, indices] : associations)
                if (id == item)
                    for (const unsigned index : indices)
                        if (index >= 1 && index <= sizes.size() && sizes[index - 1].first > 0)
                            return sizes[index - 1];
            return std::pair<unsigned long long, unsigned long long>{0, 0};
        };
        std::vector<unsigned long long> tiles;
        // When several dimg references start at the primary item, the last one read is kept.
        for (const auto& [from, to] : grids)
            if (from == primary)
                tiles = to;
        for (const auto& [id, item_type] : types)
            claim.grid = claim.grid || (id == primary && item_type == "grid");
        claim.tiles = tiles.size();
        std::tie(claim.width, claim.height) = size_of(primary);
        if (!tiles.empty())
            std::tie(claim.tile_width, claim.tile_height) = size_of(tiles[0]);
        return true;
    });
    return claim;
}

// A HEIF file read through libheif, and its primary image.
struct heif_file {
    // Members are destroyed in reverse order, and this order matters: the handle goes before the
    // context, and the context before `reader` and `source`. libheif keeps the addresses of those
    // two and still calls them while decoding, so the object must not move while the context
    // lives.
    file_reader source;
    heif_reader reader{};
    std::unique_ptr<heif_context, context_release> context{heif_context_alloc()};
    std::unique_ptr<heif_image_handle, handle_release> primary;

    explicit heif_file(image_file& in) : source{in, in.size()}
    {
        in.rewind();
        // Version 1 of the reader interface is the one made of the four callbacks set below.
        reader.reader_api_version = 1;
        reader.get_position = file_reader::position;
        reader.read = file_reader::read;
        reader.seek = file_reader::seek;
        reader.wait_for_file_size = file_reader::wait_for_size;
        if (!context)
            throw dlib::image_load_error("HEIF: out of memory");
        check(heif_context_read_from_reader(context.get(), &reader, &source, nullptr));
        heif_image_handle* handle = nullptr;
        check(heif_context_get_primary_image_handle(context.get(), &handle));
        primary.reset(handle);
    }
};

}  // namespace

std::string heif_grid_problem(image_file& in)
{
    const grid_claim claim = read_grid_claim(in);
    // Without a grid, or without a size for the picture or its first tile, there is nothing to
    // compare and no verdict.
    if (!claim.grid || claim.tile_width == 0 || claim.width == 0)
        return {};
    // Computed in double because the product can pass 64 bits: up to 65535 tiles with sides of up
    // to 32 bits each.
    const double covered = static_cast<double>(claim.tiles) * static_cast<double>(claim.tile_width) *
                           static_cast<double>(claim.tile_height);
    // A grid has a column of tiles for every tile width the picture starts,
    // and a row for every tile height: no more.
    const double needed = std::ceil(static_cast<double>(claim.width) / static_cast<double>(claim.tile_width)) *
                          std::ceil(static_cast<double>(claim.height) / static_cast<double>(claim.tile_height));
    const std::string tiles = "its " + std::to_string(claim.tiles) + " tiles of " +
                              std::to_string(claim.tile_width) + " x " + std::to_string(claim.tile_height);
    const std::string picture = " the " + std::to_string(claim.width) + " x " + std::to_string(claim.height) +
                                " picture it claims";
    // For a 4032 x 3024 picture and 512 x 512 tiles, 46 tiles cover 12058624 of 12192768 pixels
    // and are refused here.
    if (covered < static_cast<double>(claim.width) * static_cast<double>(claim.height))
        return "damaged HEIF: " + tiles + " cannot make" + picture;
    // The same picture needs ceil(7.875) = 8 columns and ceil(5.90625) = 6 rows, so 48 tiles pass
    // and 49 are refused.
    if (static_cast<double>(claim.tiles) > needed)
        return "damaged HEIF: " + tiles + " are more than" + picture + " needs";
    return {};
}

std::string heif_exif_block(image_file& in)
{
    if (has_own_geometry(in))
        return {};
    const heif_file file(in);
    heif_item_id id = 0;
    // There is room for one ID, so the first Exif block is taken when there are several.
    if (heif_image_handle_get_list_of_metadata_block_IDs(file.primary.get(), "Exif", &id, 1) != 1)
        return {};
    const std::size_t size = heif_image_handle_get_metadata_size(file.primary.get(), id);
    std::string block(size, '\0');
    // The size is tested first: the 4-byte offset must be there to read, and size - 4 below must
    // not wrap.
    if (size < 4 || heif_image_handle_get_metadata(file.primary.get(), id, block.data()).code != heif_error_Ok)
        return {};
    // Four bytes give the offset of the TIFF header after them.
    const unsigned long long offset = big_endian(block, 0, 4);
    if (offset > size - 4)
        return {};
    // The length 6 is given because the literal would otherwise end at its first zero byte. In a
    // block of 100 bytes with offset 6, the TIFF part starts at byte 10 and the result has 6 + 90
    // bytes.
    return std::string("Exif\0\0", 6) + block.substr(4 + static_cast<std::size_t>(offset));
}

bool is_heif_signature(const char* head, long size)
{
    // Bytes 0 to 3 are the box size, which is not looked at; the type is at 4 and the major brand
    // at 8, so 12 bytes are needed.
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"})
        if (std::memcmp(head + 8, brand, 4) == 0)
            return true;
    return false;
}

void decode_heif(image_file& in, image_sink& out)
{
    // libheif would fill the whole claimed picture from a few tiles.
    if (const std::string problem = heif_grid_problem(in); !problem.empty())
        throw dlib::image_load_error(problem);
    const heif_file file(in);
    const std::unique_ptr<heif_image_handle, handle_release>& handle = file.primary;

    const long width = heif_image_handle_get_width(handle.get());
    const long height = heif_image_handle_get_height(handle.get());
    out.start(width, height);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::unique_ptr<heif_decoding_options, options_release> options(heif_decoding_options_alloc());
    // Asks for 8-bit samples, the only depth that the check after decoding lets through.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get()));
    const std::unique_ptr<heif_image, image_release> image(decoded);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The sink was sized from the handle and reads `width` pixels from each row, so a smaller
    // decoded plane would be read past its end.
    if (!pixels || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw dlib::image_load_error("damaged HEIF: the decoded image differs from its header");

    // One row, reused for each line with alpha; a sink has to take the values before rgb_row
    // returns.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    for (long r = 0; r < height; ++r) {
        // Rows may be padded, so they lie `stride` bytes apart, which can be more than the bytes
        // of their pixels.
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(stride) * r;
        if (!alpha) {
            out.rgb_row(r, row);
            continue;
        }
        rgba_over_black(row, width, rgb.data());
        out.rgb_row(r, rgb.data());
    }
}

}  // namespace velmar
