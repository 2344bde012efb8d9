/*
 * Runs an httplib server on a loopback port in a thread of its own and answers requests from state
 * that the test sets up. Handle takes each request through the same path: record it, wait out a
 * delay queued for its path, pick a Reply with ChooseReply, wait again in Wait, then write the
 * answer with its damage applied. The scripts, the request log and the stop and hang state are
 * guarded by mutex_. One condition variable, changed_, wakes both the test's waits and the
 * server's, so every waiter checks its own condition again after a wake-up.
 */
#include "tests/testing/fake_service.h"

#include <httplib.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <zlib.h>

#include <chrono>
#include <cstring>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/net/api_windows_http.h"
#include "tests/testing/test_certificate.h"

namespace syncer {
namespace testing {
namespace {

constexpr char kProtobufType[] = "application/x-protobuf";
// Connections served at once; more wait until one closes.
constexpr size_t kConnectionThreads = 32;

// Ends the whole process, so callers need no error path: code after a failed check is never
// reached.
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "FakeService: %s\n", what);
  abort();
}

// `data` in the gzip format, compressed in one go. When `finish` is false
// the stream is flushed to a byte boundary but not ended: it lacks the
// final block and the trailer.
std::string Gzip(const std::string& data, bool finish = true) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  // To zlib, 15 is the largest window and the added 16 asks for a gzip header and trailer instead
  // of the zlib ones.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    Fail("deflateInit2 failed");
  }
  // There is no loop to fetch more output, so the buffer must hold the whole result of one deflate
  // call. The spare 64 bytes leave room for what a sync flush adds.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, finish ? Z_FINISH : Z_SYNC_FLUSH);
  // Only a finished stream reports Z_STREAM_END; a flushed one reports Z_OK. Input left over would
  // mean that the output buffer was too small.
  if (result != (finish ? Z_STREAM_END : Z_OK) || stream.avail_in != 0) Fail("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The body as it goes on the wire, and its damage applied where the damage
// is to the bytes themselves.
std::string WireBody(const Reply& reply) {
  // The two gzip damages have no effect on a reply without gzip. kTruncatedBody is not handled
  // here at all: Handle applies it while sending.
  if (!reply.gzip) return reply.body;
  if (reply.damage == Reply::Damage::kTruncatedGzip) {
    // The cut counts bytes before compression. A body of 1000 bytes with cut_at 0 is cut to 500; a
    // cut_at past the end keeps the whole body, but the stream still lacks its end.
    size_t cut = reply.cut_at != 0 ? reply.cut_at : reply.body.size() / 2;
    return Gzip(reply.body.substr(0, cut), /*finish=*/false);
  }
  std::string body = Gzip(reply.body);
  switch (reply.damage) {
    case Reply::Damage::kCorruptGzip:
      // After the 10-byte gzip header, a deflate block of the reserved
      // type (all bits set) and garbage: no inflater gets past it.
      for (size_t i = 10; i + 8 < body.size(); ++i) body[i] = '\xff';
      // The loop leaves the last 8 bytes, the gzip trailer, alone: of 30 bytes it overwrites 10 to
      // 21. With 18 bytes or fewer it has nothing to overwrite, so the garbage is appended
      // instead.
      if (body.size() <= 18) body += std::string(8, '\xff');
      break;
    default:
      break;
  }
  return body;
}

}  // namespace

// The first match wins when a header occurs more than once. An empty result can also mean a header
// sent with an empty value; HasHeader tells the two apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// static
Reply Reply::Message(const google::protobuf::MessageLite& message) {
  // Partial serialization does not insist on required fields, so a test can answer with an
  // incomplete message.
  Reply reply;
  message.SerializePartialToString(&reply.body);
  return reply;
}

// static
Reply Reply::TokenError(bool expired) {
  // The body is plain text, but Handle sends it under the protobuf content type like any scripted
  // answer.
  Reply reply;
  reply.status = 401;
  reply.body = "OAuth token is invalid or expired";
  if (expired) reply.body += " (simple expiration)";
  return reply;
}

FakeService::FakeService() : FakeService(Options()) {}

