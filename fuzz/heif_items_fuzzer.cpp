// The item tables as this program reads them against libheif's reading of the same bytes. For a
// file whose header read passes, libheif must decode no more coded pictures than the reader counts
// for the primary image and its auxiliary images, and build no larger picture than the header
// reserves. A decoder that counts its calls and hands back a 1 x 1 picture stands in for the real
// ones, so the layout is compared at little cost; it also reads the stream libheif hands it, whose
// parameter sets must all be readable and no larger than reserved, and has libde265 decode it
// (each stream once), whose pictures must be no larger either.
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/heif.hpp"
#include "codec/heif_items.hpp"
#include "codec/hevc_stream.hpp"
#include "fuzz_support.hpp"

using namespace kel;

namespace {

std::atomic<std::uint64_t> decodes{0};

// What the decodes of one input were handed, libheif deciding on one thread.
struct Handed {
  std::uint64_t largest_set = 0;      // pixels of the largest parameter set
  std::uint64_t largest_decoded = 0;  // pixels of the largest picture libde265 builds
  bool unreadable_set = false;
  std::map<std::vector<std::uint8_t>, std::uint64_t> decoded;  // by stream
};
Handed handed;

struct De265Context {
  de265_decoder_context* context = de265_new_decoder();
  De265Context() = default;
  De265Context(const De265Context&) = delete;
  De265Context& operator=(const De265Context&) = delete;
  ~De265Context() {
    if (context) de265_free_decoder(context);
  }
};

std::uint64_t pixels(int width, int height) {
  return std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
}

// The NAL units of a stream as libheif hands it over, behind 4-byte lengths, up to the first
// that runs past its end.
std::vector<fuzz::Bytes> units_of(const std::vector<std::uint8_t>& stream) {
  std::vector<fuzz::Bytes> units;
  for (std::size_t at = 0; stream.size() - at >= 4;) {
    const std::size_t length = std::size_t{stream[at]} << 24 | std::size_t{stream[at + 1]} << 16 |
                               std::size_t{stream[at + 2]} << 8 | stream[at + 3];
    at += 4;
    if (length > stream.size() - at) break;
    units.push_back(fuzz::Bytes(stream).subspan(at, length));
    at += length;
  }
  return units;
}

std::uint64_t decode_with_libde265(const std::vector<fuzz::Bytes>& units) {
  De265Context decoder;
  if (!decoder.context) fuzz::violation("no libde265 decoder");
  for (const fuzz::Bytes unit : units) {
    de265_push_NAL(decoder.context, unit.data(), static_cast<int>(unit.size()), 0, nullptr);
  }
  de265_flush_data(decoder.context);
  std::uint64_t largest = 0;
  // As libheif's own decoder plugin runs it.
  for (int more = 1; more;) {
    more = 0;
    if (de265_decode(decoder.context, &more) != DE265_OK) break;
    while (const de265_image* picture = de265_get_next_picture(decoder.context)) {
      largest = std::max(
          largest, pixels(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0)));
      de265_release_next_picture(decoder.context);
    }
  }
  return largest;
}

void read_handed_stream(const std::vector<std::uint8_t>& stream) {
  const std::vector<fuzz::Bytes> units = units_of(stream);
  for (const fuzz::Bytes unit : units) {
    if (unit.size() < 2 || ((unit[0] >> 1) & 0x3F) != 33) continue;
    const auto size = read_hevc_sps_size(unit);
    if (!size) {
      handed.unreadable_set = true;
      continue;
    }
    handed.largest_set = std::max(handed.largest_set, std::uint64_t{size->width} * size->height);
  }
  auto [known, fresh] = handed.decoded.try_emplace(stream, 0);
  if (fresh) known->second = decode_with_libde265(units);
  handed.largest_decoded = std::max(handed.largest_decoded, known->second);
}

struct StandIn {
  std::vector<std::uint8_t> stream;
};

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
  *decoder = new StandIn;
  return no_error();
}
void free_decoder(void* decoder) {
  delete static_cast<StandIn*>(decoder);
}
heif_error take_data(void* decoder, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  auto& stream = static_cast<StandIn*>(decoder)->stream;
  stream.insert(stream.end(), bytes, bytes + size);
  return no_error();
}
heif_error count_and_decode(void* decoder, heif_image** image) {
  ++decodes;
  read_handed_stream(static_cast<StandIn*>(decoder)->stream);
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
  handed = {};
  heif_decode_image(libheif.handle, &libheif.image, heif_colorspace_undefined,
                    heif_chroma_undefined, options);
  heif_decoding_options_free(options);

  const std::string detail =
      std::to_string(decodes.load()) + " decodes against " + std::to_string(counted) + " counted";
  fuzz::expect(decodes.load() <= counted, "libheif decodes more coded pictures than counted",
               detail);
  fuzz::expect(!handed.unreadable_set,
               "libheif hands the decoder a parameter set the header read did not refuse");
  fuzz::expect(handed.largest_set <= header->built_pixels,
               "libheif hands the decoder a parameter set larger than reserved",
               std::to_string(handed.largest_set) + " coded, " +
                   std::to_string(header->built_pixels) + " reserved");
  fuzz::expect(handed.largest_decoded <= header->built_pixels,
               "libde265 builds a larger picture than reserved",
               std::to_string(handed.largest_decoded) + " built, " +
                   std::to_string(header->built_pixels) + " reserved");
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
