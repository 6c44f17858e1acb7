#include "codec/heif.hpp"

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "base/file_io.hpp"
#include "codec/heif_coded.hpp"
#include "codec/heif_items.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// libheif carries AV1 decoders too, but only HEVC images are ours to decode. A decoder that
// claims every other coding and refuses it is registered on each context (never globally), so
// an AV1, AVC or JPEG image fails at decoding while its header still reads.
heif_error refused() {
  return {heif_error_Unsupported_feature, heif_suberror_Unsupported_codec, "not HEVC"};
}
const char* refusing_decoder_name() {
  return "HEVC only";
}
int claim_all_but_hevc(heif_compression_format format) {
  return format == heif_compression_HEVC ? 0 : 1'000'000;
}
heif_error refuse_new_decoder(void** decoder) {
  *decoder = nullptr;
  return refused();
}
void free_nothing(void*) {}
heif_error refuse_data(void*, const void*, std::size_t) {
  return refused();
}
heif_error refuse_decode(void*, heif_image** image) {
  *image = nullptr;
  return refused();
}

const heif_decoder_plugin kRefuseNonHevc = {
    .plugin_api_version = 3,
    .get_plugin_name = refusing_decoder_name,
    .init_plugin = nullptr,
    .deinit_plugin = nullptr,
    .does_support_format = claim_all_but_hevc,
    .new_decoder = refuse_new_decoder,
    .free_decoder = free_nothing,
    .push_data = refuse_data,
    .decode_image = refuse_decode,
    .set_strict_decoding = nullptr,
    .id_name = "kel-hevc-only",
};

void init_libheif_once() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

// 16,383 x 16,383 is the pixel limit.
constexpr std::uint32_t kHeifSideLimit = 16384;

Failure unrecognized() {
  return fail(std::string(msg::kUnrecognized));
}

// A coded picture libheif reads as an image (1.15 reads no JPEG items); anything else taken as
// an input makes libheif fail an assertion, which would end the whole program.
bool is_coded_image(const HeifItems& items, std::uint32_t id) {
  const auto item = items.find(id);
  return item != items.end() && (item->second.type == "hvc1" || item->second.type == "av01");
}

bool is_derived(const HeifItems& items, std::uint32_t id) {
  const auto item = items.find(id);
  return item != items.end() && is_derived_heif_item(item->second);
}

// Decoding follows a header that read well (and a file that was listed with its size), so its
// failure is the picture's own: beyond libheif's limits, coded in a way not decoded here, or
// damaged.
Failure decoding_failure(const heif_error& error) {
  if (error.subcode == heif_suberror_Security_limit_exceeded) {
    return fail(std::string(msg::kTooLarge));
  }
  if (error.code == heif_error_Unsupported_feature) return unrecognized();
  return fail(std::string(msg::kDamaged));
}

// Whether `size` is `width` x `height`, or no larger, either way round: libheif's own writer
// records a turned image's size turned, while the format wants it as stored.
bool same_size(HeifSize size, std::uint32_t width, std::uint32_t height) {
  return (size.width == width && size.height == height) ||
         (size.width == height && size.height == width);
}
bool no_larger(HeifSize size, std::uint32_t width, std::uint32_t height) {
  return (size.width <= width && size.height <= height) ||
         (size.width <= height && size.height <= width);
}

// Each input of a derived image is decoded on its own, a second reference to a tile as much as a
// new tile, so a few kilobytes of references can ask for tens of thousands of decodes. Phones
// write grids of 512 x 512 tiles, and the largest picture taken (16,383 x 16,383) holds 32 x 32 of
// them; more inputs come only from smaller tiles, each adding a decode's cost for little picture.
// Counted over the primary image and its auxiliary images together, as libheif counts its
// decodes: it gives up near 2,000, but only after making them all.
constexpr std::size_t kHeifDecodedInputLimit = 32 * 32;

// libheif builds a grid or an overlay at the size its own data declares, whatever the header
// says. Decoding the primary image builds its own and its auxiliary images' (the alpha plane
// among them): the primary's must be the size of its header (`ispe`), none may be larger, and
// each must be built from coded pictures only, not from another derived image, which would be
// built again for every use. Past the input limit nothing else is looked at. Each coded picture
// decoded on the way is held to the size its item records; the result tells the
// largest of them and whether any is coded past its size.
Result<CodedPictures> check_built_images(std::span<const std::uint8_t> file, std::uint32_t primary,
                                         std::uint32_t ispe_width, std::uint32_t ispe_height) {
  const auto items = read_heif_items(file);
  if (!items) return items.failure();
  if (!items->contains(primary)) return unrecognized();
  std::vector<std::uint32_t> built = {primary};
  for (const auto& [id, item] : *items) {
    if (std::ranges::find(item.auxiliary_of, primary) != item.auxiliary_of.end()) {
      built.push_back(id);
    }
  }
  std::size_t decoded_inputs = 0;
  for (const std::uint32_t id : built) {
    if (is_derived(*items, id)) decoded_inputs += items->at(id).inputs.size();
  }
  if (decoded_inputs > kHeifDecodedInputLimit) return fail(std::string(msg::kTooLarge));
  std::set<std::uint32_t> coded;
  for (const std::uint32_t id : built) {
    if (!is_derived(*items, id)) {
      coded.insert(id);
      continue;
    }
    const HeifItem& item = items->at(id);
    for (const std::uint32_t input : item.inputs) {
      if (!is_coded_image(*items, input)) return unrecognized();
      coded.insert(input);
    }
    if (item.type == "iden") continue;  // the size of its one coded input
    const auto layout = derived_layout(item);
    if (!layout) return unrecognized();
    const bool fits = id == primary ? same_size(layout->output, ispe_width, ispe_height)
                                    : no_larger(layout->output, ispe_width, ispe_height);
    if (!fits) return unrecognized();
    // libheif 1.15 writes past its buffers for an input placed over the left or top edge.
    for (const auto& [x, y] : layout->offsets) {
      if (x < 0 || y < 0) return unrecognized();
    }
  }
  return check_coded_pictures(*items, coded, file.size());
}

}  // namespace