// Routes and limits are set before the server thread starts, and the constructor returns only once
// the server runs, so a test can send requests right away.
FakeService::FakeService(const Options& options) : options_(options) {
  if (options_.https) {
    const TestCertificate& certificate =
        options_.certificate != nullptr ? *options_.certificate : TestCertificate::Shared();
    server_.reset(
        new httplib::SSLServer(certificate.cert_file().c_str(), certificate.key_file().c_str()));
    // The destructor does not undo this, so the setting outlives the service.
    if (options_.trust_certificate) HttpRequest::SetCaFile(certificate.ca_file());
  } else {
    server_.reset(new httplib::Server());
  }
  // For an SSL server this also catches a certificate or key that could not be loaded.
  if (!server_->is_valid()) Fail("the server could not be set up");

  // Runs on the pool's threads, several at a time, so Handle must lock what it shares. Capturing
  // this is sound because the destructor joins the server thread before the members go away.
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, &response);
  };
  // All methods share one handler: the answer depends on the path, and the method is only
  // recorded.
  server_->Get(".*", handle);
  server_->Put(".*", handle);
  server_->Post(".*", handle);
  server_->Delete(".*", handle);
  // Answers are never delayed by Nagle.
  server_->set_tcp_nodelay(true);
  if (!options_.reuse_connections) server_->set_keep_alive_max_count(1);
  // One thread per open connection: room for many hanging or slow answers.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };

  // Binding on the calling thread sets port_ before the server thread exists. It is not written
  // again, so base_url reads it without the lock.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) Fail("could not bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stop() only works on a running server; wait until it runs.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > give_up) Fail("the server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The order matters: requests blocked in Wait or Pause must see stopping_ and return, or the join
// would wait for a hang that nobody releases. The flag is set under the mutex so that a waiter
// cannot miss it between its check and its sleep.
FakeService::~FakeService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeService::base_url(const std::string& host) const {
  return std::string(options_.https ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::string FakeService::bulk_url(const std::string& name, const std::string& host) const {
  return base_url(host) + "/bulk/" + name;
}

// static
std::string FakeService::EndpointPath(const std::string& endpoint) { return "/2/" + endpoint; }

// Everything is built in local variables first and then stored under the lock. A second Seed
// replaces the answers and the whole resource table, so resources of the earlier account are no
// longer served from it.
void FakeService::Seed(const syncer::Payload& account) {
  proto::api::SyncerResponse response;
  *response.mutable_payloads() = account;
  std::string answer;
  response.SerializePartialToString(&answer);

  // Maps a hash to its size only; ChooseReply generates the bytes on request.
  std::map<std::string, size_t> resources;
  for (const syncer::Parcel& parcel : account.parcels()) {
    if (parcel.type() != syncer::Parcel::ELEMENT_RESOURCE_MANIFEST) continue;
    syncer::ElementResourceManifest manifest;
    // Either form a manifest parcel may hold.
    if (!manifest.ParsePartialFromPbLiteString(parcel.data()) &&
        !manifest.ParsePartialFromString(parcel.data())) {
      // A manifest that parses in neither form is skipped, and the rest of the account is still
      // seeded.
      continue;
    }
    // Resources without a hash have no address to be served under. If a hash occurs more than
    // once, the last size counts.
    auto add = [&resources](const proto::elements::StaticResource& resource) {
      if (!resource.hash().empty()) resources[resource.hash()] = resource.size();
    };
    for (const auto& resource : manifest.js_files()) add(resource);
    for (const auto& resource : manifest.css_files()) add(resource);
    for (const auto& resource : manifest.localized_js_files()) add(resource);
    for (const auto& resource : manifest.other_resources()) add(resource);
    if (manifest.has_html()) add(manifest.html());
  }

  // This locks mutex_ itself, so it must come before the lock below; std::mutex cannot be locked
  // twice by one thread.
  AddBulkPayload("account", account);
  std::lock_guard<std::mutex> lock(mutex_);
  seeded_answers_[EndpointPath("zero-partial")] = answer;
  seeded_answers_[EndpointPath("zero-update")] = answer;
  seeded_resources_ = std::move(resources);
}

// Recovers the account by parsing the stored zero-partial answer, copied under the lock and parsed
// outside it. On failure `account` is left untouched.
bool FakeService::SeededAccount(syncer::Payload* account) const {
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto seeded = seeded_answers_.find(EndpointPath("zero-partial"));
    if (seeded == seeded_answers_.end()) return false;
    answer = seeded->second;
  }
  proto::api::SyncerResponse response;
  if (!response.ParsePartialFromString(answer)) return false;
  account->Swap(response.mutable_payloads());
  return true;
}

// static
std::string FakeService::SeedResourceContent(const std::string& hash, size_t size) {
  // Printable text that repeats the hash with a running counter, so that
  // two resources never look alike and a cut or shifted copy shows.
  std::string content;
  // Depends on the arguments alone, so a test can compute the bytes it expects. Whole lines are
  // added until `size` is reached, then the excess is cut: hash "ab" with size 7 grows to 10 bytes
  // and ends as "ab 0", a newline and "ab". The spare capacity is for that last line.
  content.reserve(size + 80);
  for (size_t line = 0; content.size() < size; ++line) {
    content += hash + " " + std::to_string(line) + "\n";
  }
  content.resize(size);
  return content;
}

void FakeService::AddBulkPayload(const std::string& name,
                                 const google::protobuf::MessageLite& payload) {
  std::string data;
  payload.SerializePartialToString(&data);
  std::lock_guard<std::mutex> lock(mutex_);
  bulk_[name] = std::move(data);
}

// Takes precedence over a seeded resource with the same hash.
void FakeService::AddCdnFile(const std::string& hash, const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  cdn_[hash] = data;
}

// Stays in force until replaced or cleared. It also works for /bulk/ and /cdn/ paths, since
// scripts are looked up before content.
void FakeService::SetReply(const std::string& path, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  fixed_[path] = reply;
}

void FakeService::QueueReply(const std::string& path, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_[path].push_back(reply);
}

// Delays have a queue of their own, used up one per request whichever answer follows. They add to
// the reply's own delay: 1 here and delay_seconds 2 make 3 seconds.
void FakeService::DelayNext(const std::string& path, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  delays_[path].push_back(seconds);
}

// The handler runs on a server thread without mutex_ held, possibly for several requests at once,
// so it must guard any state it shares with the test.
void FakeService::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

void FakeService::AnswerWith(const std::string& endpoint,
                             const google::protobuf::MessageLite& message) {
  SetReply(EndpointPath(endpoint), Reply::Message(message));
}

// Leaves added and seeded content and the request log alone. Requests already hanging keep the
// reply they were given and still need ReleaseHangs.
void FakeService::ClearReplies() {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.clear();
  delays_.clear();
  handlers_.clear();
  fixed_.clear();
}

void FakeService::ReleaseHangs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A counter rather than a flag, so nothing needs resetting: a request that starts to hang
    // after this call waits for the next one.
    ++release_generation_;
  }
  changed_.notify_all();
}

