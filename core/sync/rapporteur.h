#pragma once
// Error notes sent with the server signal: redacted, bounded and throttled.
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "core/commun/json.h"

namespace kivano {

// Hides secrets and personal data in a diagnostic text, then cuts it to
// `longueurMax` characters.
std::string expurger(const std::string& texte, size_t longueurMax = 500);

// Cuts a text to `max` characters (UTF-8), ending with "… [tronqué]".
std::string tronquer(const std::string& texte, size_t max);

class RapporteurErreurs {
 public:
  static constexpr int64_t kMemeNoteMs = 10 * 60 * 1000;
  static constexpr int kParMinute = 10;
  static constexpr size_t kNotesGardees = 20;

  // Records {survenue_le, etape, motif, message} unless throttled; the
  // message is redacted here. Returns whether it was recorded.
  bool noter(const std::string& etape, const std::string& motif, const std::string& message,
             int64_t maintenantMs);
  // "Nom: message" (+ "|" + first line of the trace) as the note's message.
  static std::string messageDe(const std::string& nom, const std::string& message,
                               const std::string& pile = {});

  const std::deque<Json>& notes() const { return notes_; }
  // Number of the newest note so far; a signal drops what it carried with it.
  uint64_t dernierNumero() const { return numero_; }
  void oublierJusqua(uint64_t numero);

 private:
  std::deque<Json> notes_;
  std::deque<uint64_t> numeros_;
  uint64_t numero_ = 0;
  std::map<std::string, int64_t> vuesLe_;
  std::deque<int64_t> dernieresMinute_;
};

}  // namespace kivano
