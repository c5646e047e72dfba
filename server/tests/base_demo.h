/*
 * Each test that derives from this fixture gets its own SQLite store in the temp directory, filled
 * by installerDemo with the demo shop, and the demo Commerce is loaded from that store. TearDown
 * closes the store before it deletes the database and its companion files.
 */
#pragma once
// A server database of its own for each test, holding the demo shops.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "server/src/administration.h"

namespace kivano::backoffice {

class AvecBaseDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    fichier =
        std::filesystem::temp_directory_path() / ("kivano-bo-" + std::to_string(std::random_device()()));
    st = ouvrirStockageSqlite(fichier.string());
    demo = installerDemo(*st, 1'000'000);
    commerce = commerceExistant(*st, demo.commerceId);
  }
  void TearDown() override {
    st.reset();
    // The store is released first so that its files are closed before they are removed. Each
    // suffix is tried, and a file that is absent is simply skipped.
    for (const char* s : {"", "-wal", "-shm", ".cles"}) std::filesystem::remove(fichier.string() + s);
  }

  std::filesystem::path fichier;
  std::unique_ptr<Stockage> st;
  IdentifiantsDemo demo;
  Commerce commerce;
};

}  // namespace kivano::backoffice
