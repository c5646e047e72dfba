#include "app/src/canal/serveur_borne.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "app/tests/connexion_brute.h"

namespace kivano {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

class ServeurBorneTest : public ::testing::Test {
 protected:
  virtual std::chrono::milliseconds delaiEntete() const { return 300ms; }
  void SetUp() override {
    LimitesServeur l;
    l.travailleurs = 2;
    l.delaiEntete = delaiEntete();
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

  // An idle kept-alive connection is closed like a head that never comes.
  test::ConnexionBrute inactive(port);
  inactive.envoyer("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
  EXPECT_NE(inactive.lire("\r\n\r\n2").find("HTTP/1.1 200"), std::string::npos);
  debut = Horloge::now();
  EXPECT_EQ(inactive.lire("jamais"), "");
  EXPECT_LT(Horloge::now() - debut, 3s);
}

class ConnexionsGardees : public ServeurBorneTest {
 protected:
  std::chrono::milliseconds delaiEntete() const override { return 10s; }
};

std::string echo(const std::string& corps) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(corps.size()) + "\r\n\r\n" +
         corps;
}

TEST_F(ConnexionsGardees, PlusieursRequetesParConnexionSansGarderDeTravailleur) {
  // More idle kept-alive connections than workers: each is answered again, and so is a newcomer.
  std::vector<std::unique_ptr<test::ConnexionBrute>> gardees;
  for (int i = 0; i < 4; ++i) {
    gardees.push_back(std::make_unique<test::ConnexionBrute>(port));
    gardees.back()->envoyer(echo("ab"));
    const std::string r = gardees.back()->lire("\r\n\r\n2");
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r;
    EXPECT_EQ(r.find("Connection: close"), std::string::npos) << r;
  }
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(3, 0);
  auto r = c.Post("/echo", "abc", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "3");
  for (auto& g : gardees) {
    g->envoyer(echo("abcd"));
    EXPECT_EQ(g->lire("\r\n\r\n4").rfind("HTTP/1.1 200", 0), 0u);
  }

  // Requests sent back to back in one write are all answered, in order.
  test::ConnexionBrute enchainees(port);
  enchainees.envoyer(echo("abc") + echo("abcde"));
  const std::string deux = enchainees.lire("\r\n\r\n5");
  const auto p3 = deux.find("\r\n\r\n3"), p5 = deux.find("\r\n\r\n5");
  EXPECT_NE(p3, std::string::npos) << deux;
  EXPECT_NE(p5, std::string::npos) << deux;
  EXPECT_LT(p3, p5);

  // A request refused before its body is read ends its connection: the rest
  // of the body must not be read as the next request.
  serveur->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/refus") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    return httplib::Server::HandlerResponse::Handled;
  });
  test::ConnexionBrute refusee(port);
  refusee.envoyer("POST /refus HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  const std::string refus = refusee.lire("jamais");
  EXPECT_EQ(refus.rfind("HTTP/1.1 401", 0), 0u) << refus;
  EXPECT_NE(refus.find("Connection: close"), std::string::npos) << refus;

  // "Connection: close" is honoured.
  test::ConnexionBrute fermee(port);
  fermee.envoyer("POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 1\r\n\r\na");
  const std::string derniere = fermee.lire("jamais");
  EXPECT_NE(derniere.find("Connection: close"), std::string::npos) << derniere;
  EXPECT_EQ(derniere.substr(derniere.size() - 5), "\r\n\r\n1");
}

}  // namespace
}  // namespace kivano
