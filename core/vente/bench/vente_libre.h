#pragma once
// The sale of the benches: an operator holding every right, with nothing
// journaled or stored.
#include <memory>
#include <optional>
#include <string>

#include "core/vente/panier.h"

namespace kivano::bench {

class ToutPermis : public DroitsVente {
 public:
  void exiger(const std::string&) override {}
  bool permission(const std::string&) override { return true; }
  void exigerPermission(const std::string&) override {}
};
class SansJournal : public JournalVente {
 public:
  void journaliser(const std::string&, const Json&) override {}
};
class SansStockage : public StockageVente {
 public:
  void ecrireMeta(const std::string&, const Json&) override {}
  std::optional<Json> lirePrixBoutique(const std::string&) override { return std::nullopt; }
  void ecrirePrixBoutique(const Json&) override {}
  Json lireSurchargesPrix() override { return Json::object(); }
};

inline ContexteVente venteLibre() {
  return ContexteVente(std::make_shared<ToutPermis>(), std::make_shared<SansJournal>(),
                       std::make_shared<SansStockage>());
}

}  // namespace kivano::bench
