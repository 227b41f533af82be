#include "support/time.hpp"

#include <time.h>

#include <chrono>
#include <limits>

namespace support {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// The Gregorian calendar repeats every 400 years, which are exactly this many days.
constexpr std::int64_t kDaysPer400Years = 146'097;

constexpr char kOutOfRange[] = "input is out of range";
constexpr char kInvalid[] = "input contains invalid characters";
constexpr char kTooShort[] = "premature end of input";
constexpr char kTooLong[] = "trailing input";

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
  std::int64_t second_of_day;
};

// std::chrono's calendar types hold years up to +-32767 only; shifting by whole 400-year
// cycles first keeps the conversion exact for every representable number of seconds.
Civil civil_from_seconds(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  std::int64_t second_of_day = seconds % kSecondsPerDay;  // days * 86400 may not fit
  if (second_of_day < 0) second_of_day += kSecondsPerDay;
  const std::int64_t cycles = floor_div(days, kDaysPer400Years);
  const std::int64_t day_in_cycle = days - cycles * kDaysPer400Years;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day_in_cycle}}};
  return {static_cast<int>(ymd.year()) + cycles * 400, static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()), second_of_day};
}

void append_padded(std::string& out, std::uint64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

std::string format(const UtcTime& t, const char* suffix) {
  const Civil c = civil_from_seconds(t.seconds);
  std::string out;
  out.reserve(40);
  // Years outside 0000..9999 carry an explicit sign and at least four digits.
  if (c.year >= 0 && c.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    out.push_back(c.year < 0 ? '-' : '+');
    const std::uint64_t magnitude =
        c.year < 0 ? 0 - static_cast<std::uint64_t>(c.year) : static_cast<std::uint64_t>(c.year);
    append_padded(out, magnitude, 4);
  }
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  out.push_back('T');
  append_padded(out, static_cast<std::uint64_t>(c.second_of_day / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(c.second_of_day / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(c.second_of_day % 60), 2);
  // The fewest of 3, 6 or 9 digits that show the fraction exactly.
  if (t.nanos != 0) {
    out.push_back('.');
    if (t.nanos % 1'000'000 == 0) {
      append_padded(out, t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1'000 == 0) {
      append_padded(out, t.nanos / 1'000, 6);
    } else {
      append_padded(out, t.nanos, 9);
    }
  }
  out.append(suffix);
  return out;
}

// Reads the text left to right and keeps the first problem met; once one is met, the
// remaining reads do nothing and yield 0.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  const char* error() const { return error_; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool next_is(char c) const { return !error_ && !at_end() && text_[pos_] == c; }
  bool next_is_digit() const { return !error_ && !at_end() && is_digit(text_[pos_]); }
  void skip() { ++pos_; }
  // Records the problem (unless one came before) and yields the value of a failed read.
  int fail(const char* why) {
    if (!error_) error_ = why;
    return 0;
  }

  // Exactly `count` decimal digits, whose value must lie in [lo, hi].
  int field(int count, int lo, int hi) {
    int value = 0;
    for (int i = 0; i < count && !error_; ++i) {
      if (at_end()) return fail(kTooShort);
      if (!is_digit(text_[pos_])) return fail(kInvalid);
      value = value * 10 + (text_[pos_] - '0');
      skip();
    }
    if (error_) return 0;
    if (value < lo || value > hi) return fail(kOutOfRange);
    return value;
  }

  // One of the given characters; returns which one (0 after a failure).
  char one_of(std::string_view allowed) {
    if (error_) return 0;
    if (at_end()) return fail(kTooShort);
    const char c = text_[pos_];
    if (allowed.find(c) == std::string_view::npos) return fail(kInvalid);
    skip();
    return c;
  }

  // A fraction of the second after ".": one or more digits. Digits past the ninth are below
  // the resolution and are dropped.
  std::uint32_t fraction() {
    if (!next_is_digit()) return static_cast<std::uint32_t>(fail(at_end() ? kTooShort : kInvalid));
    std::uint32_t nanos = 0;
    std::uint32_t scale = 100'000'000;
    while (!at_end() && is_digit(text_[pos_])) {
      nanos += static_cast<std::uint32_t>(text_[pos_] - '0') * scale;
      scale /= 10;
      skip();
    }
    return nanos;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
  const char* error_ = nullptr;
};

}  // namespace

UtcTime UtcTime::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string UtcTime::to_rfc3339_z() const { return format(*this, "Z"); }

std::string UtcTime::to_rfc3339_offset() const { return format(*this, "+00:00"); }

std::int32_t UtcTime::year() const {
  const std::int64_t y = civil_from_seconds(seconds).year;
  // Only seconds far beyond any real date (about 2^31 years away) saturate.
  if (y > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (y < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(y);
}

// Fields are range-checked as they are read; whether the day exists in its month is checked
// once the whole text has been read. A second of 60 (a leap second) is accepted and counted
// like any other second, so 23:59:60 is the same instant as 00:00:00 of the next day, as the
// POSIX seconds-since-the-epoch formula has it; the time cannot be written back with ":60".
[[nodiscard]] std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Reader r(text);
  const int year = r.field(4, 0, 9999);
  r.one_of("-");
  const int month = r.field(2, 1, 12);
  r.one_of("-");
  const int day = r.field(2, 1, 31);
  r.one_of("Tt ");
  const int hour = r.field(2, 0, 23);
  r.one_of(":");
  const int minute = r.field(2, 0, 59);
  r.one_of(":");
  const int second = r.field(2, 0, 60);
  std::uint32_t nanos = 0;
  if (r.next_is('.')) {
    r.skip();
    nanos = r.fraction();
  }
  std::int64_t offset_seconds = 0;
  const char zone = r.one_of("Zz+-");
  if (zone == '+' || zone == '-') {
    const int offset_hours = r.field(2, 0, 23);
    r.one_of(":");
    const int offset_minutes = r.field(2, 0, 59);
    offset_seconds = (zone == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
  }
  if (!r.error() && !r.at_end()) r.fail(kTooLong);
  if (r.error()) return std::unexpected(std::string(r.error()));

  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::unexpected(std::string(kOutOfRange));
  const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  const std::int64_t seconds =
      days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
  return UtcTime{seconds, nanos};
}

std::int64_t unix_seconds_now() { return UtcTime::now().seconds; }

}  // namespace support
