/*
 * Sweeps every photo over the swept qualities with three encoders: ours, mozjpeg outputs read from
 * WORK_DIR/moz, and plain libjpeg-turbo. Each output is scored by SSIMULACRA2, SSIM-Y and
 * optionally butteraugli, and the report prints byte ratios at equal metric between encoder pairs,
 * per quality range. sweep() loads the photos, opens one ScoreCache and runs sweep_photo for each
 * photo on worker threads. The cache is the only state the workers share, and its mutex guards it.
 * sweep_photo computes SSIM-Y itself and writes decoded PPMs into a per-process scratch folder for
 * the external scorers. curve() and bd_ratio then turn the samples into one ratio per photo, and
 * the ratios are averaged geometrically.
 */
#include "sweep.hpp"

#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "bd_rate.hpp"
#include "codec/encode_jpeg.hpp"
#include "codec/jpeg_reference.hpp"
#include "photos.hpp"

namespace fs = std::filesystem;

namespace kel::bench {
namespace {

// The scorers are outside tools, found by path (or these variables).
std::string ssimulacra2_tool() {
  // When the variable is set, its value is used instead of the default path.
  const char* path = std::getenv("SSIMULACRA2");
  return path ? path : "/work/tools/ssimulacra2";
}
std::string butteraugli_tool() {
  const char* path = std::getenv("BUTTERAUGLI");
  return path ? path : "butteraugli_main";
}

// Links each --without name to the JpegTechniques flag it clears. parse_sweep_options and
// technique_names both walk this table, so a new technique needs only a row here.
constexpr std::pair<const char*, bool JpegTechniques::*> kTechniques[] = {
    {"trellis", &JpegTechniques::trellis},           {"scans", &JpegTechniques::scan_search},
    {"deringing", &JpegTechniques::deringing},       {"luma-table", &JpegTechniques::luma_table},
    {"chroma-table", &JpegTechniques::chroma_table}, {"fine-dc", &JpegTechniques::fine_dc},
};

// kEncoders is the count that sizes the per-encoder arrays. kEncoderNames, PhotoSweep::samples and
// the pairs in sweep() all index by these values, so their order must match.
enum Encoder { kOurs, kMozjpeg, kTurbo, kEncoders };
constexpr const char* kEncoderNames[kEncoders] = {"kelvanto", "mozjpeg", "turbo"};

// kMetrics sizes Scores. With butteraugli off, sweep() prints only metrics below kButteraugli, so
// both butteraugli entries must stay last.
enum Metric { kSsimulacra2, kSsimY, kButteraugli, kButteraugli3, kMetrics };
constexpr const char* kMetricNames[kMetrics] = {"SSIMULACRA2", "SSIM-Y", "butteraugli",
                                                "butteraugli-3n"};

struct Range {
  const char* name;
  int low, high;
};
// Both ends are inclusive. q50-95 spans every swept quality, and the narrower ranges overlap at
// their ends, e.g. q70 counts in both q50-70 and q70-85.
constexpr Range kRanges[] = {
    {"q50-70", 50, 70}, {"q70-85", 70, 85}, {"q85-95", 85, 95}, {"q50-95", 50, 95}};

using Scores = std::array<double, kMetrics>;

// Scores of every file ever measured, by photo and content, kept in WORK_DIR/scores.tsv so that
// the references and unchanged outputs are scored once.
class ScoreCache {
 public:
  // A missing file leaves the cache empty. A line is kept only if a key and all four numbers
  // parse. Because store appends rather than rewrites, a key can appear more than once, and the
  // last line read wins.
  explicit ScoreCache(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string key;
      Scores s;
      fields >> key;
      for (double& v : s) fields >> v;
      // The stream tests false once any extraction has failed, so a partly parsed line is dropped.
      if (fields) scores_[key] = s;
    }
  }
  // Returns a copy taken under the lock, since other workers may be storing at the same time.
  std::optional<Scores> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = scores_.find(key);
    if (it == scores_.end()) return std::nullopt;
    return it->second;
  }
  // Appends under the same lock, so lines from different threads never interleave in the file.
  void store(const std::string& key, const Scores& s) {
    std::lock_guard lock(mutex_);
    scores_[key] = s;
    std::ofstream out(file_, std::ios::app);
    out << key;
    for (double v : s) out << ' ' << v;
    out << '\n';
  }

