/*
 * Checks lireOptions: a full argument list sets every field and drops the server address's
 * trailing slash, while a port out of range or not numeric, a missing value, a non-HTTP scheme, an
 * unknown flag or a bare word each throw invalid_argument.
 */
#include "app/src/hote/options.h"

#include <gtest/gtest.h>

using namespace kivano;

TEST(Options, LectureEtRefus) {
  auto o = lireOptions({"--headless", "--data-dir", "/tmp/x", "--port", "0", "--token-file", "/tmp/j",
                        "--server", "http://127.0.0.1:8787/"});
  EXPECT_TRUE(o.sansFenetre);
  EXPECT_EQ(o.dossierDonnees, "/tmp/x");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.adresseServeur, "http://127.0.0.1:8787");
  for (std::vector<std::string> mauvais : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port", "12a"}, {"--port"}, {"--server", "ftp://x"}, {"--inconnue"}, {"seul"}}) {
    EXPECT_THROW(lireOptions(mauvais), std::invalid_argument) << mauvais[0];
  }
}
