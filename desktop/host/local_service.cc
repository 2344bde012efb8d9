/*
 * Fills an account from a seed before building the server model on it, since that takes the filled
 * account.
 */
#include "desktop/host/local_service.h"

namespace syncer {
namespace host {

LocalService::LocalService(uint64_t seed, const testing::AccountSize& size) {
  testing::AccountGenerator generator(seed);
  generator.Fill(size, &account_);
  user_id_ = generator.user_id();
  server_ = std::make_unique<testing::AccountServer>(&service_, account_);
}

}  // namespace host
}  // namespace syncer
