#include "event_beacon/http_client.hpp"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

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

size_t discard_body(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

int poll_interrupt(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& interrupted = *static_cast<const std::function<bool()>*>(data);
  return interrupted() ? 1 : 0;  // non-zero aborts the transfer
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
  // Less than one byte a second for stall_s seconds ends the exchange: a
  // bound on each wait while sending and receiving, none on the whole.
  set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(h, CURLOPT_LOW_SPEED_TIME, timeouts_.stall_s);
  // No alarm signals from name resolution: the interpreter owns signals.
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_WRITEFUNCTION, &discard_body);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, &poll_interrupt);
  set(h, CURLOPT_XFERINFODATA, const_cast<std::function<bool()>*>(&interrupted));

  CURLcode rc = g_curl.easy_perform(h);
  // The handle must not keep pointers to what goes out of scope here.
  set(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  g_curl.slist_free_all(headers);
  return rc == CURLE_OK;
}

}  // namespace critix::event_beacon
