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
// Nothing stored but the catalogue it is given (product records, variants embedded).
class SansStockage : public StockageVente {
 public:
  explicit SansStockage(Json produits) : produits_(std::move(produits)) {}
  void ecrireMeta(const std::string&, const Json&) override {}
  std::optional<Json> lirePrixBoutique(const std::string&) override { return std::nullopt; }
  void ecrirePrixBoutique(const Json&) override {}
  Json lireSurchargesPrix() override { return Json::object(); }
  void parcourirProduits(const std::function<void(const Json&)>& fn) override {
    for (const Json& p : produits_) fn(p);
  }
  std::optional<Json> lireProduit(const std::string& id) override {
    for (const Json& p : produits_)
      if (p.value("id", "") == id) return p;
    return std::nullopt;
  }

 private:
  Json produits_;
};

inline ContexteVente venteLibre(Json produits = Json::array()) {
  return ContexteVente(std::make_shared<ToutPermis>(), std::make_shared<SansJournal>(),
                       std::make_shared<SansStockage>(std::move(produits)));
}

}  // namespace kivano::bench