HeifHandles::~HeifHandles() {
  release_heif_handles(*this);
}

void release_heif_handles(HeifHandles& handles) {
  if (handles.image) heif_image_release(handles.image);
  if (handles.handle) heif_image_handle_release(handles.handle);
  if (handles.context) heif_context_free(handles.context);
  handles.image = nullptr;
  handles.handle = nullptr;
  handles.context = nullptr;
}

Result<RgbaBuffer> copy_heif_rows(const std::uint8_t* plane, std::int32_t stride,
                                  std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  const std::int64_t wide_stride = stride;
  const std::uint64_t stride_magnitude =
      static_cast<std::uint64_t>(wide_stride < 0 ? -wide_stride : wide_stride);
  if (stride_magnitude < row) return unrecognized();
  RgbaBuffer out{width, height, PixelBytes(row * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = plane + static_cast<std::ptrdiff_t>(y) * stride;
    std::memcpy(out.pixels.data() + std::size_t{y} * row, source, row);
  }
  return out;
}

Result<HeifImage> decode_heif(const std::string& path, bool info_only) {
  init_libheif_once();

  // Declared before the holder so that the bytes outlive every libheif object.
  auto read = read_whole_file(path, kHeifFileLimit);
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&read);
  if (!bytes) return unrecognized();

  HeifHandles holder;
  holder.context = heif_context_alloc();
  if (!holder.context) return unrecognized();
  if (heif_register_decoder(holder.context, &kRefuseNonHevc).code != heif_error_Ok) {
    return unrecognized();
  }
  if (heif_context_read_from_memory(holder.context, bytes->data(), bytes->size(), nullptr).code !=
      heif_error_Ok) {
    return unrecognized();
  }
  if (heif_context_get_primary_image_handle(holder.context, &holder.handle).code != heif_error_Ok ||
      !holder.handle) {
    return unrecognized();
  }

  const int w = heif_image_handle_get_width(holder.handle);
  const int h = heif_image_handle_get_height(holder.handle);
  if (w < 1 || h < 1) return fail(std::string(msg::kCorruptImage));
  const auto width = static_cast<std::uint32_t>(w);
  const auto height = static_cast<std::uint32_t>(h);
  if (std::uint64_t{width} * height > MAX_IMAGE_PIXELS) return fail(std::string(msg::kTooLarge));
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(holder.context, &primary).code != heif_error_Ok) {
    return unrecognized();
  }
  const int ispe_width = heif_image_handle_get_ispe_width(holder.handle);
  const int ispe_height = heif_image_handle_get_ispe_height(holder.handle);
  if (ispe_width < 1 || ispe_height < 1) return fail(std::string(msg::kCorruptImage));
  // libheif builds the stored picture whole before it crops it to the size reported above.
  std::uint64_t built = std::max(std::uint64_t{width} * height,
                                 std::uint64_t{static_cast<std::uint32_t>(ispe_width)} *
                                     static_cast<std::uint32_t>(ispe_height));
  if (built > MAX_IMAGE_PIXELS) return fail(std::string(msg::kTooLarge));
  const auto coded = check_built_images(*bytes, primary, static_cast<std::uint32_t>(ispe_width),
                                        static_cast<std::uint32_t>(ispe_height));
  if (!coded) return coded.failure();
  // A coded picture is built whole before it is cropped, also one that an identity, an overlay
  // or a grid takes in.
  built = std::max(built, coded->largest_pixels);
  if (built > MAX_IMAGE_PIXELS) return fail(std::string(msg::kTooLarge));
  const bool has_alpha = heif_image_handle_has_alpha_channel(holder.handle) != 0;

  if (info_only) return HeifImage{std::nullopt, width, height, has_alpha, built};
  // Tiles that reach into each other's cells are pasted one after another, in order, each over
  // the last one's overhang; decoded at once, they wrote the shared columns in either order.
  if (coded->past_recorded_size) heif_context_set_max_decoding_threads(holder.context, 0);

  // Besides the derived sizes checked above, libheif refuses every image it builds (tile, coded
  // picture) with a side at or above this limit: sides below 16,384 keep any of them within the
  // pixel limit, and an image that declares a longer side may have it.
  heif_context_set_maximum_image_size_limit(
      holder.context, static_cast<int>(std::max({kHeifSideLimit, width + 1, height + 1})));
  const heif_error decoded = heif_decode_image(holder.handle, &holder.image, heif_colorspace_RGB,
                                               heif_chroma_interleaved_RGBA, nullptr);
  if (decoded.code != heif_error_Ok) return decoding_failure(decoded);
  if (!holder.image) return unrecognized();
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(holder.image, heif_channel_interleaved, &stride);
  if (!plane) return unrecognized();
  if (heif_image_get_bits_per_pixel(holder.image, heif_channel_interleaved) > 32) {
    return unrecognized();
  }
  // The rows copied below must exist in the decoded plane.
  if (heif_image_get_width(holder.image, heif_channel_interleaved) < w ||
      heif_image_get_height(holder.image, heif_channel_interleaved) < h) {
    return unrecognized();
  }
  auto pixels = copy_heif_rows(plane, stride, width, height);
  if (!pixels) return pixels.failure();
  return HeifImage{std::move(pixels).value(), width, height, has_alpha, built};
}

}  // namespace kel
