#include "event_beacon/http_client.hpp"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>

namespace critix::event_beacon {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  bool loaded = false;
};

Curl g_curl;

template <typename F>
bool resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

// Watches one exchange: the caller's interrupt check, and how long the
// transfer has gone without a byte moving either way.
struct Watch {
  const std::function<bool()>* interrupted;
  std::chrono::steady_clock::duration stall_limit;
  curl_off_t received = 0;  // header and body bytes; libcurl counts only the body
  curl_off_t moved = 0;
  bool started = false;
  std::chrono::steady_clock::time_point last_move{};
};

// The answer is counted, for the stall watch, and dropped unread.
size_t count_and_drop(char*, size_t size, size_t nmemb, void* data) {
  static_cast<Watch*>(data)->received += static_cast<curl_off_t>(size * nmemb);
  return size * nmemb;
}

// Called once connected (TLS handshake included), before the request goes
// out: from here on the stall clock bounds every wait, sending included.
int start_watch(void* data, char*, char*, int, int) {
  Watch& w = *static_cast<Watch*>(data);
  w.started = true;
  w.last_move = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl calls this often while bytes move and about once a second while
// the transfer waits; non-zero abandons the transfer.
int watch_progress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                   curl_off_t ulnow) {
  (void)dltotal;
  (void)dlnow;
  (void)ultotal;
  Watch& w = *static_cast<Watch*>(data);
  if ((*w.interrupted)()) return 1;
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = w.received + ulnow;
  if (moved != w.moved || !w.started) {
    // The clock runs once connected (or, failing that, from the first byte
    // sent); before that the connect time-out is in charge.
    if (moved != 0) w.started = true;
    w.moved = moved;
    w.last_move = now;
    return 0;
  }
  return now - w.last_move >= w.stall_limit ? 1 : 0;
}

}  // namespace

bool load_http_library() {
  if (g_curl.loaded) return true;
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  Curl c;
  bool all = resolve(lib, "curl_global_init", c.global_init) &&
             resolve(lib, "curl_easy_init", c.easy_init) &&
             resolve(lib, "curl_easy_setopt", c.easy_setopt) &&
             resolve(lib, "curl_easy_perform", c.easy_perform) &&
             resolve(lib, "curl_easy_cleanup", c.easy_cleanup) &&
             resolve(lib, "curl_slist_append", c.slist_append) &&
             resolve(lib, "curl_slist_free_all", c.slist_free_all);
  if (!all || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    dlclose(lib);
    return false;
  }
  // The library stays loaded for the life of the process.
  c.loaded = true;
  g_curl = c;
  return true;
}

bool http_library_loaded() { return g_curl.loaded; }
const char* http_library_name() { return kLibrary; }

HttpClient::HttpClient(const Timeouts& timeouts) : timeouts_(timeouts) {
  if (g_curl.loaded) handle_ = g_curl.easy_init();
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) g_curl.easy_cleanup(static_cast<CURL*>(handle_));
}

bool HttpClient::post_json(const std::string& url, const std::string& body,
                           const std::function<bool()>& interrupted) {
  if (handle_ == nullptr) return false;
  CURL* h = static_cast<CURL*>(handle_);
  auto set = g_curl.easy_setopt;

  curl_slist* headers = g_curl.slist_append(nullptr, "Content-Type: application/json");
  if (headers == nullptr) return false;

  set(h, CURLOPT_URL, url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_POST, 1L);
  set(h, CURLOPT_POSTFIELDS, body.data());
  set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(h, CURLOPT_HTTPHEADER, headers);
  // Certificates and host names are always checked; a redirect is never
  // followed, so the event cannot be carried to another host.
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
  // Each wait while sending or receiving is bounded, the whole exchange is
  // not: the progress watch ends it once no byte has moved for stall_s
  // seconds. A slow answer whose bytes keep coming within that bound is
  // read to its end, so no rate limit applies.
  Watch watch{&interrupted, std::chrono::seconds(timeouts_.stall_s)};
  set(h, CURLOPT_PREREQDATA, &watch);
  if (set(h, CURLOPT_PREREQFUNCTION, &start_watch) != CURLE_OK) {
    // A libcurl without the connected callback: the low-speed check covers
    // a connection on which nothing was ever sent.
    set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(h, CURLOPT_LOW_SPEED_TIME, timeouts_.stall_s);
  }
  // No alarm signals from name resolution: the interpreter owns signals.
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_WRITEFUNCTION, &count_and_drop);
  set(h, CURLOPT_WRITEDATA, &watch);
  set(h, CURLOPT_HEADERFUNCTION, &count_and_drop);
  set(h, CURLOPT_HEADERDATA, &watch);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, &watch_progress);
  set(h, CURLOPT_XFERINFODATA, &watch);

  CURLcode rc = g_curl.easy_perform(h);
  // The handle must not keep pointers to what goes out of scope here.
  set(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  set(h, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  set(h, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
  set(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  set(h, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  g_curl.slist_free_all(headers);
  return rc == CURLE_OK;
}

}  // namespace critix::event_beacon
