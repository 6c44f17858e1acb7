#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <string>

#include "codec/deflate.hpp"
#include "codec/encoders.hpp"
#include "codec/messages.hpp"
#include "codec/png_filter.hpp"
#include "codec/png_techniques.hpp"
#include "codec/png_writer.hpp"

// From libgomp, the OpenMP runtime libimagequant runs on; its header ships with GCC alone.
extern "C" void omp_set_num_threads(int threads);

namespace kel {
namespace {

// ---- image data ----------------------------------------------------------------------------

// Candidates are ranked by a quick deflate; up to this much filtered data a slower one, whose
// ranking agrees with level 12 more often, still costs little.
constexpr std::size_t kCarefulEstimateLimit = 2 << 20;
constexpr int kCarefulEstimateLevel = 8;
constexpr int kQuickEstimateLevel = 4;
constexpr int kNearOptimalLevel = 12;
constexpr int kLazyLevel = 9;

using FilterChoice = std::vector<png::RowFilter>;

// One way to store the image: its samples with the header that gives them meaning. A palette
// image has two, its entries in two orders.
struct StoredForm {
  png::Header header;
  png::Scanlines image;
};

// The filter choices the techniques allow, without repeats.
std::vector<FilterChoice> filter_choices(const png::Scanlines& image,
                                         const PngTechniques& techniques) {
  const FilterChoice unfiltered(image.rows, png::RowFilter::None);
  std::vector<FilterChoice> choices;
  const auto add = [&](FilterChoice choice) {
    if (std::find(choices.begin(), choices.end(), choice) == choices.end()) {
      choices.push_back(std::move(choice));
    }
  };
  // Flat drawings, whose rows repeat far apart, often do best unfiltered; photographs and
  // gradients with a filter chosen for each row.
  if (techniques.unfiltered) add(unfiltered);
  if (techniques.trial) add(png::trial_row_filters(image));
  if (choices.empty()) add(unfiltered);
  return choices;
}

// The choice that a quick deflate finds smallest; `scratch` holds filtered_size() bytes.
const FilterChoice& quickly_best(const png::Scanlines& image,
                                 const std::vector<FilterChoice>& choices,
                                 std::span<std::uint8_t> scratch) {
  const FilterChoice* best = &choices.front();
  if (choices.size() == 1) return *best;
  Deflater estimate(scratch.size() <= kCarefulEstimateLimit ? kCarefulEstimateLevel
                                                            : kQuickEstimateLevel);
  std::size_t best_size = 0;
  for (const FilterChoice& filters : choices) {
    png::filter_rows(image, filters, scratch);
    const std::size_t estimated = estimate.deflated_size(scratch);
    if (&filters == &choices.front() || estimated < best_size) {
      best_size = estimated;
      best = &filters;
    }
  }
  return *best;
}

// The smallest PNG file: for each form its best filter choice compressed in full, the smaller
// one kept. Quick rankings across forms misjudge too often, and a second form is only ever
// palette indices, a quarter of RGBA data.
Result<std::vector<std::uint8_t>> write_smallest(std::span<const StoredForm> forms,
                                                 const PngTechniques& techniques) {
  const std::size_t size = forms.front().image.filtered_size();  // alike for every form
  auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  const std::span<std::uint8_t> data(filtered.get(), size);
  Deflater deflater(techniques.near_optimal ? kNearOptimalLevel : kLazyLevel);
  std::vector<std::uint8_t> smallest;
  const StoredForm* smallest_form = nullptr;
  for (const StoredForm& form : forms) {
    const std::vector<FilterChoice> choices = filter_choices(form.image, techniques);
    png::filter_rows(form.image, quickly_best(form.image, choices, data), data);
    std::vector<std::uint8_t> stream = deflater.zlib_stream(data);
    if (!smallest_form || stream.size() < smallest.size()) {
      smallest = std::move(stream);
      smallest_form = &form;
    }
  }
  return png::write_file(smallest_form->header, smallest);
}

// ---- palette quantisation -----------------------------------------------------------------

struct LiqAttrFree {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageFree {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultFree {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using LiqAttr = std::unique_ptr<liq_attr, LiqAttrFree>;
using LiqImage = std::unique_ptr<liq_image, LiqImageFree>;
using LiqResult = std::unique_ptr<liq_result, LiqResultFree>;

constexpr int kQuantizerSpeed = 3;
constexpr float kDitheringLevel = 0.6f;

struct Quantized {
  std::vector<std::uint8_t> indices;  // one palette index per pixel, rows of width bytes
  std::vector<png::PaletteEntry> colors;
  std::vector<std::uint8_t> alphas;
  bool translucent = false;  // some entry is not fully opaque
};

Result<Quantized> quantize(const RgbaBuffer& image, std::uint8_t quality) {
  // The quantiser runs on the calling thread alone. Its threads would be OpenMP's: one per
  // processor for every calling thread, beside the threads the batch hands out, and a thread the
  // system refuses ends the whole process inside OpenMP. They hardly shorten a picture's
  // encoding, whose remapping with dithering runs on one thread anyway. The setting is this
  // thread's own.
  omp_set_num_threads(1);
  LiqAttr attr(liq_attr_create());
  if (!attr) return fail(humanize_quantizer_error(LIQ_OUT_OF_MEMORY));
  liq_error error = liq_set_speed(attr.get(), kQuantizerSpeed);
  if (error == LIQ_OK) error = liq_set_max_colors(attr.get(), palette_size_for_quality(quality));
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));

