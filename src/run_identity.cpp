#include "run_identity.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

namespace {

// The local time of `t`, and its offset from UTC in minutes, from the two
// broken-down times: portable where strftime's %z is not (Windows' C
// runtime writes the zone's name there).
bool local_and_offset(std::time_t t, std::tm* local, long* minutes) {
  const std::tm* l = std::localtime(&t);
  if (!l) return false;
  *local = *l;
  const std::tm* g = std::gmtime(&t);
  if (!g) return false;
  long days = local->tm_yday - g->tm_yday;
  if (local->tm_year != g->tm_year) days = local->tm_year > g->tm_year ? 1 : -1;
  *minutes = ((days * 24 + local->tm_hour - g->tm_hour) * 60) + local->tm_min - g->tm_min;
  return true;
}

}  // namespace

std::string made_run_id() {
  const std::time_t t = std::time(nullptr);
  char when[32] = "run";
  if (const std::tm* tm = std::localtime(&t)) std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", tm);
  std::random_device random;
  char id[48];
  std::snprintf(id, sizeof id, "%s-%06x", when, static_cast<unsigned>(random() & 0xFFFFFFu));
  return id;
}

std::string local_time_with_offset() {
  // Asked for every row of the record: the C library looks at the system's
  // time zone file with every localtime(), so the second's text is kept.
  thread_local std::time_t last = static_cast<std::time_t>(-1);
  thread_local std::string last_shown;
  const std::time_t now = std::time(nullptr);
  if (now == last && now != static_cast<std::time_t>(-1)) return last_shown;
  std::tm local;
  long minutes;
  if (!local_and_offset(now, &local, &minutes)) return "";
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  // An offset from UTC is under a day; bounded so, it shows as HH:MM.
  const long off = std::min(minutes < 0 ? -minutes : minutes, 24L * 60 - 1);
  const int hours = static_cast<int>(off / 60) % 100;
  const int mins = static_cast<int>(off % 60);
  char shown[96];
  std::snprintf(shown, sizeof shown, "%s%c%02d:%02d", when, minutes < 0 ? '-' : '+', hours, mins);
  last = now;
  last_shown = shown;
  return last_shown;
}
