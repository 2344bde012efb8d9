// The printer's masking of secret values.

#include "desktop/host/host_printer.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace host {
namespace {

TEST(HostPrinterTest, HiddenValuesAreMaskedWhateverTheOrderTheyCameIn) {
  const struct {
    std::vector<std::string> values;
    std::string line;
    std::string printed;
  } kCases[] = {
      // A shorter secret inside a longer one, either added first.
      {{"abc", "abcdef"}, "open abcdef and abc", "open <secret> and <secret>"},
      {{"abcdef", "abc"}, "open abcdef and abc", "open <secret> and <secret>"},
      {{"xyz"}, "xyz xyzxyz", "<secret> <secret><secret>"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.line);
    std::ostringstream out;
    {
      HostPrinter printer(&out);
      for (const std::string& value : test.values) printer.HideValue(value);
      printer.Print(test.line);
    }
    EXPECT_EQ(out.str(), test.printed + "\n");
  }
}

}  // namespace
}  // namespace host
}  // namespace syncer
