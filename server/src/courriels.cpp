/*
 * Writes each message as a numbered .eml file, holding the lock so that two calls on one sender do
 * not pick the same number. The number is one more than the count of .eml files present: with
 * three there, this message becomes 000004.eml.
 */
#include "server/src/courriels.h"

#include <fstream>
#include <stdexcept>

namespace kivano::backoffice {

EnvoiCourrielFichier::EnvoiCourrielFichier(std::filesystem::path dossier) : dossier_(std::move(dossier)) {}

void EnvoiCourrielFichier::envoyer(const Courriel& c) {
  std::lock_guard<std::mutex> g(m_);
  std::error_code ec;
  std::filesystem::create_directories(dossier_, ec);
  int n = 1;
  for (const auto& e : std::filesystem::directory_iterator(dossier_, ec))
    if (e.path().extension() == ".eml") ++n;
  char nom[32];
  std::snprintf(nom, sizeof nom, "%06d.eml", n);
  const auto chemin = dossier_ / nom;
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  f << "To: " << c.destinataire << "\r\nSubject: " << c.sujet
    << "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    << c.texte;
  f.close();
  if (!f) throw std::runtime_error("courriel non écrit : " + chemin.string());
}

}  // namespace kivano::backoffice
