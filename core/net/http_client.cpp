/*
 * Builds one HTTP request as bytes, sends it from a worker thread and keeps the reply as raw
 * bytes. post() fills the locked request record and starts the worker, which ends up in
 * run_request(), or in connect_failed() when there is no connection. The busy flag carries the
 * hand-over: while it is set the reply buffer belongs to the worker, and once it is cleared
 * callers may copy the buffer or start the next request.
 */
#include "core/net/http_client.h"

#include <memory>
#include <string_view>

#include "core/net/net_seams.h"

namespace servlib {
namespace {

constexpr std::string_view kBoundary = "----WebKitFormBoundaryG6aYynFUeZ5tfF7W";
constexpr int kReplyBlock = 2048;

bool starts_with_http_scheme(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

void append(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::unique_ptr<servclient_http_c> g_client;

}  // namespace

servclient_http_c::servclient_http_c() : serv_client_tcp_c(&servclient_http_c::run, &servclient_http_c::connect_failed) {
  reply_.reserve(1024);
}

// Called here and not left to the base destructor: by then request_ and reply_ would already be
// gone while a worker could still be using them.
servclient_http_c::~servclient_http_c() { destroy(); }

void servclient_http_c::destroy() {
  // Workers use the request record: they must be gone before it is.
  serv_client_tcp_c::destroy();
  auto request = request_.write();
  request->path.clear();
  request->host.clear();
  request->upload_file_name.clear();
}

bool servclient_http_c::isBusy() { return request_.read()->busy; }

std::vector<uint8_t> servclient_http_c::reply_copy() {
  // The worker fills the reply outside the lock; it is only read once the request ended.
  auto request = request_.read();
  // Read access is held until the copy is made, so post() cannot clear the buffer meanwhile.
  if (request->busy) return {};
  return reply_;
}

bool servclient_http_c::post(const char* url) {
  std::string host;
  {
    auto request = request_.write();
    if (request->busy || request->connection != nullptr) return false;
    reply_.clear();

    std::string_view text = url ? url : "";
    if (starts_with_http_scheme(text)) text.remove_prefix(7);
    request->upload_file_name = kUploadFileName;
    request->reply = &reply_;

    // With the scheme removed, "srv/a?x=1" has its slash at 3 and gives host "srv", later
    // "srv:80", and path "/a?x=1". Without a slash, or with one at the front, the whole text is
    // the host.
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos && slash > 0) {
      host = std::string(text.substr(0, slash));
      request->path = std::string(text.substr(slash));
    } else {
      host = std::string(text);
      request->path = "/";
    }
    if (host.find(':') == std::string::npos) host += ":80";
    request->host = host;
    // Set before the worker starts: a fast worker could otherwise clear the flag first and leave
    // it stuck at true.
    request->busy = true;
  }
  if (connect_in_worker(host.c_str(), this)) return true;
  // Without a worker neither callback will run, so the flag is cleared here.
  request_.write()->busy = false;
  return false;
}

void servclient_http_c::connect_failed(void* user) {
  auto* self = static_cast<servclient_http_c*>(user);
  self->request_.write()->busy = false;
}

void servclient_http_c::run(interaction_c* connection, void* user) {
  static_cast<servclient_http_c*>(user)->run_request(connection);
}

void servclient_http_c::run_request(interaction_c* connection) {
  std::vector<uint8_t> message;
  std::vector<uint8_t>* reply = nullptr;
  {
    auto request = request_.write();
    if (request->connection != nullptr) return;  // another request owns the record
    if (connection->is_closed()) {
      request->busy = false;
      return;
    }
    request->connection = connection;
    reply = request->reply;

    std::vector<uint8_t> file;
    const bool upload = !request->upload_file_name.empty() &&
                        net_seam::read_disk_file(request->upload_file_name, file);
    if (upload) {
      // The reader appends two zero bytes after the file; the picture is the file's
      // own bytes.
      const size_t file_size = file.size() >= 2 ? file.size() - 2 : 0;
      std::vector<uint8_t> body;
      // The multipart text around the picture takes 188 bytes, so 200 spare bytes avoid a
      // regrowth; a picture of 1000 bytes gives a Content-Length of 1188.
      body.reserve(file_size + 200);
      append(body, "--");
      append(body, kBoundary);
      append(body,
             "\r\nContent-Disposition: form-data; name=\"picture\"; "
             "filename=\"picture.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n");
      body.insert(body.end(), file.begin(), file.begin() + static_cast<ptrdiff_t>(file_size));
      append(body, "\r\n--");
      append(body, kBoundary);
      append(body, "--\r\n");

      append(message, "POST ");
      append(message, request->path);
      append(message, " HTTP/1.1\r\nHost: ");
      append(message, request->host);
      append(message, "\r\nContent-Length: ");
      append(message, std::to_string(body.size()));
      append(message, "\r\nContent-Type: multipart/form-data; boundary=");
      append(message, kBoundary);
      append(message, "\r\n\r\n");
      message.insert(message.end(), body.begin(), body.end());
    } else {
      append(message, "GET ");
      append(message, request->path);
      append(message, " HTTP/1.1\r\nHost: ");
      append(message, request->host);
      append(message, "\r\n\r\n");
    }
  }

  connection->send(message.data(), static_cast<int>(message.size()));

  if (reply && !connection->is_closed()) {
    for (;;) {
      const size_t length = reply->size();
      // Grows the buffer by a full block, then trims it to what arrived: a 5000-byte reply adds
      // 2048, 2048 and 904 bytes, the last once the peer closes.
      reply->resize(length + kReplyBlock);
      const int got = connection->read(reply->data() + length, kReplyBlock, nullptr);
      reply->resize(length + static_cast<size_t>(got > 0 ? got : 0));
      if (got <= 0 || connection->is_closed()) break;
    }
  }

  auto request = request_.write();
  request->connection = nullptr;
  request->busy = false;
}

void http_client_init() {
  if (!g_client) g_client = std::make_unique<servclient_http_c>();
}

// Destroying the client waits for its worker; pointers obtained from http_client() are invalid
// afterwards.
void http_client_shutdown() { g_client.reset(); }

servclient_http_c* http_client() { return g_client.get(); }

}  // namespace servlib
