/*
 * Checks how a host name is matched against a certificate's names, and how those names are
 * gathered. The first test fills x509_sni_match by hand and asks matches_host_name row by row; an
 * empty host matches, and a wildcard covers part or all of the leftmost label. The second test
 * lets init_x509_sni_match read a new certificate and searches the result with has_substring,
 * which minds upper and lower case.
 */
#include "crypto/certs/name_match.h"

#include "testbed/certs/certs.h"
#include "tests/crypto/fixture.h"

namespace zarko::test {
namespace {

TEST(name_match, host_names) {
  const struct {
    const char *common_name, *alternatives, *host;
    bool matches;
  } cases[] = {
      {"host.q.r", "", "Host.Q.R", true},
      {"host.q.r", "", "", true},
      {"host.q.r", "", "q.r", false},
      {"*.Q.r", "", "P.q.r", true},
      {"*.q.r", "", "q.r", false},
      {"*.q.r", "", "o.p.q.r", false},
      {"h*.q.r", "", "hhh.q.r", true},
      {"h*.q.r", "", "ghh.q.r", false},
      {"ab*b.x.y", "", "ab.x.y", true},
      {"*long.x.y", "", "g.x.y", false},  // shorter than the suffix
      {"*.r", "", "q.r", false},
      {"**.q.r", "", "p.q.r", false},
      {"p.*.r", "", "p.q.r", false},
      {"*.xn--q.r", "", "p.xn--q.r", false},
      {"*.xn--q.r", "P.xn--q.r;", "p.xn--q.r", true},
      {"other", "dns1.q.r;", "q.r", true},
      {"other", "*.q.r;", "p.q.r", false},
  };
  for (const auto& row : cases) {
    const x509_sni_match names{.commonName = row.common_name,
                               .alternative_names = row.alternatives};
    EXPECT_EQ(names.matches_host_name(row.host), row.matches) << row.common_name << " " << row.host;
  }
}

TEST(name_match, collects_the_names_that_fit) {
  start_crypto();
  // The names before this one take 14 characters with their semicolons, and 14 + 241 = 255. The
  // next name, "late", is then left out, while the IP address is passed over wherever it stands.
  const std::string long_name(241, 'n');
  const testbed::identity owner = testbed::make_certificate(
      {.common_name = "Host",
       .alternative_names =
           "DNS:a.b,IP:127.0.0.1,email:c@d,URI:e://f,DNS:" + long_name + ",DNS:late",
       .key_bits = 1024});
  const x509_sni_match names = init_x509_sni_match(owner.certificate.get());
  EXPECT_EQ(names.subject, "/CN=Host");
  EXPECT_EQ(names.commonName, "Host");
  EXPECT_EQ(names.alternative_names, "a.b;c@d;e://f;" + long_name);
  EXPECT_TRUE(names.has_substring("") && names.has_substring("=Ho") && names.has_substring("c@d"));
  EXPECT_FALSE(names.has_substring("host") || names.has_substring("late"));
}

}  // namespace
}  // namespace zarko::test
