/*
 * Supplies epoch milliseconds in UTC, from the system clock or from a source that tests install,
 * and converts between those milliseconds and ISO 8601 text. maintenantMs and
 * fixerHorlogePourTests share the test source under one mutex. isoUtc formats through gmtime_r.
 * lireIso parses by hand: it turns the date into a day count through joursDepuisEpoch, then adds
 * the time of day and removes any offset.
 */
#include "core/commun/horloge.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kivano {
namespace {
std::mutex verrouHorloge;
// Empty unless a test installed a source; it is read and written only under verrouHorloge.
std::function<int64_t()> sourceTests;

int64_t joursDepuisEpoch(int64_t y, unsigned m, unsigned d) {
  // Howard Hinnant's days_from_civil.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

int64_t maintenantMs() {
  {
    std::lock_guard<std::mutex> garde(verrouHorloge);
    // The source runs with the lock held, so it must not itself call maintenantMs or
    // fixerHorlogePourTests.
    if (sourceTests) return sourceTests();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void fixerHorlogePourTests(std::function<int64_t()> source) {
  std::lock_guard<std::mutex> garde(verrouHorloge);
  sourceTests = std::move(source);
}

std::string isoUtc(int64_t epochMs) {
  int64_t secondes = epochMs / 1000;
  int64_t ms = epochMs % 1000;
  // Division truncates toward zero, so -1 ms first gives 0 s and -1 ms; this step turns that into
  // -1 s and 999 ms.
  if (ms < 0) {
    ms += 1000;
    secondes -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secondes);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char tampon[96];
  std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return tampon;
}

std::string maintenantIso() { return isoUtc(maintenantMs()); }

std::optional<int64_t> lireIso(const std::string& texte) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  // %n stores the count of characters read so far without counting as a conversion, hence the 6.
  if (std::sscanf(texte.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6)
    return std::nullopt;
  // Seconds up to 60 are let through, and the day is not checked against the month's length.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  size_t i = static_cast<size_t>(n);
  int64_t ms = 0;
  if (i < texte.size() && texte[i] == '.') {
    ++i;
    int chiffres = 0;
    while (i < texte.size() && texte[i] >= '0' && texte[i] <= '9') {
      // Only the first three fraction digits count: more are read and dropped, and fewer are
      // scaled, so ".5" gives 500.
      if (chiffres < 3) ms = ms * 10 + (texte[i] - '0');
      ++chiffres;
      ++i;
    }
    if (chiffres == 0) return std::nullopt;
    for (; chiffres < 3; ++chiffres) ms *= 10;
  }
  int64_t decalageMin = 0;
  if (i < texte.size() && texte[i] == 'Z') {
    ++i;
  } else if (i < texte.size() && (texte[i] == '+' || texte[i] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(texte.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    // The offset is local time's lead over UTC: "+01:00" gives 60, which is subtracted below to
    // reach UTC.
    decalageMin = (oh * 60 + om) * (texte[i] == '-' ? -1 : 1);
    // Steps over the sign and "hh:mm"; a shorter offset leaves i past the end, and the next check
    // refuses it.
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != texte.size()) return std::nullopt;
  const int64_t jours = joursDepuisEpoch(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((jours * 24 + h) * 60 + mi - decalageMin) * 60000 + s * 1000 + ms;
}

}  // namespace kivano