 private:
  fs::path file_;
  std::mutex mutex_;
  std::map<std::string, Scores> scores_;
};

// The key is the photo name, a 64-bit FNV-1a hash of the bytes in 16 hex digits, and the byte
// count. For example, photo "beach" with a 51234-byte file gives "beach:", 16 hex digits,
// "-51234". Identical bytes from two encoders share one key and so one score. The text holds at
// most 16 + 1 + 20 digits plus the terminator, within 40.
std::string content_key(const std::string& photo, const Bytes& bytes) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(hash),
                bytes.size());
  return photo + ":" + text;
}

// Writes a binary P6 PPM from the first three channels of each pixel. channels is the pixel
// stride: 4 drops alpha from RGBA, and 3 copies decoded RGB as it is.
void write_ppm(const fs::path& path, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* pixels, int channels) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  std::vector<char> row(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* p = pixels + std::size_t{y} * width * channels;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<char>(p[x * channels + c]);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// Runs the command through the shell and collects all of its standard output. The exit status is
// ignored, and if popen fails the result is empty, which callers read as missing scores.
std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, n);
    }
    pclose(pipe);
  }
  return output;
}

// Uses the calling thread's CPU clock, so the time that other workers spend on other photos does
// not enter a photo's encoding time.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Sample {
  int quality = 0;
  double bytes = 0;
  Scores scores{};
};

// Each samples vector follows sweep_qualities() order, one Sample per quality.
struct PhotoSweep {
  std::array<std::vector<Sample>, kEncoders> samples;
  double seconds[2] = {0, 0};  // encoding CPU time: ours, plain libjpeg-turbo
};

// For each encoder and quality, gets the bytes and reuses complete cached scores. Otherwise it
// decodes the output, computes SSIM-Y and queues a PPM for the external scorers, which run once
// all candidates are known. A missing mozjpeg file, or an output that does not decode to the
// photo's size, ends the whole process.
PhotoSweep sweep_photo(const Photo& photo, const fs::path& dir, const SweepOptions& options,
                       ScoreCache& cache) {
  PhotoSweep result;
  // Apart per process, so that two sweeps can run at once.
  const fs::path scratch = dir / "scratch" / (photo.name + "." + std::to_string(getpid()));
  fs::create_directories(scratch);
  const fs::path original = scratch / "original.ppm";
  write_ppm(original, photo.image.width, photo.image.height, photo.image.pixels.data(), 4);

  struct Pending {
    Encoder encoder;
    std::size_t index;
    std::string key;
    fs::path ppm;
  };
  std::vector<Pending> pending;
  for (int e = 0; e < kEncoders; ++e) {
    for (int q : sweep_qualities()) {
      Bytes bytes;
      if (e == kOurs) {
        // Only the encode call itself is timed; keying, decoding and scoring are not.
        const double start = thread_seconds();
        auto out = encode_jpeg(photo.image, static_cast<std::uint8_t>(q), options.techniques);
        result.seconds[0] += thread_seconds() - start;
        // When our encoder gives no output, bytes stays empty and goes through keying and decoding
        // like any other output.
        if (out) bytes = std::move(*out);
      } else if (e == kTurbo) {
        const double start = thread_seconds();
        bytes = test::plain_libjpeg(photo.image, q);
        result.seconds[1] += thread_seconds() - start;
      } else {
        // One file per photo and quality, e.g. moz/beach.q85.jpg for photo "beach" at 85.
        const fs::path file = dir / "moz" / (photo.name + ".q" + std::to_string(q) + ".jpg");
        if (!fs::exists(file)) {
          std::cerr << file.string() << " missing: run mozjpeg.mjs first\n";
          std::exit(1);
        }
        bytes = read_file(file);
      }
      const std::string key = content_key(photo.name, bytes);
      Sample sample{q, static_cast<double>(bytes.size()), {}};
      const auto cached = cache.find(key);
      // A cached entry is used only if SSIMULACRA2 is present and, when butteraugli is on,
      // butteraugli too. Otherwise every metric, SSIM-Y included, is measured again.
      const bool complete = cached && !std::isnan((*cached)[kSsimulacra2]) &&
                            (!options.butteraugli || !std::isnan((*cached)[kButteraugli]));
      if (complete) {
        sample.scores = *cached;
      } else {
        const auto decoded = decode_jpeg(bytes);
        if (!decoded || decoded->width != photo.image.width ||
            decoded->height != photo.image.height) {
          std::cerr << photo.name << " " << kEncoderNames[e] << " q" << q << ": does not decode\n";
          std::exit(1);
        }
        // NaN marks the metrics still to be filled by the external scorers below.
        sample.scores.fill(NAN);
        sample.scores[kSsimY] =
            ssim(photo.luma, luma_of_rgb(*decoded), static_cast<int>(photo.image.width),
                 static_cast<int>(photo.image.height));
        const fs::path ppm = scratch / (std::string(kEncoderNames[e]) + std::to_string(q) + ".ppm");
        write_ppm(ppm, decoded->width, decoded->height, decoded->rgb.data(), 3);
        // The index is taken before the push_back below, so it is the position this sample will
        // occupy, and the later scores are written into it.
        pending.push_back({static_cast<Encoder>(e), result.samples[e].size(), key, ppm});
      }
      result.samples[e].push_back(sample);
    }
  }
  if (!pending.empty()) {
    // One call scores all candidates of the photo: the original is prepared once.
    std::string command = ssimulacra2_tool() + " '" + original.string() + "'";
    for (const Pending& p : pending) command += " '" + p.ppm.string() + "'";
    // The tool's output is read as whitespace-separated values, one per candidate in pending
    // order. A value that is absent leaves NaN for that candidate.
    std::istringstream scores(run(command));
    for (const Pending& p : pending) {
      std::string value;
      scores >> value;
      result.samples[p.encoder][p.index].scores[kSsimulacra2] =
          value.empty() ? NAN : std::strtod(value.c_str(), nullptr);
    }
    for (const Pending& p : pending) {
      Scores& s = result.samples[p.encoder][p.index].scores;
      if (options.butteraugli) {
        // Prints the max-norm distance, then "3-norm: D".
        const std::string out = run(butteraugli_tool() + " '" + original.string() + "' '" +
                                    p.ppm.string() + "' --pnorm 3 2>/dev/null");
        // strtod takes the first number, the max-norm distance. "3-norm:" is 7 characters long, so
        // the second parse starts just past it.
        s[kButteraugli] = std::strtod(out.c_str(), nullptr);
        const auto at = out.find("3-norm:");
        s[kButteraugli3] =
            at == std::string::npos ? NAN : std::strtod(out.c_str() + at + 7, nullptr);
      }
      // Stored even when butteraugli is off, with those two metrics left as NaN.
      cache.store(p.key, s);
      fs::remove(p.ppm);
    }
  }
  fs::remove_all(scratch);
  return result;
}

