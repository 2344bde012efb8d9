/*
 * Checks how a DeviceVersion fills its protobuf message. The version, build, system and hardware
 * strings come from the constructor, while the UTC offset and the language are worked out from the
 * time zone and locale in force when the message is filled. Tests that change environment
 * variables do it through a scoped helper, so later tests in the same process see the old values.
 * The last tests cover the base64 form, the process-wide instance and the checks that end the
 * process.
 */
#include "desktop/win/application/deviceversion.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <string>

#include "syncer/core/base/modp_b64.h"
#include "tests/testing/test_device_version.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& saved : saved_) {
      if (saved.second.first) {
        setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
      } else {
        unsetenv(saved.first.c_str());
      }
    }
    // setenv and unsetenv change only the environment; tzset makes the C library drop the test's
    // zone and take up the restored TZ.
    tzset();
  }

  // `value` null unsets the variable.
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name records the old value. LANG is set once per case in the
    // language test, and saving each time would restore the previous case's value instead of the
    // original.
    if (saved_.count(name) == 0) {
      const char* old = getenv(name.c_str());
      saved_[name] = {old != nullptr, old != nullptr ? old : ""};
    }
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  // Name to (was it set, old value). The flag tells an unset variable from one set to an empty
  // string, which the destructor restores differently.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// 2026-03-29 01:00:00 UTC: central Europe moves from UTC+1 to UTC+2.
constexpr time_t kSpringForward = 1774746000;

TEST(DeviceVersionTest, FixedPart) {
  for (const char* make_and_model : {"", "Framework Laptop 13"}) {
    SCOPED_TRACE(make_and_model);
    DeviceVersion holder("3.1.0", 4107, "Debian GNU/Linux 12", make_and_model);
    proto::api::DeviceVersion version;
    version.set_running_in_background(true);  // overwritten, not merged
    holder.GetDeviceVersion(&version);
    EXPECT_EQ(version.device_type(), proto::http::Device_Type_WINDOWS);
    EXPECT_EQ(version.version(), "3.1.0");
    EXPECT_EQ(version.build_autoincrement(), 4107);
    EXPECT_EQ(version.system_version(), "Debian GNU/Linux 12");
    // An empty make and model leaves the field absent, yet its getter still returns the default
    // "", so the next check holds in both rounds.
    EXPECT_EQ(version.has_device_hardware(), *make_and_model != '\0');
    EXPECT_EQ(version.device_hardware(), make_and_model);
    EXPECT_FALSE(version.has_running_in_background());
    EXPECT_TRUE(version.has_utc_offset());
    EXPECT_TRUE(version.has_locale());
  }
}

TEST(DeviceVersionTest, UtcOffsets) {
  ScopedEnvironment environment;
  // POSIX TZ offsets are what is added to local time to reach UTC, so their sign is reversed:
  // "-5:45" lies east and gives 5 * 60 + 45 = 345, while "3:30" gives -210.
  struct Case {
    const char* tz;
    int minutes;
  } cases[] = {
      {"UTC0", 0},           {"<+0545>-5:45", 345}, {"<-0330>3:30", -210},
      {"<-0530>5:30", -330}, {"<+14>-14", 840},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    environment.Set("TZ", c.tz);
    EXPECT_EQ(DeviceVersion::UtcOffsetMinutes(kSpringForward), c.minutes);
    // Each request reads the zone anew.
    proto::api::DeviceVersion version;
    // This reads the offset for the current time; the zones in the table have no daylight saving,
    // so the same minutes are expected on any date.
    DeviceVersion("v", 1, "s", "").GetDeviceVersion(&version);
    EXPECT_EQ(version.utc_offset(), c.minutes);
  }
}

TEST(DeviceVersionTest, UtcOffsetAcrossDaylightSaving) {
  ScopedEnvironment environment;
  // Summer time starts on the last Sunday of March at 02:00 local time, the default hour, which is
  // 01:00 UTC. One second earlier the offset is still 60.
  environment.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(DeviceVersion::UtcOffsetMinutes(kSpringForward - 1), 60);
  EXPECT_EQ(DeviceVersion::UtcOffsetMinutes(kSpringForward), 120);
}