// Returns a copy, so the caller can read it while more requests arrive.
std::vector<RecordedRequest> FakeService::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t FakeService::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// `count` is the total since the last ClearRequests, not the number of new arrivals.
bool FakeService::WaitForRequests(size_t count, double timeout_seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                           [&] { return requests_.size() >= count; });
}

size_t FakeService::HangingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hanging_;
}

// A request still waiting out a delay does not count as hanging yet.
bool FakeService::WaitForHanging(size_t count, double timeout_seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                           [&] { return hanging_ >= count; });
}

void FakeService::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Recording comes before anything that can block, so a test can wait for a request to arrive while
// its answer is still delayed or hanging.
void FakeService::Handle(const httplib::Request& request, httplib::Response* response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  // Cut from the raw target, so the query keeps its escapes: "/2/partial?a=1" gives "a=1".
  size_t question = request.target.find('?');
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  for (const auto& header : request.headers) {
    // The server's own entries (REMOTE_ADDR, LOCAL_PORT ...) were not sent.
    if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" ||
        header.first == "LOCAL_ADDR" || header.first == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.push_back(header);
  }
  recorded.body = request.body;
  recorded.received = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(recorded);
  }
  changed_.notify_all();

  double delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto delays = delays_.find(recorded.path);
    // Taken off the queue before the wait, so another request for this path gets the next entry
    // even while this one sleeps.
    if (delays != delays_.end() && !delays->second.empty()) {
      delay = delays->second.front();
      delays->second.pop_front();
    }
  }
  Reply reply;
  // The reply is chosen after this pause, so scripts changed meanwhile still apply. The delay and
  // hang inside a reply come after the choice and no longer change it.
  const bool in_time = delay <= 0 || Pause(delay);
  if (in_time) reply = ChooseReply(recorded);
  if (!in_time || !Wait(reply)) {
    response->status = 503;
    response->set_content("the fake service is stopping", "text/plain");
    return;
  }

  response->status = reply.status;
  for (const auto& header : reply.headers) response->set_header(header.first, header.second);
  if (reply.gzip) response->set_header("Content-Encoding", "gzip");
  std::string body = WireBody(reply);
  // This branch returns first, so a dribbled body is sent to its end even when the damage is
  // kTruncatedBody.
  if (reply.dribble_seconds > 0) {
    // The provider runs after Handle has returned, so it shares ownership of the body instead of
    // pointing at a local.
    auto shared = std::make_shared<std::string>(std::move(body));
    const double interval = reply.dribble_seconds;
    response->set_chunked_content_provider(
        kProtobufType, [this, shared, interval](size_t offset, httplib::DataSink& sink) {
          if (offset >= shared->size()) {
            sink.done();
            return true;
          }
          // The first byte goes out at once and later ones after a pause: 3 bytes at 0.5 seconds
          // leave at 0, 0.5 and 1. Returning false breaks off the transfer when the service stops.
          if (offset > 0 && !Pause(interval)) return false;
          return sink.write(shared->data() + offset, 1);
        });
    return;
  }
  if (reply.damage == Reply::Damage::kTruncatedBody) {
    // The length promises the whole body; half of it is written, then the
    // provider fails and the connection closes.
    auto shared = std::make_shared<std::string>(std::move(body));
    response->set_content_provider(shared->size(), kProtobufType,
                                   [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Half of the bytes on the wire, after compression. For 10
                                     // bytes the first call writes 5, and the next, at offset 5,
                                     // fails; a 1-byte body fails without sending anything.
                                     size_t half = shared->size() / 2;
                                     if (offset < half) {
                                       sink.write(shared->data() + offset,
                                                  std::min(length, half - offset));
                                       return true;
                                     }
                                     return false;
                                   });
    return;
  }
  response->set_content(body, kProtobufType);
}

