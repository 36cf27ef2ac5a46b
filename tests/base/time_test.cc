/*
 * Checks how SystemTime values are written as RFC 3339 text and read back, in UTC and in the
 * process's local zone. Table rows carry their source line, so a failure inside the loop points at
 * its row. Tests that need a known zone change the TZ variable through a scoped guard; that state
 * belongs to the whole process, so they must not overlap with other threads that use the
 * environment or local time.
 */
#include "base/time.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The cast is explicit because chrono refuses an implicit conversion to a coarser tick. Nanos are
// added even to negative seconds: at(-1, 500000000) is half a second before the epoch.
SystemTime at(int64_t unixSeconds, int64_t nanos = 0) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(seconds(unixSeconds) +
                                                                     nanoseconds(nanos)));
}

// Sets the process time zone for one test and puts the old one back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // Copied at once, since the pointer from getenv may not survive the next change to the
    // variable. An unset TZ leaves old_ empty, and the destructor then removes the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  ~ScopedTz() { set(old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* tz) {
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable.
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library reread TZ; changing the variable alone need not affect later
    // conversions.
    tzset();
#endif
  }
  std::optional<std::string> old_;
};

// 2026-12-19T00:04:18Z
constexpr int64_t kSample = 1797638658;

TEST(Rfc3339, UtcFractionTrimmed) {
  struct Case {
    int line;
    SystemTime t;
    const char* text;
  };
  const Case cases[] = {
      {__LINE__, at(0), "1970-01-01T00:00:00Z"},
      {__LINE__, at(kSample), "2026-12-19T00:04:18Z"},
      {__LINE__, at(kSample, 500000000), "2026-12-19T00:04:18.5Z"},
      {__LINE__, at(kSample, 120000000), "2026-12-19T00:04:18.12Z"},
      {__LINE__, at(kSample, 123456789), "2026-12-19T00:04:18.123456789Z"},
      {__LINE__, at(kSample, 1), "2026-12-19T00:04:18.000000001Z"},
      {__LINE__, at(-1, 500000000), "1969-12-31T23:59:59.5Z"},
      {__LINE__, at(951782400), "2000-02-29T00:00:00Z"},
      {__LINE__, kZeroSystemTime, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(rfc3339Utc(c.t), c.text);
  }
}

TEST(Rfc3339, LocalTimeCarriesTheZoneOffset) {
  {
    // POSIX offsets count westward, so "BRT3" is UTC-03:00 and "IST-5:30" is UTC+05:30.
    ScopedTz tz("BRT3");
    EXPECT_EQ(rfc3339(at(kSample, 500000000)), "2026-12-18T21:04:18.5-03:00");
  }
  {
    ScopedTz tz("IST-5:30");
    EXPECT_EQ(rfc3339(at(kSample)), "2026-12-19T05:34:18+05:30");
  }
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(rfc3339(at(kSample, 250000000)), "2026-12-19T00:04:18.25Z");
  }
  EXPECT_EQ(rfc3339(kZeroSystemTime), kZeroTime);
}

#ifndef _WIN32
TEST(Rfc3339, FollowsDaylightSavingOfTheZoneDatabase) {
  ScopedTz tz("America/Sao_Paulo");
  // 12:00 UTC shown at 10:00; the next case, also in December, expects -03:00, so the offset must
  // come from the date's own rule.
  EXPECT_EQ(rfc3339(at(1543665600)), "2018-12-01T10:00:00-02:00");  // summer time then
  EXPECT_EQ(rfc3339(at(kSample)), "2026-12-18T21:04:18-03:00");
}
#endif

TEST(Rfc3339, ParseRoundTripsAndRefuses) {
  struct Case {
    int line;
    const char* text;
    std::optional<SystemTime> t;
  };
  const Case cases[] = {
      {__LINE__, "2026-12-18T21:04:18.5-03:00", at(kSample, 500000000)},
      {__LINE__, "2026-12-19T05:34:18+05:30", at(kSample)},
      {__LINE__, "2026-12-19t00:04:18.123456789z", at(kSample, 123456789)},
      {__LINE__, "2026-12-19T00:04:18.1234567891Z", at(kSample, 123456789)},
      {__LINE__, "0001-01-01T00:00:00Z", kZeroSystemTime},
      {__LINE__, "9999-12-31T23:59:59Z", SystemTime::max()},
      {__LINE__, "2026-12-19 00:04:18Z", std::nullopt},
      {__LINE__, "2026-12-19T00:04:18", std::nullopt},
      {__LINE__, "2026-12-19T00:04:18.Z", std::nullopt},
      {__LINE__, "2026-02-29T00:00:00Z", std::nullopt},
      {__LINE__, "2026-12-19T24:00:00Z", std::nullopt},
      {__LINE__, "2026-12-19T00:04:18+0300", std::nullopt},
      {__LINE__, "2026-12-19T00:04:18Zx", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<SystemTime> r = parseRfc3339(c.text);
    // Stops here on a mismatch, so a failed result is not dereferenced below.
    ASSERT_EQ(r.ok(), c.t.has_value());
    if (c.t) {
      EXPECT_EQ(*r, *c.t);
    } else {
      EXPECT_EQ(r.error().message(), "horário inválido");
    }
  }
  ScopedTz tz("BRT3");
  const SystemTime t = at(kSample, 5000);
  EXPECT_EQ(*parseRfc3339(rfc3339(t)), t);
}

}  // namespace
}  // namespace base
