/*
 * Runs the update check's HTTP GETs through libcurl. create initialises libcurl once and sets up a
 * share handle, guarded by per-kind mutexes, so that concurrent requests reuse name lookups and
 * TLS sessions. get uses a fresh easy handle per request. It collects the body through on_body
 * under a size cap and follows the response head through on_header, so that a failure can be
 * classed as before or after the final head. update_http_client keeps the single process-wide
 * client, created on first use under a mutex.
 */
#include "app/update_http_client.hpp"

#include <array>
#include <charconv>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace kel {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Transfer {
  std::string body;
  long last_status = 0;
  // The head of a final (not 1xx) response has ended: from here on a failure is the body's.
  bool head_complete = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Written as a subtraction, so the check cannot overflow: body.size() never exceeds the cap. For
  // example, with 1048000 bytes held, a 1000-byte chunk exceeds the remaining 576 and stops.
  // Returning a count other than bytes makes libcurl end the transfer with a write error.
  if (bytes > kMaxUpdateReplyBytes - transfer->body.size()) return 0;  // aborts the transfer
  try {
    transfer->body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // Every status line starts a new head, for example after a 100 Continue or a proxy's head, so
  // the completion flag and status reset here.
  if (line.starts_with("HTTP/")) {
    transfer->head_complete = false;
    transfer->last_status = 0;
    const std::size_t space = line.find(' ');
    // Needs three characters after the first space. For "HTTP/1.1 200 OK" the space is at 8 and
    // "200" is read. An unreadable code leaves the status at 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      long status = 0;
      const char* first = line.data() + space + 1;
      if (std::from_chars(first, first + 3, status).ec == std::errc{}) {
        transfer->last_status = status;
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends a head, but only a final status of 200 or above marks it complete. A
    // failure after a 1xx head therefore still counts as no answer.
    if (transfer->last_status >= 200) transfer->head_complete = true;
  }
  return bytes;
}

}  // namespace

// Owns the share handle and one mutex per lock-data kind, because libcurl locks each shared kind
// separately through the callbacks below.
struct UpdateHttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  // user is the USERDATA pointer, set to this Shared. The access mode is ignored, so readers and
  // writers alike take the kind's mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

UpdateHttpClient::UpdateHttpClient(HttpTimeouts timeouts, std::unique_ptr<Shared> shared)
    : timeouts_(timeouts), shared_(std::move(shared)) {}

UpdateHttpClient::~UpdateHttpClient() = default;

Result<std::shared_ptr<const UpdateHttpClient>> UpdateHttpClient::create(HttpTimeouts timeouts) {
  // A function-local static: curl_global_init runs once, on the first create, and its result is
  // returned to every later call. A failed initialisation is never retried.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return fail(std::string("更新检查 HTTP 客户端无法初始化：") + curl_easy_strerror(global));
  }
  // Kept on the heap so that the USERDATA pointer given to libcurl stays valid when ownership
  // moves into the client.
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return fail("更新检查 HTTP 客户端无法创建");
  // Several checks may run at once; they share name lookups and TLS sessions.
  const bool configured =
      curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!configured) return fail("更新检查 HTTP 客户端无法创建");
  return std::shared_ptr<const UpdateHttpClient>(new UpdateHttpClient(timeouts, std::move(shared)));
}

HttpGetResult UpdateHttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                    const std::string& user_agent) const {
  HttpGetResult result;
  // A fresh easy handle per call keeps calls on different threads apart. Only the share handle,
  // guarded by its locks, is common to them.
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    result.error = "curl_easy_init failed";
    return result;
  }
  HeaderList header_list;
  for (const std::string& header : headers) {
    // Appending keeps the list's head, or makes the first node.
    curl_slist* head = curl_slist_append(header_list.get(), header.c_str());
    if (head == nullptr) {
      result.error = "out of memory";
      return result;
    }
    // After the first node, curl_slist_append returns the existing head, so only that first node
    // is adopted. On a later failure, the unique_ptr frees the nodes already built.
    if (!header_list) header_list.reset(head);
  }

  Transfer transfer;
  // libcurl writes a readable message here on failure. Zeroing it lets an empty buffer be told
  // apart from a message.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  const bool configured =
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(timeouts_.connect.count())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SHARE, shared_->share) == CURLE_OK;
  if (!configured) {
    result.error = "curl_easy_setopt failed";
    return result;
  }

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Read on failure too; it stays 0 when no response code was received.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.status = status;
  // Only the transfer's result is judged, not the HTTP status, so a 404 with a body counts as
  // Complete.
  if (code == CURLE_OK) {
    result.outcome = HttpGetResult::Outcome::Complete;
    result.body = std::move(transfer.body);
    return result;
  }
  result.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  // on_header's flag splits failures. A time-out after a 200 head is BodyIncomplete; a refused
  // connection is NoAnswer. A body over the size cap also ends up as BodyIncomplete.
  result.outcome = transfer.head_complete ? HttpGetResult::Outcome::BodyIncomplete
                                          : HttpGetResult::Outcome::NoAnswer;
  return result;
}

Result<std::shared_ptr<const UpdateHttpClient>> update_http_client() {
  static std::mutex mutex;
  // Kept until the process ends: a check still running at exit must not find it destroyed.
  static auto* client = new std::shared_ptr<const UpdateHttpClient>();
  std::lock_guard lock(mutex);
  // Only a successful creation is stored, so after a failure the next caller tries again. The
  // mutex keeps two first callers from building two clients.
  if (!*client) {
    auto created = UpdateHttpClient::create();
    if (!created) return created.failure();
    *client = std::move(created).value();
  }
  return *client;
}

}  // namespace kel
