// The service the stand-in host talks to when it is given no server: the
// loopback fake of the service (HTTPS with a test certificate that this
// process trusts), seeded with a generated account, and answering saves of
// document sections the way the server does.
//
//   syncer::host::LocalService service(29);
//   ... WindowsAPI(&delegate, service.api_base_url(), "local-token",
//                  service.cdn_base_url(), agent, service.user_id()) ...

#ifndef DESKTOP_HOST_LOCAL_SERVICE_H_
#define DESKTOP_HOST_LOCAL_SERVICE_H_

#include <cstdint>
#include <string>

#include "syncer.pb.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/fake_service.h"

namespace syncer {
namespace host {

class LocalService {
 public:
  // Seeds the service with the account AccountGenerator(`seed`) makes of
  // `size` (hundreds of threads by default). The account's answer carries a
  // sync time, as the server's first answer does.
  explicit LocalService(uint64_t seed,
                        const testing::AccountSize& size = testing::AccountSize::Medium());

  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  const std::string& user_id() const { return user_id_; }
  std::string api_base_url() const { return service_.api_base_url(); }
  std::string cdn_base_url() const { return service_.cdn_base_url(); }
  // The seeded account, as the service answers it.
  const Payload& account() const { return account_; }
  testing::FakeService* fake() { return &service_; }

  // The answer to a save request: every section it carries, saved at its
  // next sequence with no field left dirty. Other kinds stay unsaved.
  static proto::api::SyncerResponse AnswerSave(const proto::api::SavePayloadsRequest& request);

 private:
  testing::FakeService service_;
  std::string user_id_;
  Payload account_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_LOCAL_SERVICE_H_