  // An image without pixels has no pixel buffer, which the library may not be handed; it would
  // refuse the image as this does.
  if (image.pixels.empty()) return fail(humanize_quantizer_error(LIQ_INVALID_POINTER));
  LiqImage liq_image(liq_image_create_rgba(attr.get(), image.pixels.data(),
                                           static_cast<int>(image.width),
                                           static_cast<int>(image.height), 0));
  if (!liq_image) return fail(humanize_quantizer_error(LIQ_INVALID_POINTER));

  liq_result* raw_result = nullptr;
  error = liq_image_quantize(liq_image.get(), attr.get(), &raw_result);
  LiqResult result(raw_result);
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));
  error = liq_set_dithering_level(result.get(), kDitheringLevel);
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));

  Quantized out;
  out.indices.resize(std::size_t{image.width} * image.height);
  error = liq_write_remapped_image(result.get(), liq_image.get(), out.indices.data(),
                                   out.indices.size());
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));

  const liq_palette* palette = liq_get_palette(result.get());
  if (!palette) return fail(humanize_quantizer_error(LIQ_INVALID_POINTER));
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& entry = palette->entries[i];
    out.colors.push_back(png::PaletteEntry{entry.r, entry.g, entry.b});
    out.alphas.push_back(entry.a);
    if (entry.a != 255) out.translucent = true;
  }
  return out;
}

// The entries by lightness, opaque ones first, and the indices renumbered to match: the same
// image, in which near indices hold near colours that row filters can predict, and a grey
// drawing packs as tightly as a grey PNG.
Quantized ordered_by_lightness(const Quantized& q) {
  const auto key = [&](std::size_t i) {
    const png::PaletteEntry& c = q.colors[i];
    return std::pair(q.alphas[i] != 255, 299 * c.red + 587 * c.green + 114 * c.blue);
  };
  std::vector<std::size_t> order(q.colors.size());  // new place -> old index
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  Quantized out;
  out.translucent = q.translucent;
  std::array<std::uint8_t, 256> renumbered{};
  for (std::size_t place = 0; place < order.size(); ++place) {
    renumbered[order[place]] = static_cast<std::uint8_t>(place);
    out.colors.push_back(q.colors[order[place]]);
    out.alphas.push_back(q.alphas[order[place]]);
  }
  out.indices.resize(q.indices.size());
  std::transform(q.indices.begin(), q.indices.end(), out.indices.begin(),
                 [&](std::uint8_t index) { return renumbered[index]; });
  return out;
}

StoredForm palette_form(const Quantized& q, std::uint32_t width, std::uint32_t height) {
  png::Header header{width, height, PNG_COLOR_TYPE_PALETTE, q.colors, {}};
  if (q.translucent) header.transparency = q.alphas;
  return {header, png::Scanlines{q.indices.data(), width, height, 1}};
}

Result<std::vector<std::uint8_t>> encode_palette_png(const RgbaBuffer& image, std::uint8_t quality,
                                                     const PngTechniques& techniques) {
  auto quantized = quantize(image, quality);
  if (!quantized) return quantized.failure();
  // The quantiser's own order often keeps similar colours near too; which order compresses
  // better differs from image to image.
  std::vector<StoredForm> forms{palette_form(*quantized, image.width, image.height)};
  Quantized by_lightness;
  if (techniques.lightness_order) {
    by_lightness = ordered_by_lightness(*quantized);
    forms.push_back(palette_form(by_lightness, image.width, image.height));
  }
  return write_smallest(forms, techniques);
}

Result<std::vector<std::uint8_t>> encode_lossless_png(const RgbaBuffer& image,
                                                      const PngTechniques& techniques) {
  const StoredForm form{{image.width, image.height, PNG_COLOR_TYPE_RGBA, {}, {}},
                        {image.pixels.data(), std::size_t{image.width} * 4, image.height, 4}};
  return write_smallest({&form, 1}, techniques);
}

}  // namespace

unsigned palette_size_for_quality(std::uint8_t quality) {
  if (quality >= 95) return 256;
  if (quality >= 88) return 224;
  if (quality >= 80) return 192;
  if (quality >= 70) return 160;
  if (quality >= 60) return 128;
  if (quality >= 50) return 96;
  if (quality >= 40) return 72;
  if (quality >= 30) return 48;
  return 32;
}

std::string humanize_png_error(std::string_view text) {
  return humanize_error(text);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaBuffer& image, std::uint8_t quality,
                                             bool lossless, const PngTechniques& techniques) {
  try {
    if (lossless) return encode_lossless_png(image, techniques);
    return encode_palette_png(image, quality, techniques);
  } catch (const std::bad_alloc&) {
    return fail(humanize_png_error("out of memory"));
  }
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaBuffer& image, std::uint8_t quality,
                                             bool lossless) {
  return encode_png(image, quality, lossless, PngTechniques{});
}

}  // namespace kel
