/*
 * Picks a display name by the lower-cased language tag and checks the traditional markers before
 * plain zh, so zh-TW and en-HK both get the traditional name.
 */
#include "app/product_name.hpp"

#include <string>

#include "base/text.hpp"

namespace kel {

std::string_view localized_product_name(std::string_view language_tag) {
  const std::string tag = ascii_lower(language_tag);
  const std::string_view view = tag;
  if (view.starts_with("zh-hant")) return "墨簡";
  for (std::string_view region : {"-tw", "-hk", "-mo"}) {
    if (view.find(region) != std::string_view::npos) return "墨簡";
  }
  if (view.starts_with("zh")) return "墨简";
  return "Kelvanto";
}

}  // namespace kel
