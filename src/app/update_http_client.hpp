#pragma once
// The update check's HTTP client (libcurl): GET with headers under a connect and a total
// time-out, gzip answers decoded, certificates verified, no redirects followed.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kel {

struct HttpTimeouts {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds total{15000};
};

// A larger answer is not an update reply; reading stops there.
inline constexpr std::size_t kMaxUpdateReplyBytes = 1 << 20;

struct HttpGetResult {
  enum class Outcome {
    Complete,        // the whole body arrived
    NoAnswer,        // no connection, TLS failure, or time-out before the response head
    BodyIncomplete,  // the head arrived but the body did not end properly
  };
  Outcome outcome = Outcome::NoAnswer;
  long status = 0;
  std::string body;
  std::string error;  // libcurl's description, for diagnostics
};

class UpdateHttpClient {
 public:
  // Fails with a text that begins "更新检查 HTTP 客户端".
  static Result<std::shared_ptr<const UpdateHttpClient>> create(HttpTimeouts timeouts = {});

  ~UpdateHttpClient();
  UpdateHttpClient(const UpdateHttpClient&) = delete;
  UpdateHttpClient& operator=(const UpdateHttpClient&) = delete;

  // Safe to call from several threads at once.
  HttpGetResult get(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& user_agent) const;

 private:
  struct Shared;
  UpdateHttpClient(HttpTimeouts timeouts, std::unique_ptr<Shared> shared);

  HttpTimeouts timeouts_;
  std::unique_ptr<Shared> shared_;
};

// The one client of the process, built by the first caller (8 s / 15 s). A failure to build it
// is returned to every caller until one succeeds.
Result<std::shared_ptr<const UpdateHttpClient>> update_http_client();

}  // namespace kel
