#include "app/src/canal/serveur_borne.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/tests/connexion_brute.h"

namespace kivano {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

class ServeurBorneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LimitesServeur l;
    l.travailleurs = 2;
    l.delaiEntete = 300ms;
    l.delaiLecture = 800ms;
    serveur = std::make_unique<ServeurBorne>(l);
    serveur->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    port = static_cast<uint16_t>(serveur->bind_to_any_port("127.0.0.1"));
    fil = std::thread([this] { serveur->listen_after_bind(); });
    while (!serveur->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    serveur->stop();
    fil.join();
  }
  std::unique_ptr<ServeurBorne> serveur;
  std::thread fil;
  uint16_t port = 0;
};

TEST_F(ServeurBorneTest, EnTeteOuCorpsTropLentsCoupes) {
  // A head that never ends is closed once its delay is over, without an answer.
  test::ConnexionBrute entete(port);
  entete.envoyer("POST /echo HTTP/1.1\r\nHost: x\r\n");
  auto debut = Horloge::now();
  EXPECT_EQ(entete.lire(), "");
  EXPECT_LT(Horloge::now() - debut, 3s);

  // A body sent one byte at a time is cut at the request's deadline.
  test::ConnexionBrute corps(port);
  corps.envoyer("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  debut = Horloge::now();
  for (int i = 0; i < 40 && !corps.lisible() && corps.envoyer("a"); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(corps.lire().find("HTTP/1.1 200"), std::string::npos);
  EXPECT_LT(Horloge::now() - debut, 3s);

  // Meanwhile, and afterwards, a plain request is answered.
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/echo", "abc", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "3");
  EXPECT_EQ(r->get_header_value("Connection"), "close");
}

}  // namespace
}  // namespace kivano