Reply FakeService::ChooseReply(const RecordedRequest& request) {
  // Copied under the lock but called after it is released, so a handler can call methods such as
  // QueueReply without deadlock.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto queued = queued_.find(request.path);
    if (queued != queued_.end() && !queued->second.empty()) {
      Reply reply = queued->second.front();
      queued->second.pop_front();
      return reply;
    }
    auto found = handlers_.find(request.path);
    if (found != handlers_.end()) {
      handler = found->second;
    } else {
      auto fixed = fixed_.find(request.path);
      if (fixed != fixed_.end()) return fixed->second;
    }
  }
  if (handler) return handler(request);

  Reply reply;
  const std::string& path = request.path;
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys of bulk_ and cdn_ lack the prefix: "/bulk/account" looks up "account". Keys of
  // seeded_answers_ are whole paths.
  if (path.compare(0, 6, "/bulk/") == 0) {
    auto found = bulk_.find(path.substr(6));
    if (found == bulk_.end()) {
      reply.status = 404;
    } else {
      reply.body = found->second;
    }
  } else if (path.compare(0, 5, "/cdn/") == 0) {
    const std::string hash = path.substr(5);
    auto found = cdn_.find(hash);
    auto seeded = seeded_resources_.find(hash);
    if (found != cdn_.end()) {
      reply.body = found->second;
    } else if (seeded != seeded_resources_.end()) {
      reply.body = SeedResourceContent(hash, seeded->second);
    } else {
      reply.status = 404;
    }
  } else if (path.compare(0, 3, "/2/") == 0) {
    auto seeded = seeded_answers_.find(path);
    // An endpoint without a seeded answer keeps the default reply, status 200 with no body.
    if (seeded != seeded_answers_.end()) reply.body = seeded->second;
  } else {
    reply.status = 404;
  }
  return reply;
}

// wait_for returns the predicate's value, true when stopping, hence the negation. Other
// notifications on changed_ do not shorten the pause, and the mutex is free while it sleeps.
bool FakeService::Pause(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return stopping_; });
}

// A reply with both settings waits out its delay first and then hangs.
bool FakeService::Wait(const Reply& reply) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (reply.delay_seconds > 0) {
    changed_.wait_for(lock, std::chrono::duration<double>(reply.delay_seconds),
                      [&] { return stopping_; });
    if (stopping_) return false;
  }
  if (!reply.hang) return true;
  // Read under the same lock that the wait releases, so a ReleaseHangs call cannot slip in
  // between. One bump, say from 3 to 4, frees every request that noted 3.
  int generation = release_generation_;
  ++hanging_;
  // Wakes WaitForHanging, which watches the count just raised.
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
  --hanging_;
  return !stopping_;
}

}  // namespace testing
}  // namespace syncer
