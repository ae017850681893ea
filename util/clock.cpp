/*
 * Formats a moment in local time as fourteen zero-padded digits: day, month, four-digit year,
 * hour, minute, second.
 */
#include "util/clock.h"

#include <cstdio>

#include "util/file.h"

namespace util {

std::string TimestampText(std::time_t when) {
  std::tm local{};
  LocalTime(when, &local);
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
  std::snprintf(text, sizeof text, "%02d%02d%04d%02d%02d%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string TimestampText() { return TimestampText(std::time(nullptr)); }

}  // namespace util
