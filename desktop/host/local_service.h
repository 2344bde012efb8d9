// The service the stand-in host talks to when it is given no server: the
// loopback fake of the service (HTTPS with a test certificate that this
// process trusts) with the test library's model of the sync endpoints for
// one generated account, which answers inbox updates with bulk payloads,
// checksum passes, parcels and saves the way the service does.
//
//   syncer::host::LocalService service(29);
//   ... WindowsAPI(&delegate, service.api_base_url(), "loopback",
//                  service.cdn_base_url(), agent, service.user_id()) ...

#ifndef DESKTOP_HOST_LOCAL_SERVICE_H_
#define DESKTOP_HOST_LOCAL_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "syncer.pb.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/account_server.h"
#include "tests/testing/fake_service.h"

namespace syncer {
namespace host {

class LocalService {
 public:
  // Serves the account AccountGenerator(`seed`) makes of `size` (hundreds
  // of threads by default).
  explicit LocalService(uint64_t seed,
                        const testing::AccountSize& size = testing::AccountSize::Medium());

  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  const std::string& user_id() const { return user_id_; }
  std::string api_base_url() const { return service_.api_base_url(); }
  std::string cdn_base_url() const { return service_.cdn_base_url(); }
  // The generated account, before any change the server made to it.
  const Payload& account() const { return account_; }
  testing::FakeService* fake() { return &service_; }
  testing::AccountServer* server() { return server_.get(); }

 private:
  testing::FakeService service_;
  std::string user_id_;
  Payload account_;
  std::unique_ptr<testing::AccountServer> server_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_LOCAL_SERVICE_H_
