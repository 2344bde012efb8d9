#include "desktop/host/local_service.h"

#include "syncer/core/timestamp.h"

namespace syncer {
namespace host {

LocalService::LocalService(uint64_t seed, const testing::AccountSize& size) {
  testing::AccountGenerator generator(seed);
  generator.Fill(size, &account_);
  user_id_ = generator.user_id();
  account_.set_min_updated_usec(timestamp());
  service_.Seed(account_);
  service_.SetHandler(testing::FakeService::EndpointPath("save-payloads"),
                      [](const testing::RecordedRequest& request) {
                        proto::api::SavePayloadsRequest save;
                        if (!save.ParsePartialFromString(request.body)) {
                          testing::Reply refused;
                          refused.status = 400;
                          return refused;
                        }
                        return testing::Reply::Message(AnswerSave(save));
                      });
}

// static
proto::api::SyncerResponse LocalService::AnswerSave(
    const proto::api::SavePayloadsRequest& request) {
  proto::api::SyncerResponse response;
  for (const Section& section : request.payloads().sections()) {
    Section* saved = response.mutable_payloads()->add_sections();
    *saved = section;
    saved->clear_dirty();
    saved->set_sequence(section.sequence() + 1);
  }
  return response;
}

}  // namespace host
}  // namespace syncer
