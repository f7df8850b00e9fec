// servlib::servclient_http_c: one HTTP/1.1 request at a time over the TCP client: a
// GET, or, when the upload file exists, a multipart/form-data POST that carries the
// file as a JPEG picture (the bug report's screenshot).
//
// post() only starts the request: the worker thread resolves the host, connects,
// sends and collects the reply, so the caller never waits for the network. The reply
// is collected and never interpreted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/net/tcp_client.h"

namespace servlib {

class servclient_http_c : public serv_client_tcp_c {
 public:
  static constexpr const char* kUploadFileName = "screenshots\\bug.jpg";

  servclient_http_c();
  ~servclient_http_c() override;

  // Starts a request for url ("http://host:port/path?query"; the scheme, the port and
  // the path are optional). The text is copied: the caller need not keep it. Returns
  // false at once, doing nothing, while a request is in progress, and false when no
  // worker could be started; true once the worker runs.
  bool post(const char* url);
  // True from a successful post() until its worker has finished the request (or
  // failed to connect).
  bool isBusy();

  // The bytes of the last reply once isBusy() is false; nothing while a request runs.
  std::vector<uint8_t> reply_copy();

  // Ends the client: closes the running request and waits for its worker.
  void destroy();

  // The connection routine: builds and sends the request and collects the reply.
  static void run(interaction_c* connection, void* user);

 private:
  struct request_s {
    interaction_c* connection = nullptr;
    bool busy = false;
    std::string path;
    std::string host;  // host, colon and port: the Host header
    std::vector<uint8_t>* reply = nullptr;
    std::string upload_file_name;
  };

  static void connect_failed(void* user);
  void run_request(interaction_c* connection);

  locked_c<request_s> request_;
  std::vector<uint8_t> reply_;
};

// The process-wide client: built and destroyed by the start-up and shut-down code.
void http_client_init();
void http_client_shutdown();
servclient_http_c* http_client();

}  // namespace servlib
