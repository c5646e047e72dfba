// Bounded fuzz run without clang: mutates valid canonical texts with a fixed
// seed and feeds every variant through the checker.
// Usage: kivano_native_fuzz_court [iterations] [graine]
#include <random>
#include <string>
#include <vector>

#include "native/src/fiscal_key/fuzz/verification_fuzz.h"

int main(int argc, char** argv) {
  // The iteration count defaults to 50000. atol yields 0 on a non-numeric argument, and then no
  // input is run.
  const long iterations = argc > 1 ? std::atol(argv[1]) : 50000;
  // The fixed default seed makes each run replay the same mutation sequence.
  std::mt19937_64 alea(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261215);
  const std::vector<std::string> graines = {
      R"({"registerId":"R1","sequenceNumber":1,"ticketType":"SALE","totals":{"ttcCents":120},"prevHash":"00"})",
      R"({"registerId":"R1","closureSeq":2,"kind":"Z","period":{"from":"a","to":"b"},"prevHash":"ab"})",
      R"({"registerId":"R1","closureSeq":2,"kind":"MONTHLY","period":"2026-12","prevHash":"ab"})",
      R"({"registerId":"R1","sequenceNumber":3,"eventType":"START","occurredAtUtc":"t","prevHash":"x"})",
      R"({"registerId":"R1","archiveSeq":1,"contentSha256":"c","prevArchiveHash":"p","l":[1,-2.5e3,true,null]})",
      R"({"a":"\u00e9\ud83d\ude00\n","b":[[[{}]]],"registerId":"R1"})",
  };
  const std::string alphabet = "{}[]\":,\\ 0123456789-+.eEtrufalsn\x01\x7f\xc3\xa9\xff\xed\xa0\x80u";
  for (long i = 0; i < iterations; ++i) {
    std::string s = graines[alea() % graines.size()];
    const int mutations = 1 + static_cast<int>(alea() % 4);
    // The loop stops once the text is empty, because a position is drawn modulo the size.
    for (int m = 0; m < mutations && !s.empty(); ++m) {
      const std::size_t p = alea() % s.size();
      switch (alea() % 6) {
        case 0:
          s[p] = alphabet[alea() % alphabet.size()];
          break;
        case 1:
          s.insert(s.begin() + static_cast<long>(p), alphabet[alea() % alphabet.size()]);
          break;
        case 2:
          // Removes 1 to 8 bytes; erase shortens the count when it runs past the end.
          s.erase(p, 1 + alea() % 8);
          break;
        case 3: {
          const std::size_t l = 1 + alea() % 16;
          // Duplicates a slice of up to 16 bytes from a random position of the same text. substr
          // clips the slice at the end.
          s.insert(p, s.substr(alea() % s.size(), l));
          break;
        }
        case 4:
          s[p] = static_cast<char>(alea() & 0xFF);
          break;
        default:
          // Inserts up to 299 opening brackets or braces to push nesting depth.
          s.insert(p, std::string(alea() % 300, alea() % 2 ? '[' : '{'));
      }
    }
    kivano::fuzz::verifierUneEntree(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // Reached only when no input aborted.
  std::printf("canonique : %ld entrees sans violation\n", iterations);
  return 0;
}