std::vector<RatePoint> curve(const std::vector<Sample>& samples, Metric metric,
                             const Range& range) {
  std::vector<RatePoint> points;
  for (const Sample& s : samples) {
    if (s.quality < range.low || s.quality > range.high) continue;
    // Butteraugli is a distance: less is better.
    const bool distance = metric == kButteraugli || metric == kButteraugli3;
    points.push_back({distance ? -s.scores[metric] : s.scores[metric], s.bytes});
  }
  return points;
}

}  // namespace

const std::vector<int>& sweep_qualities() {
  // Thirteen qualities, spaced more closely from 85 upward. mozjpeg.mjs reads the same list, so
  // its files must be made again whenever the list changes.
  static const std::vector<int> qualities = {50, 55, 60, 65, 70, 75, 80, 85, 87, 89, 90, 92, 95};
  return qualities;
}

std::vector<std::string> technique_names() {
  std::vector<std::string> names;
  for (const auto& technique : kTechniques) names.emplace_back(technique.first);
  return names;
}

// A flag without its value, an unknown flag or an unknown technique returns false. --without may
// be repeated, and each use adds to the label, e.g. "all techniques without trellis without
// scans". --only splits on commas and appends to any names already given. std::stoi throws on a
// --threads value that is not a number.
bool parse_sweep_options(int argc, char** argv, int first, SweepOptions& options) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--without" && i + 1 < argc) {
      const std::string what = argv[++i];
      bool found = false;
      for (const auto& [name, member] : kTechniques) {
        if (what != name) continue;
        options.techniques.*member = false;
        found = true;
      }
      if (!found) return false;
      options.label += " without " + what;
    } else if (arg == "--only" && i + 1 < argc) {
      std::istringstream names(argv[++i]);
      for (std::string name; std::getline(names, name, ',');) options.photos.push_back(name);
    } else if (arg == "--no-butteraugli") {
      options.butteraugli = false;
    } else if (arg == "--detail") {
      options.detail = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      options.threads = static_cast<unsigned>(std::stoi(argv[++i]));
    } else {
      return false;
    }
  }
  return true;
}

