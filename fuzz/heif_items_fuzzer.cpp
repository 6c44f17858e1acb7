// The item tables as this program reads them against libheif's reading of the same bytes. For a
// file whose header read passes, libheif must decode no more coded pictures than the reader counts
// for the primary image and its auxiliary images, and build no larger picture than the header
// reserves. A decoder that counts its calls and hands back a 1 x 1 picture stands in for the real
// ones, so the layout is compared, not the coded pictures' own sizes.
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/heif.hpp"
#include "codec/heif_items.hpp"
#include "fuzz_support.hpp"

using namespace kel;

namespace {

std::atomic<std::uint64_t> decodes{0};

heif_error no_error() {
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}
const char* counting_decoder_name() {
  return "counting";
}
int claim_every_coding(heif_compression_format) {
  return 1'000'000;
}
heif_error new_decoder(void** decoder) {
  *decoder = nullptr;
  return no_error();
}
void free_decoder(void*) {}
heif_error take_data(void*, const void*, std::size_t) {
  return no_error();
}
heif_error count_and_decode(void*, heif_image** image) {
  ++decodes;
  heif_error error = heif_image_create(1, 1, heif_colorspace_YCbCr, heif_chroma_420, image);
  for (const heif_channel channel : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
    if (error.code == heif_error_Ok) error = heif_image_add_plane(*image, channel, 1, 1, 8);
  }
  if (error.code != heif_error_Ok && *image) {
    heif_image_release(*image);
    *image = nullptr;
  }
  return error;
}

const heif_decoder_plugin kCountingDecoder = {
    .plugin_api_version = 3,
    .get_plugin_name = counting_decoder_name,
    .init_plugin = nullptr,
    .deinit_plugin = nullptr,
    .does_support_format = claim_every_coding,
    .new_decoder = new_decoder,
    .free_decoder = free_decoder,
    .push_data = take_data,
    .decode_image = count_and_decode,
    .set_strict_decoding = nullptr,
    .id_name = "kel-counting",
};

// Larger reservations are left alone: building them costs the run its speed, and libheif's own
// side limit bounds them.
constexpr std::uint64_t kComparedPixels = 4096 * 4096;

// The coded pictures decoding the primary image takes by the reader's count: the inputs of each
// derived image among the primary and the images auxiliary to it, one for each other one.
std::uint64_t counted_decodes(fuzz::Bytes file, std::uint32_t primary) {
  const auto items = read_heif_items(file);
  if (!items) fuzz::violation("the header read passed a table its reader refuses", items.error());
  std::vector<std::uint32_t> built = {primary};
  for (const auto& [id, item] : *items) {
    if (std::ranges::find(item.auxiliary_of, primary) != item.auxiliary_of.end()) {
      built.push_back(id);
    }
  }
  std::uint64_t count = 0;
  for (const std::uint32_t id : built) {
    const auto item = items->find(id);
    const bool derived = item != items->end() && is_derived_heif_item(item->second);
    count += derived ? item->second.inputs.size() : 1;
  }
  return count;
}

std::uint64_t pixels(int width, int height) {
  return std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes file(data, size);
  const std::string path = fuzz::write_input("input.heic", file);
  const auto header = decode_heif(path, /*info_only=*/true);
  if (!header.ok() || header->built_pixels > kComparedPixels) return 0;

  HeifHandles libheif;
  libheif.context = heif_context_alloc();
  if (!libheif.context) fuzz::violation("no libheif context");
  if (heif_register_decoder(libheif.context, &kCountingDecoder).code != heif_error_Ok) {
    fuzz::violation("the counting decoder does not register");
  }
  heif_context_set_max_decoding_threads(libheif.context, 0);
  if (heif_context_read_from_memory(libheif.context, data, size, nullptr).code != heif_error_Ok ||
      heif_context_get_primary_image_handle(libheif.context, &libheif.handle).code !=
          heif_error_Ok) {
    fuzz::violation("libheif reads a file once and not again");
  }
  heif_item_id primary = 0;
  heif_context_get_primary_image_ID(libheif.context, &primary);
  const std::uint64_t counted = counted_decodes(file, primary);

  // The side limit of the program's own decode.
  heif_context_set_maximum_image_size_limit(
      libheif.context, static_cast<int>(std::max({16384u, header->width + 1, header->height + 1})));
  heif_decoding_options* options = heif_decoding_options_alloc();
  options->ignore_transformations = 1;  // the picture as built, before it is cropped
  decodes = 0;
  heif_decode_image(libheif.handle, &libheif.image, heif_colorspace_undefined,
                    heif_chroma_undefined, options);
  heif_decoding_options_free(options);

  const std::string detail =
      std::to_string(decodes.load()) + " decodes against " + std::to_string(counted) + " counted";
  fuzz::expect(decodes.load() <= counted, "libheif decodes more coded pictures than counted",
               detail);
  if (!libheif.image) return 0;
  std::vector<std::uint64_t> built = {pixels(heif_image_get_primary_width(libheif.image),
                                             heif_image_get_primary_height(libheif.image))};
  if (heif_image_has_channel(libheif.image, heif_channel_Alpha)) {
    built.push_back(pixels(heif_image_get_width(libheif.image, heif_channel_Alpha),
                           heif_image_get_height(libheif.image, heif_channel_Alpha)));
  }
  for (const std::uint64_t picture : built) {
    fuzz::expect(
        picture <= header->built_pixels, "libheif builds a larger picture than reserved",
        std::to_string(picture) + " built, " + std::to_string(header->built_pixels) + " reserved");
  }
  return 0;
}