TEST(DeviceVersionTest, LanguageOfTheEnvironment) {
  ScopedEnvironment environment;
  // Both variables outrank LANG, so a value inherited from the caller's shell would hide the cases
  // below.
  environment.Set("LC_ALL", nullptr);
  environment.Set("LC_TIME", nullptr);
  struct Case {
    const char* lang;
    const char* language;
  } cases[] = {
      {"fr_FR.UTF-8", "fr"}, {"pt_BR", "pt"},   {"sr_RS@latin", "sr"}, {"fil_PH.UTF-8", "fil"},
      {"C", "en"},           {"C.UTF-8", "en"}, {"POSIX", "en"},       {nullptr, "en"},
  };
  // The test process keeps the "C" locale, so the environment decides.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang != nullptr ? c.lang : "(unset)");
    environment.Set("LANG", c.lang);
    EXPECT_EQ(DeviceVersion::CurrentLanguage(), c.language);
  }
  // Each step adds a stronger variable and leaves the weaker ones set, proving the order LC_ALL,
  // LC_TIME, LANG.
  environment.Set("LANG", "fr_FR.UTF-8");
  environment.Set("LC_TIME", "de_AT.UTF-8");
  EXPECT_EQ(DeviceVersion::CurrentLanguage(), "de");
  environment.Set("LC_ALL", "it_IT.UTF-8");
  EXPECT_EQ(DeviceVersion::CurrentLanguage(), "it");
}

// The calling thread's own locale wins over the environment.
TEST(DeviceVersionTest, LanguageOfTheThreadLocale) {
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (german == static_cast<locale_t>(0)) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  ScopedEnvironment environment;
  environment.Set("LC_ALL", "fr_FR.UTF-8");
  locale_t previous = uselocale(german);
  std::string language = DeviceVersion::CurrentLanguage();
  proto::api::DeviceVersion version;
  DeviceVersion("v", 1, "s", "").GetDeviceVersion(&version);
  // The thread must leave the locale before it is freed, and the checks wait until both calls are
  // done.
  uselocale(previous);
  freelocale(german);
  EXPECT_EQ(language, "de");
  EXPECT_EQ(version.locale(), "de");
}

TEST(DeviceVersionTest, Base64Form) {
  DeviceVersion holder("3.1.0", 4107, "Debian GNU/Linux 12", "Framework Laptop 13");
  std::string text = holder.GetDeviceVersion();
  // Four base64 characters carry at most three bytes; padding makes the real length shorter, hence
  // the resize after decoding.
  std::string bytes(text.size() / 4 * 3, '\0');
  int length = modp_b64_decode(&bytes[0], text.data(), text.size());
  // Stops here on a failed decode, since a negative length passed to resize would turn into a huge
  // size.
  ASSERT_GE(length, 0);
  bytes.resize(length);
  proto::api::DeviceVersion version;
  ASSERT_TRUE(version.ParseFromString(bytes));
  EXPECT_EQ(version.version(), "3.1.0");
  EXPECT_EQ(version.device_hardware(), "Framework Laptop 13");
  EXPECT_TRUE(version.has_locale());
}

// The shared test environment made the process-wide instance.
TEST(DeviceVersionTest, ProcessInstance) {
  DeviceVersion* instance = DeviceVersion::Instance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(DeviceVersion::Instance(), instance);
  proto::api::DeviceVersion version;
  instance->GetDeviceVersion(&version);
  EXPECT_EQ(version.version(), syncer::testing::kTestVersion);
  EXPECT_EQ(version.build_autoincrement(), syncer::testing::kTestBuild);
  EXPECT_FALSE(version.has_device_hardware());
}

TEST(DeviceVersionDeathTest, SecondInitEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style runs the test binary again for the child, where the shared environment
  // has already made the instance, so this Init is the second one.
  EXPECT_DEATH(DeviceVersion::Init("v", 1, "s", ""), "CHECK failed: !DeviceVersion::sInstance");
}

TEST(DeviceVersionDeathTest, NullMessageEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  DeviceVersion holder("v", 1, "s", "");
  EXPECT_DEATH(holder.GetDeviceVersion(nullptr), "CHECK failed: device_version");
}

}  // namespace
