// A minimal HTTP POST client over libcurl, loaded at run time so that the
// module still loads (and simply sends nothing) on a machine without it.
#pragma once

#include <functional>
#include <string>

namespace critix::event_beacon {

struct Timeouts {
  long connect_ms;
  // Longest stall while sending the request or waiting for response data.
  long stall_s;
};

// dlopen()s libcurl once and initialises it; false when it is not there.
bool load_http_library();
bool http_library_loaded();
const char* http_library_name();

// One client per request: created with its time-outs, closed when destroyed.
class HttpClient {
 public:
  explicit HttpClient(const Timeouts& timeouts);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool ok() const { return handle_ != nullptr; }

  // POSTs body as application/json; the response is read and dropped.
  // `interrupted` is polled while the exchange runs; when it returns true the
  // transfer is abandoned. Returns false on any transfer failure.
  bool post_json(const std::string& url, const std::string& body,
                 const std::function<bool()>& interrupted);

 private:
  void* handle_ = nullptr;
  Timeouts timeouts_;
};

}  // namespace critix::event_beacon