int sweep(const fs::path& dir, const SweepOptions& options) {
  const std::vector<Photo> photos = load_photos(dir, options.photos);
  ScoreCache cache(dir / "scores.tsv");
  // The vector is sized in advance, so each worker writes only its own slot.
  std::vector<PhotoSweep> sweeps(photos.size());
  for_each_photo(
      photos.size(),
      [&](std::size_t p) { sweeps[p] = sweep_photo(photos[p], dir, options, cache); },
      options.threads);

  // kButteraugli used as a count leaves the first two metrics when butteraugli is off.
  const int metric_count = options.butteraugli ? kMetrics : kButteraugli;
  constexpr std::pair<Encoder, Encoder> kPairs[] = {
      {kOurs, kMozjpeg}, {kOurs, kTurbo}, {kMozjpeg, kTurbo}};
  std::printf("%s, %zu photos\n", options.label.c_str(), photos.size());
  std::printf("%-15s %-7s %9s %9s %9s   bytes at equal metric (geometric mean over photos)\n",
              "metric", "range", "kel/moz", "kel/tur", "moz/tur");
  for (int m = 0; m < metric_count; ++m) {
    for (const Range& range : kRanges) {
      std::printf("%-15s %-7s", kMetricNames[m], range.name);
      // For each pair, the per-photo byte ratios of a against b are averaged through logarithms,
      // which gives their geometric mean. For example, ratios 0.9 and 1.1 give exp((ln 0.9 + ln
      // 1.1) / 2) ≈ 0.995.
      for (const auto& [a, b] : kPairs) {
        double log_sum = 0;
        int count = 0;
        for (const PhotoSweep& s : sweeps) {
          const auto ratio = bd_ratio(curve(s.samples[a], static_cast<Metric>(m), range),
                                      curve(s.samples[b], static_cast<Metric>(m), range));
          // Photos for which bd_ratio gives no value are left out of the mean.
          if (!ratio) continue;
          log_sum += std::log(*ratio);
          ++count;
        }
        // When some photos were left out, the mean is followed by the number that counted, e.g.
        // "0.9712/7". When none counted, 0 is printed.
        if (count == static_cast<int>(photos.size()))
          std::printf(" %9.4f", std::exp(log_sum / count));
        else
          std::printf(" %6.4f/%zu", count ? std::exp(log_sum / count) : 0.0,
                      static_cast<std::size_t>(count));
      }
      std::printf("\n");
    }
  }
  if (options.detail) {
    std::printf("\nper photo, kel/moz\n%-20s", "photo");
    for (int m = 0; m < metric_count; ++m) {
      for (const Range& range : kRanges) {
        // Each column heading is the first four characters of the metric and three characters of
        // the range after its "q", e.g. SSIMULACRA2 with q50-70 gives "SSIM50-".
        std::printf(" %.4s%.3s", kMetricNames[m], range.name + 1);
      }
    }
    std::printf("\n");
    for (std::size_t p = 0; p < photos.size(); ++p) {
      std::printf("%-20s", photos[p].name.c_str());
      for (int m = 0; m < metric_count; ++m) {
        for (const Range& range : kRanges) {
          const auto ratio =
              bd_ratio(curve(sweeps[p].samples[kOurs], static_cast<Metric>(m), range),
                       curve(sweeps[p].samples[kMozjpeg], static_cast<Metric>(m), range));
          std::printf(" %7.3f", ratio.value_or(NAN));
        }
      }
      std::printf("\n");
    }
  }
  // Sums the per-photo CPU times of both encoders and prints them with their ratio, ours over
  // libjpeg-turbo.
  double seconds[2] = {0, 0};
  for (const PhotoSweep& s : sweeps) {
    seconds[0] += s.seconds[0];
    seconds[1] += s.seconds[1];
  }
  std::printf("encoding CPU over the sweep: kelvanto %.2f s, turbo %.2f s, ratio %.2f\n",
              seconds[0], seconds[1], seconds[0] / seconds[1]);
  return 0;
}

}  // namespace kel::bench
