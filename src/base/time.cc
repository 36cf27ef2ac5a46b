/*
 * Converts between clock instants and RFC 3339 text. Writing splits an instant into whole seconds
 * and a fraction, shifts the seconds by the zone offset and turns them into calendar fields with
 * civilFromSeconds. Reading takes the fields through Scanner, checks their ranges and returns to
 * seconds through daysFromCivil, the inverse calendar step. Both directions count from 1970 and
 * must round down, not toward zero, for earlier instants.
 */
#include "base/time.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm), valid far beyond the clock's range.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Division truncates toward zero; taking off 399 first rounds negative years down and keeps yoe
  // within 0 to 399. Year -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives 0 and January 1 gives 306. The unsigned sum with -3
  // wraps round to the right month index.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civilFromSeconds(int64_t s) {
  // The remainder must not be negative: s = -1 becomes day -1 with rem 86399, which is 23:59:59 on
  // 1969-12-31.
  int64_t days = s / 86400, rem = s % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. Without the last term, day 146096,
  // the final one of an era, would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, for which the next line
  // adds the year back.
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

// Reads the fields as if they were UTC, so localOffset can subtract two results: local 21:00
// against UTC 00:00 of the next day gives -10800.
int64_t secondsOfTm(const std::tm& tm) {
  return daysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday)) * 86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// The local zone's offset from UTC at instant s, in seconds east. Computed
// as the difference of the broken-down local and UTC times, which works
// with both C libraries (the Windows one has no tm_gmtoff). An instant the
// C library cannot convert is written in UTC.
int64_t localOffset(int64_t s) {
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm local{}, utc{};
#ifdef _WIN32
  if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return 0;
#else
  if (!localtime_r(&t, &local) || !gmtime_r(&t, &utc)) return 0;
#endif
  return secondsOfTm(local) - secondsOfTm(utc);
}

std::string format(SystemTime t, bool local) {
  if (t == kZeroSystemTime) return kZeroTime;
  const int64_t ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t s = ns / 1000000000, frac = ns % 1000000000;
  // Keeps the fraction positive: half a second before 1970 becomes s = -1 and frac = 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --s;
  }
  const int64_t offset = local ? localOffset(s) : 0;
  const Civil c = civilFromSeconds(s + offset);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    // Zero padding to nine digits keeps the place values, so 500000000 ends as ".5" and 5000000 as
    // ".005". As frac is not zero, trimming stops before the point.
    std::string digits(buf);
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  // Whole minutes only, as RFC 3339 has no seconds in an offset.
  const int64_t minutes = offset / 60;
  if (minutes == 0) {
    out += 'Z';
  } else {
    // Split without the sign, so that -210 minutes prints as -03:30.
    const int64_t m = minutes < 0 ? -minutes : minutes;
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                  static_cast<long long>(m / 60), static_cast<long long>(m % 60));
    out += buf;
  }
  return out;
}

// A cursor over the text. A step that does not match leaves the position alone, so the parser can
// try '+' and then '-' at the same place.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool digits(size_t n, unsigned& out) {
    if (pos_ + n > s_.size()) return false;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  bool literal(char a, char b = 0) {
    if (pos_ >= s_.size() || (s_[pos_] != a && (b == 0 || s_[pos_] != b))) return false;
    ++pos_;
    return true;
  }
  bool peekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool leapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string rfc3339(SystemTime t) { return format(t, true); }
std::string rfc3339Utc(SystemTime t) { return format(t, false); }

Result<SystemTime> parseRfc3339(std::string_view text) {
  const Error invalid("horário inválido");
  Scanner sc(text);
  unsigned year, month, day, hour, minute, second;
  if (!sc.digits(4, year) || !sc.literal('-') || !sc.digits(2, month) || !sc.literal('-') ||
      !sc.digits(2, day) || !sc.literal('T', 't') || !sc.digits(2, hour) || !sc.literal(':') ||
      !sc.digits(2, minute) || !sc.literal(':') || !sc.digits(2, second))
    return invalid;
  // The month is checked first because daysIn uses it as an array index. A leap second written as
  // 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return invalid;
  int64_t frac = 0;
  if (sc.literal('.')) {
    if (!sc.peekDigit()) return invalid;
    // The first digit is worth 100000000 ns, so ".25" adds 200000000 and 50000000.
    int64_t scale = 100000000;
    unsigned d;
    while (sc.peekDigit()) {
      (void)sc.digits(1, d);
      frac += d * scale;  // digits past the ninth add nothing
      scale /= 10;
    }
  }
  int64_t offset = 0;
  if (!sc.literal('Z', 'z')) {
    int sign = sc.literal('+') ? 1 : sc.literal('-') ? -1 : 0;
    unsigned oh, om;
    if (sign == 0 || !sc.digits(2, oh) || !sc.literal(':') || !sc.digits(2, om) || oh > 23 ||
        om > 59)
      return invalid;
    // Seconds east of UTC, subtracted below: 21:04:18-03:00 becomes 00:04:18 UTC on the next day.
    offset = sign * static_cast<int64_t>(oh * 3600 + om * 60);
  }
  if (!sc.done()) return invalid;

  const int64_t s = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                    offset;
  // The clock's range (nanoseconds in 64 bits: about 1677 to 2262).
  constexpr int64_t kLimit =
      std::chrono::duration_cast<seconds>(SystemTime::duration::max()).count() - 1;
  // kLimit stops a second short of the range, so adding the fraction below cannot overflow.
  if (s < -kLimit) return kZeroSystemTime;
  if (s > kLimit) return SystemTime::max();
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(seconds(s)) +
                    std::chrono::duration_cast<SystemTime::duration>(nanoseconds(frac)));
}

}  // namespace base
