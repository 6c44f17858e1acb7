#include "codec/svg_document.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Owns the error that a GLib-style call may leave behind.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

constexpr double kDpi = 96.0;
constexpr double kFontSize = 12.0;
constexpr double kDefaultSide = 100.0;

// Text draws nothing, as if no font were installed. As a user stylesheet it outranks the
// document's own ordinary styles.
constexpr std::string_view kNoTextStylesheet = "text { display: none !important; }";

Failure corrupt() {
  return fail(std::string(msg::kCorruptImage));
}
Failure too_large() {
  return fail(std::string(msg::kTooLarge));
}

// The message for a drawing librsvg gave up on: memory that could not be had ("NoMemory"), its
// own bound on the work one document may ask for ("exceeded more than 500000 referenced
// elements"), or a document it cannot draw.
Failure draw_failure(const GError* error) {
  const std::string_view text = error && error->message ? error->message : "";
  if (text.find("NoMemory") != std::string_view::npos) {
    return fail(std::string(msg::kSvgNeedsTooMuchMemory));
  }
  if (text.find("more than") != std::string_view::npos) {
    return fail(std::string(msg::kSvgTakesTooLong));
  }
  return corrupt();
}

bool is_gzip(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// One gzip member, refused once it inflates beyond `limit` bytes or ends early.
std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> data,
                                                std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};

  std::vector<std::uint8_t> out;
  std::size_t consumed = 0;
  std::uint8_t chunk[65536];
  for (;;) {
    if (stream.avail_in == 0 && consumed < data.size()) {
      const std::size_t take =
          std::min<std::size_t>(data.size() - consumed, std::numeric_limits<uInt>::max());
      stream.next_in = const_cast<Bytef*>(data.data() + consumed);
      stream.avail_in = static_cast<uInt>(take);
      consumed += take;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    if (out.size() + produced > limit) return std::nullopt;
    out.insert(out.end(), chunk, chunk + produced);
    if (status == Z_STREAM_END) return out;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == data.size()) {
      return std::nullopt;  // cut short
    }
    if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
  }
}

double length_in_pixels(const RsvgLength& length, double percent_base) {
  switch (length.unit) {
    case RSVG_UNIT_PERCENT:
      return length.length * percent_base;
    case RSVG_UNIT_PX:
      return length.length;
    case RSVG_UNIT_EM:
      return length.length * kFontSize;
    case RSVG_UNIT_EX:
      return length.length * kFontSize / 2;
    case RSVG_UNIT_IN:
      return length.length * kDpi;
    case RSVG_UNIT_CM:
      return length.length * kDpi / 2.54;
    case RSVG_UNIT_MM:
      return length.length * kDpi / 25.4;
    case RSVG_UNIT_PT:
      return length.length * kDpi / 72;
    case RSVG_UNIT_PC:
      return length.length * kDpi / 6;
  }
  return length.length;
}

// The ceiling of a side, at least 1, saturating at the top of the range. The renderer
// measures in single precision, so the side is rounded to a float first.
std::uint32_t canvas_side(double size) {
  if (std::isnan(size) || size < 1) return 1;
  const double single = size < FLT_MAX ? static_cast<double>(static_cast<float>(size)) : size;
  const double ceiling = std::ceil(single);
  if (ceiling >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(ceiling));
}

inline void unpremultiply_pixel(std::uint8_t* px) {
  const unsigned alpha = px[3];
  if (alpha == 255) return;
  if (alpha == 0) {
    px[0] = px[1] = px[2] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c)
    px[c] = static_cast<std::uint8_t>(std::min(255u, px[c] * 255u / alpha));
}

}  // namespace

void SvgDocument::HandleUnref::operator()(RsvgHandle* handle) const {
  g_object_unref(handle);
}

Result<std::vector<std::uint8_t>> svg_text(std::vector<std::uint8_t> data, std::size_t limit) {
  if (!is_gzip(data)) return data;
  auto inflated = gunzip(data, std::min(limit, kSvgDocumentLimit));
  if (!inflated) return corrupt();
  return std::move(*inflated);
}

Result<SvgDocument> SvgDocument::parse(std::span<const std::uint8_t> data) {
  if (data.empty() || data.size() > kSvgDocumentLimit) return corrupt();
  // Only UTF-8 documents are read; this also keeps a nested gzip stream out of the parser.
  if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
    return corrupt();
  }

  // No base file: references to other files are never resolved.
  GErrorSlot error;
  SvgDocument document;
  document.handle_.reset(rsvg_handle_new_from_data(data.data(), data.size(), error.out()));
  RsvgHandle* handle = document.handle_.get();
  if (!handle) return corrupt();
  rsvg_handle_set_dpi(handle, kDpi);
  GErrorSlot style_error;
  rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(kNoTextStylesheet.data()),
                             kNoTextStylesheet.size(), style_error.out());

  double width = 0;
  double height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    // A percentage (or a missing side, which is 100%) refers to the view box, or to the
    // default size when there is none.
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_view_box = FALSE;
    RsvgLength w{};
    RsvgLength h{};
    RsvgRectangle view_box{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_view_box,
                                         &view_box);
    const RsvgLength full{1.0, RSVG_UNIT_PERCENT};
    width = length_in_pixels(has_width ? w : full, has_view_box ? view_box.width : kDefaultSide);
    height = length_in_pixels(has_height ? h : full, has_view_box ? view_box.height : kDefaultSide);
  }
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return corrupt();
  }

  const SvgCanvas canvas{canvas_side(width), canvas_side(height)};
  if (auto checked = check_dimensions(canvas.width, canvas.height); !checked) {
    return checked.failure();
  }
  if (canvas.width > kSvgMaxSide || canvas.height > kSvgMaxSide) return too_large();
  document.width_ = width;
  document.height_ = height;
  document.canvas_ = canvas;
  return document;
}

Status SvgDocument::draw(std::span<std::uint8_t> pixels) const {
  // Cairo draws straight into the given pixels; zero bytes are transparent.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, canvas_.width);
  if (stride < 0 || static_cast<std::size_t>(stride) != std::size_t{canvas_.width} * 4 ||
      pixels.size() != std::size_t{canvas_.width} * canvas_.height * 4) {
    return too_large();
  }
  bool drawn = false;
  GErrorSlot error;
  {
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(canvas_.width),
        static_cast<int>(canvas_.height), stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return too_large();
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      return fail(std::string(msg::kSvgNeedsTooMuchMemory));
    }
    // The document's own size at the origin: an identity transform, never scaled to fit.
    const RsvgRectangle viewport{0, 0, width_, height_};
    drawn = rsvg_handle_render_document(handle_.get(), cr.get(), &viewport, error.out());
    cr.reset();
    cairo_surface_flush(surface.get());
  }
  if (!drawn) return draw_failure(error.get());

  // Cairo's ARGB32 is a native-endian 32-bit word per pixel, premultiplied.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::uint8_t* px = pixels.data() + i;
    std::uint32_t word;
    std::memcpy(&word, px, 4);
    px[0] = static_cast<std::uint8_t>(word >> 16);
    px[1] = static_cast<std::uint8_t>(word >> 8);
    px[2] = static_cast<std::uint8_t>(word);
    px[3] = static_cast<std::uint8_t>(word >> 24);
    unpremultiply_pixel(px);
  }
  return success();
}

void unpremultiply_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) unpremultiply_pixel(pixels.data() + i);
}

}  // namespace kel
