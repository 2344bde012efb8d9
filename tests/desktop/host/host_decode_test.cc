// Secret paths kept out of the host's printed lines.

#include "desktop/host/host_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace syncer {
namespace host {
namespace {

TEST(HostDecodeTest, SecretPathsAreHiddenAndTheRestKept) {
  const struct {
    const char* line;
    const char* hidden;
  } kCases[] = {
      {"> handler RESOLVE_SECRET_PATH secret_path: \"shared-q\"",
       "> handler RESOLVE_SECRET_PATH secret_path: \"<secret>\""},
      // An escaped quote does not end the value; every field is hidden.
      {"thread { secret_path: \"a\\\"b\" } thread { secret_path: \"c\" id: \"T\" }",
       "thread { secret_path: \"<secret>\" } thread { secret_path: \"<secret>\" id: \"T\" }"},
      {"secret_path: \"\"", "secret_path: \"<secret>\""},
      {"secret_path: \"cut short", "secret_path: \"<secret>"},
      {"> view open 1 secret-path s3cr3t mole", "> view open 1 secret-path <secret> mole"},
      {"> view open 2 secret-path  last", "> view open 2 secret-path  <secret>"},
      {"> view open 3 secret-path ", "> view open 3 secret-path "},
      {"  initial object: \"T\" thread_id: \"T\"", "  initial object: \"T\" thread_id: \"T\""},
  };
  for (const auto& c : kCases) {
    std::string line = c.line;
    HideSecrets(&line);
    EXPECT_EQ(line, c.hidden) << c.line;
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
