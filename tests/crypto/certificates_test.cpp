// Choosing, loading and verifying certificates, with stores and legacy material made for each test.
#include "crypto/certs/certificates.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/certs/encoding.h"
#include "crypto/certs/self_signed.h"
#include "crypto/certs/verify.h"
#include "crypto/interface/key_files.h"
#include "platform/certificate_store.h"
#include "testbed/certs/certs.h"
#include "testbed/session/process.h"
#include "tests/crypto/fixture.h"

namespace zarko::test {
namespace {

using testbed::add_to_store;
using testbed::identity;
using testbed::make_ca;
using testbed::make_certificate;
using testing::HasSubstr;
using testing::Not;

// The name that a store's certificate is held against when a test configures none. Certificates
// meant to be chosen carry it as common name or as DNS alternative name.
const std::string default_host = "zarko-default-sni";

// The level is set explicitly because the library's default differs between versions and builds.
// Tests read it back to see how far loading a certificate lowered it: it stays at 2 for 2048 bits
// with SHA-256, and drops to 1 or 0 for weaker ones.
auto new_context() {
  openssl_ptr<SSL_CTX, SSL_CTX_free_fn> context{SSL_CTX_new_fn(SSLv23_method_fn())};
  SSL_CTX_set_security_level(context.get(), 2);
  return context;
}

constexpr auto& load_into = zuvo_certificate_utility_set_ctx_with_cert_and_key_by_type;

// Constructing one runs the server's set-up, so each `server_choice{}` is a fresh request and
// `status` is its answer. Tests use that to ask again after changing the stores or the settings.
struct server_choice {
  // Compares the DER encodings, since the expected identity holds an X509 object of its own and
  // pointers would differ. The status comes first, so that nothing is encoded after a set-up that
  // failed.
  bool is(const identity& expected) const {
    return status == ZUVO_SUCCESS && certificate_der(installed.certificate) == expected.der();
  }

  eZUVO_SSL_CERT_TYPE_REQ requested{};
  eZUVO_CERT_TYPE loaded{};
  cert_and_key installed;
  // Has to stay the last member: members are initialized in the order of their declaration, and
  // this initializer passes the three above to the set-up, which fills them in.
  eZUVO_ERR status =
      zuvo_certificate_setup_server_ssl_certificate_and_keys(requested, loaded, installed);
};

// Every CA made here has the name "Test root" and is stored under the friendly name "root", which
// makes its file ROOT/root.pem. Leaves signed by it pass the chain check only once it is in the
// store.
identity trusted_ca() {
  identity ca = make_ca("Test root");
  add_to_store("ROOT", "root", ca.certificate_pem());
  return ca;
}

// Puts certificate and key into one PEM file, the first of the two places a key may be; the other
// is a .key file beside the certificate. Returns the identity, so that a test can make, store and
// remember it in one expression.
identity keep_as_own(const std::string& friendly_name, const identity& own) {
  add_to_store("MY", friendly_name, own.certificate_pem() + own.key_pem());
  return own;
}

// Only puts the files in place. Nothing is loaded from them until the code under test asks for
// legacy material, which the_legacy_root_takes_precedence relies on.
testbed::legacy_material provide_legacy(int key_bits = 2048, const std::string& digest = "SHA256") {
  testbed::legacy_material material = testbed::make_legacy_material(key_bits, digest);
  testbed::install_legacy_material(material);
  return material;
}

// Besides returning the outcome, holds every verification to two rules: the status is a failure
// exactly when the type is not_verified, and OpenSSL's error queue is left empty. An error left
// there could be taken by a later call on this thread for its own.
cert_verification verification_of(const identity& peer) {
  cert_verification type = cert_verification::not_verified;
  const eZUVO_ERR status =
      zuvo_certificate_utility_verify_x509_certificate(peer.certificate.get(), &type);
  EXPECT_EQ(status, type == cert_verification::not_verified ? ZUVO_ERR_FAILURE : ZUVO_SUCCESS);
  EXPECT_EQ(ERR_peek_error(), 0u);
  return type;
}

// Starts from true, so that a comparison that leaves its result unwritten cannot pass for "not
// legacy". The call must succeed even when there is no legacy material to compare with.
bool is_legacy(const identity& peer) {
  bool legacy = true;
  EXPECT_OK(zuvo_cert_utility_compare_with_legacy(peer.certificate.get(), legacy));
  return legacy;
}

// What the openssl command makes of a certificate.
std::string described(X509* certificate) {
  // One file under the test's root serves every call and is overwritten. Asking the openssl
  // command gives a second reading of the encoding, but it ties the expected texts to that
  // command's wording.
  const std::string file = root() / "certificate.der";
  write_file(file, text_of(certificate_der(certificate)));
  return run({"/usr/bin/env", "openssl", "x509", "-inform", "DER", "-in", file, "-noout", "-text"})
      .output;
}

// A certificate for the DNS names given, whatever bytes they hold: the configuration syntax that
// make_certificate takes cannot write a NUL.
identity for_dns_names(const std::vector<std::string>& names) {
  // Made without names, and without an issuer, so its own key can sign it again once the names are
  // in.
  identity made = make_certificate({.common_name = "A server", .key_bits = 1024});
  GENERAL_NAMES* const list = sk_GENERAL_NAME_new_null();
  for (const std::string& name : names) {
    ASN1_IA5STRING* const text = ASN1_IA5STRING_new();
    // The length is given explicitly. With -1 the library would measure the text itself and stop
    // at the first NUL.
    ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
    GENERAL_NAME* const general = GENERAL_NAME_new();
    // Ownership moves inwards: the general name takes the string, and the list then takes the
    // general name, so neither is freed here.
    GENERAL_NAME_set0_value(general, GEN_DNS, text);
    sk_GENERAL_NAME_push(list, general);
  }
  // Encodes the list into the certificate and takes no ownership of it, so the list is freed
  // afterwards whatever the result, before anything can throw.
  const int added =
      X509_add1_ext_i2d(made.certificate.get(), NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(list);
  // The extension is part of what is signed, so the signature made earlier no longer fits and has
  // to be replaced. X509_sign returns the signature's size, and 0 when it fails.
  if (added != 1 || X509_sign(made.certificate.get(), made.key.get(), EVP_sha256()) <= 0) {
    throw std::runtime_error("cannot give the certificate its names");
  }
  return made;
}

// ---- Self-signed

TEST(self_signed, is_the_default_without_a_store_or_legacy_material) {
  start_certificates(role::host);
  // A name outside ASCII has to reach the certificate in its IDNA form: the label "bücher" becomes
  // "xn--bcher-kva", with the ü moved out of the letters and encoded after the last hyphen.
  set_key("zarko.default_target_sni", "bücher.example");
  const server_choice choice;
  ASSERT_OK(choice.status);
  EXPECT_EQ(choice.loaded, ZUVO_CERT_TYPE_SELF_SIGNED);
  EXPECT_FALSE(zuvo_certificate_legacy_is_installed());

  X509* const certificate = choice.installed.certificate;
  const std::string text = described(certificate);
  for (const char* expected :
       {"Version: 1", "sha256WithRSAEncryption", "(2048 bit)", "Exponent: 65537",
        "O = Zentrivo Corporation, OU = SoftZarko, contentType = Server, CN = xn--bcher-kva"}) {
    EXPECT_THAT(text, HasSubstr(expected));
  }
  // A version 1 certificate has no room for extensions, so openssl must not list any.
  EXPECT_THAT(text, Not(HasSubstr("extensions")));
  // With 1 as second argument the signature is verified too, not just the match of issuer and
  // subject.
  EXPECT_EQ(X509_self_signed(certificate, 1), 1);
  // The serial must be positive and fill exactly 64 bits: the conversion fails for a negative or
  // longer one, and the shift leaves 0 when the top bit is not set.
  uint64_t serial = 0;
  EXPECT_TRUE(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(certificate)) &&
              serial >> 63);
  // ASN1_TIME_diff splits the difference into whole days and remaining seconds, so both are added
  // up. A validity of 61 minutes comes out as 0 days and 3660 seconds.
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
                 X509_get0_notAfter(certificate));
  EXPECT_EQ(days * 86400 + seconds, 3660);

  // A 2048-bit key with SHA-256 meets level 2, so loading it must leave the context's level as it
  // was.
  const auto context = new_context();
  EXPECT_OK(load_into(choice.loaded, context.get()));
  EXPECT_EQ(SSL_CTX_get_security_level(context.get()), 2);
  // Compares pointers on purpose: a second set-up must hand out the certificate already made. A
  // newly generated one would be another object.
  EXPECT_EQ(server_choice{}.installed.certificate, certificate);
}

TEST(self_signed, a_weak_one_lowers_the_security_level_as_far_as_it_must) {
  start_certificates(role::host);
  // The low minimum still yields a 1024-bit key, as the description below shows, and 0 for the
  // algorithm selects SHA-1.
  set_key("zarko.ssl_cert_min_key_length", 512);
  set_key("zarko.ssl_cert_signature_alg", 0);
  set_key("zarko.ssl_cert_type", ZUVO_SSL_CERT_TYPE_REQ_SELF_SIGNED);
  const server_choice choice;
  ASSERT_OK(choice.status);
  EXPECT_THAT(described(choice.installed.certificate),
              testing::AllOf(HasSubstr("(1024 bit)"), HasSubstr("sha1WithRSAEncryption")));
  const auto context = new_context();
  EXPECT_OK(load_into(choice.loaded, context.get()));
  // A 1024-bit RSA key counts as 80 bits of security: too few for level 2, which asks for 112, and
  // enough for level 1. The level must therefore drop by one step and not to 0.
  EXPECT_EQ(SSL_CTX_get_security_level(context.get()), 1);
}

TEST(self_signed, a_failed_signature_fails_the_generation) {
  start_crypto();
  // Replaces the signing function in the table that the generator calls through; 0 is how
  // X509_sign reports failure. By then a key pair exists, and the test shows that neither it nor
  // the unsigned certificate is handed out.
  crypto_interface_table.X509_sign_slot = [](X509*, EVP_PKEY*, const EVP_MD*) { return 0; };
  x509_ptr certificate;
  evp_pkey_ptr key;
  EXPECT_EQ(
      generate_self_signed_cert_and_keypair({1024, 60, "Server", "host", 1}, certificate, key),
      ZUVO_ERR_FAILURE);
  EXPECT_FALSE(certificate || key);
}

// ---- External

TEST(external, the_search_passes_over_every_unfit_certificate) {
  // Nine entries, of which the last alone is usable. Their friendly names are the numbers that the
  // log gives them, so each expected line can be traced to its entry.
  start_certificates(role::host);
  const identity ca = trusted_ca();
  const identity fit =
      make_certificate({.common_name = default_host, .key_usage = "keyEncipherment"}, &ca);
  // Entries 1 to 3 hold the fitting certificate without a usable key: none at all, the CA's key,
  // which does not belong to it, and its own key under a pass phrase. Since entry 9 holds the same
  // certificate, the log lines are what shows that these were passed over.
  add_to_store("MY", "1", fit.certificate_pem());
  add_to_store("MY", "2", fit.certificate_pem() + ca.key_pem());
  add_to_store("MY", "3", fit.certificate_pem() + fit.key_pem("pass phrase"));
  // Entries 4 to 7 have matching keys, and each breaks one other rule: 1024 bits against a minimum
  // of 2048, no trusted issuer, another host's name, and a key usage without encryption.
  keep_as_own("4", make_certificate({.common_name = default_host, .key_bits = 1024}, &ca));
  keep_as_own("5", make_certificate({.common_name = default_host}));
  keep_as_own("6", make_certificate({.common_name = "another-host"}, &ca));
  keep_as_own(
      "7", make_certificate({.common_name = default_host, .key_usage = "digitalSignature"}, &ca));
  // An entry that cannot be parsed must not end the search, or entry 9 would not be reached.
  add_to_store("MY", "8", "not PEM at all");
  add_to_store("MY", "9", fit.certificate_pem());
  write_private_file(testbed::product_folder() / "certificates/MY/9.key", fit.key_pem());

  const server_choice choice;
  EXPECT_TRUE(choice.is(fit));
  EXPECT_EQ(choice.loaded, ZUVO_CERT_TYPE_EXTERNAL);
  const std::string log = log_so_far();
  // In the last line, 80 is the key usage as encoded: digitalSignature is the first bit of the bit
  // string, hence 0x80, while keyEncipherment would be 0x20.
  for (const char* line :
       {"Examining certificate [7]", "cert [1] - Failed to retrieve private key",
        "cert [2] - Failed to retrieve private key",
        "cert [3] - Current certificate private key not exportable",
        "cert[4] - Certificate key size (1024) < configured minimum key size(2048)",
        "Certificate chain has an untrusted root", "cert 6 - Failed to match configured fqdn\\sni",
        "usage does not support encryption (80 00)"}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  const auto context = new_context();
  EXPECT_OK(load_into(choice.loaded, context.get()));
  // The comparison with `fit` looked at the certificate alone. This shows that the key read from
  // 9.key was loaded with it and belongs to it.
  EXPECT_EQ(SSL_CTX_check_private_key(context.get()), 1);
}

// The private key is a secret, whether in the certificate's file or beside it: another user than
// this process's or root could have put it there, or any user could have, when group or others may
// write it. The certificate's own file is then refused as a store's file first; a key beside it,
// as a secret. A certificate once taken stays, so the one that is taken comes last.
TEST(external, a_key_that_another_user_could_have_written_is_refused_with_a_line_that_says_why) {
  start_certificates(role::host);
  const identity ca = trusted_ca();
  const identity own = make_certificate(
      {.common_name = default_host, .alternative_names = "DNS:" + default_host}, &ca);
  const std::filesystem::path store = testbed::product_folder() / "certificates/MY";
  std::filesystem::path key_file;
  bool tried = false;
  for (const bool beside : {false, true}) {
    for (const file_fault& fault : file_faults()) {
      SCOPED_TRACE(testing::Message()
                   << (beside ? "beside" : "in the certificate's file") << ", " << fault.what);
      // Every case starts from an empty store, so that neither a key file nor an owner or mode
      // from the case before can decide this one.
      std::filesystem::remove_all(store);
      add_to_store("MY", "own", own.certificate_pem() + (beside ? "" : own.key_pem()));
      if (beside) write_private_file(store / "own.key", own.key_pem());
      key_file = store / (beside ? "own.key" : "own.pem");
      // A fault that cannot be set up in this environment is left out. `tried` then tells a run
      // that tested nothing from one that passed.
      if (!give_fault(key_file, fault)) continue;
      tried = true;
      EXPECT_FALSE(server_choice{}.is(own));
      EXPECT_THAT(log_so_far(), HasSubstr(refusal_of(key_file, fault, beside)));
      if (HasFailure()) return;  // the cases after would fail for the same reason
    }
  }
  if (!tried) GTEST_SKIP() << "no case could be set up";
  // The file still has the last case's fault. Giving back owner and mode, with the content
  // untouched, shows that these alone were the reason for the refusal.
  ASSERT_EQ(chown(key_file.c_str(), geteuid(), getegid()), 0);
  std::filesystem::permissions(key_file, std::filesystem::perms{0600});
  EXPECT_TRUE(server_choice{}.is(own));
}

// A private key is a secret wherever it sits: it is taken only from a file that neither group nor
// others may read, and the line says what mode to give the file. A certificate's file without a key
// passes at 0644 all the same. A certificate once taken stays, so the one that is taken comes last.
TEST(external, a_key_that_group_or_others_may_read_is_refused_and_the_line_says_what_mode_to_give) {
  start_certificates(role::host);
  const identity ca = trusted_ca();
  const identity own = make_certificate(
      {.common_name = default_host, .alternative_names = "DNS:" + default_host}, &ca);
  namespace fs = std::filesystem;
  const fs::path store = testbed::product_folder() / "certificates/MY";
  // Puts the key in the certificate's file or beside it, and gives its file the mode.
  const auto install = [&](bool beside, fs::perms mode) {
    fs::remove_all(store);
    add_to_store("MY", "own", own.certificate_pem() + (beside ? "" : own.key_pem()));
    if (beside) {
      write_private_file(store / "own.key", own.key_pem());
      fs::permissions(store / "own.pem", fs::perms{0644});
    }
    fs::path key_file = store / (beside ? "own.key" : "own.pem");
    fs::permissions(key_file, mode);
    return key_file;
  };
  const struct {
    bool beside;
    fs::perms mode;
  } refused[] = {{true, fs::perms{0644}}, {true, fs::perms{0640}}, {false, fs::perms{0644}}};
  for (const auto& tried : refused) {
    const fs::path key_file = install(tried.beside, tried.mode);
    char mode[8];
    // Writes the mode as the log does, in octal with four digits: 0640 gives "0640", which fits
    // the eight bytes with its terminator.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(tried.mode));
    SCOPED_TRACE(key_file.filename().string() + " at " + mode);
    ASSERT_FALSE(server_choice{}.is(own));
    EXPECT_THAT(
        log_so_far(),
        HasSubstr(
            "refused " + key_file.string() + ": its permissions " + mode +
            " are too open; only its owner may have access to it: give it mode 0600 (chmod 600)"));
    if (HasFailure()) return;  // the cases after would fail for the same reason
  }

  // At 0600 the key is taken from either place.
  install(false, fs::perms{0600});
  int error = 0;
  const auto mine = platform::certificate_store::open("MY", error);
  ASSERT_TRUE(mine);
  const auto stored = mine->own_certificates();
  ASSERT_EQ(stored.size(), 1u);
  std::vector<uint8_t> blob;
  // Filled beforehand to show that a successful export clears the text, so a caller cannot log the
  // reason of an earlier refusal.
  std::string refusal = "stale";
  EXPECT_EQ(platform::export_private_key(stored.front(), blob, &refusal),
            platform::key_export::done);
  EXPECT_EQ(refusal, "");

  install(true, fs::perms{0600});
  EXPECT_TRUE(server_choice{}.is(own));
}

// The certificate that this end presents is chosen from a store, and one put there by another user
// is refused as its key would be.
TEST(external, a_certificate_that_another_user_could_have_written_is_not_chosen) {
  start_certificates(role::host);
  const identity ca = trusted_ca();
  const identity own = make_certificate(
      {.common_name = default_host, .alternative_names = "DNS:" + default_host}, &ca);
  const std::filesystem::path file = testbed::product_folder() / "certificates/MY/own.pem";
  bool tried = false;
  for (const file_fault& fault : file_faults()) {
    SCOPED_TRACE(fault.what);
    add_to_store("MY", "own", own.certificate_pem());
    // The key goes into its own file, which gets no fault, so the certificate's file is the only
    // one that can be refused.
    write_private_file(file.parent_path() / "own.key", own.key_pem());
    if (!give_fault(file, fault)) continue;
    tried = true;
    EXPECT_FALSE(server_choice{}.is(own));
    EXPECT_THAT(log_so_far(),
                HasSubstr("cZUVO_CERT_STORE_WIN::get_next_cert: " + refusal_of(file, fault)));
    if (HasFailure()) return;  // the cases after would fail for the same reason
  }
  if (!tried) GTEST_SKIP() << "no case could be set up";
  // Mends the file that the loop used last; with the same content it must now be chosen.
  make_safe(file);
  EXPECT_TRUE(server_choice{}.is(own));
}

// Both certificates are trusted, have their keys and carry the default host as alternative name,
// so either would do. Only the substring or the friendly name that a test sets can decide between
// them.
class two_in_the_store : public testing::Test {
 protected:
  void SetUp() override {
    start_certificates(role::host);
    const identity ca = trusted_ca();
    const std::string names = "DNS:" + default_host;
    keep_as_own("first",
                make_certificate({.common_name = "ALPHA beta", .alternative_names = names}, &ca));
    second = keep_as_own(
        "second", make_certificate({.common_name = "alpha", .alternative_names = names}, &ca));
  }

  identity second;
};

TEST_F(two_in_the_store, a_substring_must_match_with_its_case) {
  // Fits "alpha" but not "ALPHA beta". A comparison that ignored case would accept both and leave
  // the choice to the order of the search.
  set_key("zarko.cert_subject_substring", "alpha");
  EXPECT_TRUE(server_choice{}.is(second));
}

TEST_F(two_in_the_store, a_friendly_name_overrides_the_substring) {
  // Written in lower case although the store was filled as "MY": the store must be found
  // regardless of case.
  set_key("zarko.cert_store_name", "my");
  // The two settings contradict each other: "beta" occurs only in the first certificate's name,
  // while the friendly name is the second's. Getting the second shows which one wins.
  set_key("zarko.cert_subject_substring", "beta");
  set_key("zarko.cert_friendly_name", "second");
  EXPECT_TRUE(server_choice{}.is(second));
}

TEST(external, a_failed_set_up_is_tried_again) {
  start_certificates(role::host);
  // Asking for an external certificate explicitly rules out falling back to a self-signed one, so
  // an empty store is a failure.
  set_key("zarko.ssl_cert_type", ZUVO_SSL_CERT_TYPE_REQ_EXTERNAL);
  EXPECT_EQ(server_choice{}.status, ZUVO_ERR_FAILURE);
  // Asked twice because a failure must not be remembered, neither as a success nor as final: the
  // same process gets its certificate further down, once there is one.
  EXPECT_EQ(server_choice{}.status, ZUVO_ERR_FAILURE);
  EXPECT_EQ(load_into(ZUVO_CERT_TYPE_EXTERNAL, new_context().get()), ZUVO_ERR_FAILURE);

  const identity ca = trusted_ca();
  const identity own = keep_as_own("own", make_certificate({.common_name = default_host}, &ca));
  EXPECT_TRUE(server_choice{}.is(own));
}

TEST(cert_types, are_refused_when_unknown_or_not_installed) {
  start_certificates(role::client);
  cert_and_key installed;
  // Values outside the installable types are refused as bad parameters. That differs from the two
  // checks below: asking for the certificate of type NONE is a failure, and a known type that has
  // not been installed is "not ready".
  for (const int type : {-1, 3, 4}) {
    EXPECT_EQ(zuvo_certificate_utility_install_cert_by_type(eZUVO_CERT_TYPE{type}),
              ZUVO_ERR_INVALID_PARAM);
  }
  EXPECT_EQ(zuvo_certificate_utility_get_cert_and_key_by_type(ZUVO_CERT_TYPE_NONE, installed),
            ZUVO_ERR_FAILURE);
  EXPECT_EQ(load_into(ZUVO_CERT_TYPE_LEGACY, new_context().get()), ZUVO_ERR_NOT_READY);
}

// ---- Legacy

TEST(legacy, a_context_is_loaded_once_however_often_it_is_asked) {
  start_certificates(role::client);
  const testbed::legacy_material material = provide_legacy(1024, "SHA1");
  const auto context = new_context();
  // Adding an extra chain certificate or a client CA to a context appends to a list. Without a
  // check for what is already loaded, three calls would leave three entries where one is expected
  // below.
  for (int connection = 0; connection < 3; ++connection) {
    ASSERT_OK(zuvo_certificate_setup_client_ssl_certificate_and_keys(context.get()));
  }
  STACK_OF(X509)* chain = nullptr;
  // Returns the context's own stack, so it is not freed here.
  SSL_CTX_get_extra_chain_certs(context.get(), &chain);
  EXPECT_EQ(sk_X509_num(chain), 1);
  EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(context.get())), 1);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.get()))), 1);
  // Loading takes the level from 2 down to 0, while the self-signed certificate with 1024 bits and
  // SHA-1 stops at 1.
  EXPECT_EQ(SSL_CTX_get_security_level(context.get()), 0);

  // The root outlives a context that was given it.
  ASSERT_OK(zuvo_certificate_setup_client_ssl_certificate_and_keys(new_context().get()));
  EXPECT_EQ(verification_of(material.legacy), cert_verification::legacy_root);
}

TEST(legacy, missing_or_spoilt_material_fails_only_what_needs_it) {
  start_certificates(role::host);
  set_key("zarko.ssl_cert_type", ZUVO_SSL_CERT_TYPE_REQ_LEGACY);
  testbed::legacy_material material = testbed::make_legacy_material();
  // Without usable material, comparing still succeeds and answers "not legacy", while
  // verification, the server's set-up and the client's each fail.
  const auto expect_no_legacy = [&] {
    EXPECT_FALSE(is_legacy(material.legacy));
    EXPECT_EQ(verification_of(material.legacy), cert_verification::not_verified);
    EXPECT_EQ(server_choice{}.status, ZUVO_ERR_FAILURE);
    EXPECT_EQ(zuvo_certificate_setup_client_ssl_certificate_and_keys(new_context().get()),
              ZUVO_ERR_FAILURE);
  };
  expect_no_legacy();
  EXPECT_TRUE(log_contains("legacy_cert.pem; there can be no legacy connection without it"));

  // Each entry spoils one file: an empty root, an unreadable certificate, a valid certificate that
  // does not belong to the key, 17 bytes of encrypted key where AES works in blocks of 16, an AES
  // key that is too short, and 32 bytes that are not the key used for encrypting.
  const std::pair<const char*, std::string> spoilt[] = {
      {legacy_root_file, ""},
      {legacy_certificate_file, "garbage"},
      {legacy_certificate_file, material.root.certificate_pem()},
      {legacy_key_file, "not whole blocks!"},
      {legacy_key_aes_file, "short"},
      {legacy_key_aes_file, std::string(32, 'x')},
  };
  for (const auto& [file, content] : spoilt) {
    SCOPED_TRACE(file);
    // Restores all the files first, so that just one is spoilt in each round.
    testbed::install_legacy_material(material);
    write_private_file(key_file_path(file), content);
    expect_no_legacy();
  }

  testbed::install_legacy_material(material);
  EXPECT_TRUE(is_legacy(material.legacy));
  // The comparison is with the legacy certificate itself; the root that signed it does not count
  // as legacy.
  EXPECT_FALSE(is_legacy(material.root));
  const server_choice choice;
  EXPECT_TRUE(choice.is(material.legacy));
  EXPECT_EQ(choice.loaded, ZUVO_CERT_TYPE_LEGACY);
}

// As ssh refuses a private key that others may read: they may have read it, or planted it.
TEST(legacy, secrets_that_group_or_others_may_access_are_refused_with_a_line_that_says_why) {
  start_certificates(role::host);
  set_key("zarko.ssl_cert_type", ZUVO_SSL_CERT_TYPE_REQ_LEGACY);
  const testbed::legacy_material material = testbed::make_legacy_material();
  // One case for each kind of access: the group may read, others may read, the group may write.
  const std::pair<const char*, std::filesystem::perms> cases[] = {
      {legacy_key_file, std::filesystem::perms{0640}},
      {legacy_key_aes_file, std::filesystem::perms{0604}},
      {legacy_key_aes_file, std::filesystem::perms{0620}},
  };
  for (const auto& [file, permissions] : cases) {
    SCOPED_TRACE(file);
    testbed::install_legacy_material(material);
    std::filesystem::permissions(key_file_path(file), permissions);
    EXPECT_FALSE(is_legacy(material.legacy));
    EXPECT_EQ(server_choice{}.status, ZUVO_ERR_FAILURE);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(permissions));
    EXPECT_THAT(log_so_far(), HasSubstr("refused " + key_file_path(file) + ": its permissions " +
                                        mode + " are too open"));
    if (HasFailure()) return;  // the cases after would fail for the same reason
  }

  // The certificates are no secret.
  testbed::install_legacy_material(material);
  for (const char* file : {legacy_certificate_file, legacy_root_file}) {
    std::filesystem::permissions(key_file_path(file), std::filesystem::perms{0644});
  }
  EXPECT_TRUE(is_legacy(material.legacy));
  EXPECT_TRUE(server_choice{}.is(material.legacy));
}

// The legacy root decides which servers are legacy ones, and the legacy certificate is what the
// client presents on a legacy connection: either, when another user could have written it, is
// refused with a line that says why, and there is no legacy connection, as without the file. A
// context once loaded keeps its root, so the case that is taken comes last.
TEST(legacy, certificates_that_another_user_could_have_written_are_refused) {
  start_certificates(role::client);
  const testbed::legacy_material material = testbed::make_legacy_material();
  for (const char* file : {legacy_root_file, legacy_certificate_file}) {
    for (const file_fault& fault : file_faults()) {
      SCOPED_TRACE(testing::Message() << file << ", " << fault.what);
      testbed::install_legacy_material(material);
      if (!give_fault(key_file_path(file), fault)) continue;
      // Holds for both files. Even with a good root, a refused certificate leaves nothing legacy
      // installed, so the root is not used for verifying either.
      EXPECT_EQ(verification_of(material.legacy), cert_verification::not_verified);
      EXPECT_EQ(zuvo_certificate_setup_client_ssl_certificate_and_keys(new_context().get()),
                ZUVO_ERR_FAILURE);
      EXPECT_THAT(log_so_far(), HasSubstr("key_file: " + refusal_of(key_file_path(file), fault)));
      if (HasFailure()) return;  // the cases after would fail for the same reason
    }
  }

  // Root's, or this user's, for all to read.
  testbed::install_legacy_material(material);
  for (const char* file : {legacy_certificate_file, legacy_root_file})
    make_safe(key_file_path(file));
  EXPECT_OK(zuvo_certificate_setup_client_ssl_certificate_and_keys(new_context().get()));
  EXPECT_EQ(verification_of(material.legacy), cert_verification::legacy_root);
}

// ---- Peers

TEST(peer, chains_end_in_the_root_store) {
  start_certificates(role::client);
  set_key("zarko.ca_cert_store_name", "Issuers");
  // The validity is given in seconds from now, so -60 makes a leaf that has already expired.
  const auto leaf_of = [](const identity& issuer, long valid_until = 3600) {
    return make_certificate({.common_name = "leaf", .key_bits = 1024, .valid_until = valid_until},
                            &issuer);
  };
  const auto expect_refusal = [](const identity& peer, const char* reason) {
    EXPECT_EQ(verification_of(peer), cert_verification::not_verified) << reason;
    EXPECT_THAT(log_so_far(), HasSubstr(reason));
  };
  const identity ca = trusted_ca();
  const identity intermediate = make_ca("Intermediate", &ca);
  const identity stranger = make_ca("Stranger");
  // Has to come before anything is added to Issuers, which creates the store. A store that cannot
  // be opened fails even a leaf signed directly by a trusted root.
  expect_refusal(leaf_of(ca), "Failed to open windows certificate store: Issuers");

  add_to_store("Issuers", "stranger", stranger.certificate_pem());
  EXPECT_EQ(verification_of(leaf_of(ca)), cert_verification::trusted_root);
  // The stranger's certificate is in Issuers, which supplies links for a chain but no trust. That
  // takes the ROOT store.
  expect_refusal(leaf_of(stranger), "Certificate chain has an untrusted root");
  expect_refusal(leaf_of(ca, -60), "has time-validity error");
  // A second CA with the same name but another key: the stored root is found by its name, and then
  // the signature does not fit it.
  expect_refusal(leaf_of(make_ca("Test root")), "has invalid signature");
  // The intermediate is in neither store yet, so the chain cannot get past the leaf. Once it has
  // been added below, the same kind of leaf is trusted.
  expect_refusal(leaf_of(intermediate), "Certificate chain is incomplete");

  // An ordinary leaf used as an issuer. The chain up to the root can be built and is signed
  // correctly, but a certificate that is not a CA's must not issue others.
  const identity no_ca = leaf_of(ca);
  add_to_store("Issuers", "more", intermediate.certificate_pem() + no_ca.certificate_pem());
  EXPECT_EQ(verification_of(leaf_of(intermediate)), cert_verification::trusted_root);
  expect_refusal(make_certificate({.common_name = "forged", .key_bits = 1024}, &no_ca),
                 "not valid in its proposed usage");
}

// A certificate in the ROOT store is a trust anchor. One that another user could have written
// anchors nothing, and the log says why; the same file, made safe, is an anchor again.
TEST(peer, a_root_that_another_user_could_have_written_anchors_nothing) {
  start_certificates(role::client);
  const identity ca = trusted_ca();
  const identity leaf = make_certificate({.common_name = "leaf", .key_bits = 1024}, &ca);
  const std::filesystem::path file = testbed::product_folder() / "certificates/ROOT/root.pem";
  // Shows that the chain is good beforehand, so that the refusals in the loop can be put down to
  // the fault.
  ASSERT_EQ(verification_of(leaf), cert_verification::trusted_root);
  for (const file_fault& fault : file_faults()) {
    SCOPED_TRACE(fault.what);
    if (!give_fault(file, fault)) continue;
    EXPECT_EQ(verification_of(leaf), cert_verification::not_verified);
    EXPECT_THAT(log_so_far(), HasSubstr("verify_certificate: " + refusal_of(file, fault)));
    // Mended and verified again in every round: the store must be read anew for each verification,
    // and the next fault starts from a file that is accepted.
    make_safe(file);
    EXPECT_EQ(verification_of(leaf), cert_verification::trusted_root);
    if (HasFailure()) return;  // the cases after would fail for the same reason
  }
}

TEST(peer, the_roots_of_the_system_are_trusted) {
  int error = 0;
  const auto store = platform::certificate_store::open("ROOT", error);
  ASSERT_TRUE(store);
  const std::vector<platform::stored_certificate> roots = store->certificates();
  if (roots.empty()) GTEST_SKIP() << "this machine has no bundle";
  // One root that passes is enough, since a system's bundle may hold some that have expired. A
  // result of 0 means that no problem was found with the chain.
  EXPECT_TRUE(std::ranges::any_of(
      roots, [&](const auto& each) { return platform::check_chain(each, *store) == 0u; }));
}

TEST(peer, the_legacy_root_takes_precedence) {
  start_certificates(role::client);
  const testbed::legacy_material material = provide_legacy();
  // With the legacy root in the ROOT store as well, the certificate verifies either way. The
  // answer is trusted_root while the legacy material is merely on disk, and legacy_root once it
  // has been installed.
  add_to_store("ROOT", "legacy", material.root.certificate_pem());
  EXPECT_EQ(verification_of(material.legacy), cert_verification::trusted_root);
  ASSERT_OK(zuvo_certificate_utility_install_cert_by_type(ZUVO_CERT_TYPE_LEGACY));
  EXPECT_EQ(verification_of(material.legacy), cert_verification::legacy_root);
  // Installing the legacy material must not shut out the store: other roots are still found there.
  EXPECT_EQ(verification_of(trusted_ca()), cert_verification::trusted_root);
}

TEST(peer, the_store_verifier_needs_a_ca_and_can_be_used_again) {
  start_crypto();
  const auto [ca, leaf] = testbed::make_legacy_material(1024);
  // Walks through the verifier's states: not ready before init_verify, failing without a CA, then
  // accepting the leaf. The stranger in between shows that a failed verification leaves nothing
  // behind that would spoil the next.
  store_verifier verifier;
  EXPECT_EQ(verifier.verify_certificate(leaf.certificate.get()), ZUVO_ERR_NOT_READY);
  ASSERT_OK(verifier.init_verify());
  EXPECT_EQ(verifier.verify_certificate(leaf.certificate.get()), ZUVO_ERR_FAILURE);
  ASSERT_OK(verifier.add_ca_certificate(ca.certificate.get()));
  EXPECT_OK(verifier.verify_certificate(leaf.certificate.get()));
  EXPECT_EQ(verifier.verify_certificate(make_ca("Stranger").certificate.get()), ZUVO_ERR_FAILURE);
  EXPECT_OK(verifier.verify_certificate(leaf.certificate.get()));
}

TEST(peer, matches_either_digest_in_full) {
  start_crypto();
  const identity peer = make_certificate({.common_name = "peer", .key_bits = 1024});
  // Finding no match is a result and not an error, so the status must be a success in either case.
  const auto matches = [&](byte_view expected) {
    bool matched = false;
    EXPECT_OK(zuvo_cert_utility_cert_matches_hash(peer.certificate.get(), expected, matched));
    return matched;
  };
  const bytes der = peer.der();
  for (const EVP_MD* algorithm : {EVP_sha1(), EVP_sha256()}) {
    bytes digest(EVP_MD_get_size(algorithm));
    EVP_Digest(der.data(), der.size(), digest.data(), nullptr, algorithm, nullptr);
    EXPECT_TRUE(matches(digest));
    // Bytes after the digest are ignored. A SHA-1 digest of 20 bytes with 12 zeros fills a field
    // of 32, and a SHA-256 digest of 32 still matches when followed by 12 more.
    EXPECT_TRUE(matches(joined(digest, bytes(12))));
    // One byte too few must not match, and neither must a change of one bit in the last byte. Both
    // guard against comparing just the beginning.
    EXPECT_FALSE(matches(byte_view{digest}.first(digest.size() - 1)));
    digest.back() ^= 1;
    EXPECT_FALSE(matches(digest));
  }
  // A comparison over zero bytes would succeed for any certificate, so an empty digest has to be
  // refused on its own.
  EXPECT_FALSE(matches({}));
}

// One answer says whether the name matches, what it was held against, and what kind of name that
// is.
TEST(peer, names_what_a_name_was_compared_with) {
  start_crypto();
  using namespace std::string_literals;
  const auto made = [](const std::string& common_name, const std::string& alternative_names) {
    return make_certificate(
        {.common_name = common_name, .alternative_names = alternative_names, .key_bits = 1024});
  };
  const identity hosts = made("A server", "DNS:a.example,DNS:b.example,email:c@example");
  const identity addresses = made("A server", "IP:127.0.0.2,IP:::1");
  // Addresses are alternative names too: with them, the common name no longer counts.
  const identity addresses_only = made("desktop.example", "IP:127.0.0.2");
  const identity both = made("A server", "DNS:a.example,IP:127.0.0.2");
  const identity subject_only = made("desktop.example", "");
  const identity wildcard = made("A server", "DNS:*.example.com");
  // The `s` suffix keeps the literal's full length; converted from a plain literal, the string
  // would end at the NUL.
  const identity with_nul = for_dns_names({"server.example\0.evil.example"s});
  const identity with_nul_in_cn = made("server.example\0.evil.example"s, "");
  // An IPv6 address is reported in full, with eight groups of four digits, so "::1" in the
  // certificate appears like this.
  const std::string v6 = "0000:0000:0000:0000:0000:0000:0000:0001";
  // Case and a final dot are ignored, so "B.Example." matches b.example. An empty name matches
  // nothing. A wildcard stands for one label: a.example.com matches, a.b.example.com does not.
  // When a certificate has both DNS names and addresses, the kind of name asked for decides which
  // are listed, and the kind is plural for more than one.
  const struct {
    // A reference, yet one case may use a certificate made on the spot: the braces of the array's
    // initializer extend that temporary's life to that of the array.
    const identity& certificate;
    std::string name;
    bool matches;
    std::string compared;
    std::string kind;
  } cases[] = {
      {hosts, "b.example", true, "a.example, b.example", "DNS names"},
      {hosts, "B.Example.", true, "a.example, b.example", "DNS names"},
      {hosts, "c.example", false, "a.example, b.example", "DNS names"},
      {hosts, "", false, "a.example, b.example", "DNS names"},
      // An address is held against the addresses alone, but the line says whom the certificate
      // is for.
      {hosts, "127.0.0.1", false, "a.example, b.example", "DNS names"},
      {addresses, "127.0.0.2", true, "127.0.0.2, " + v6, "IP addresses"},
      {addresses, "::1", true, "127.0.0.2, " + v6, "IP addresses"},
      {addresses, "a.example", false, "127.0.0.2, " + v6, "IP addresses"},
      {addresses_only, "desktop.example", false, "127.0.0.2", "IP address"},
      {addresses_only, "127.0.0.2", true, "127.0.0.2", "IP address"},
      {both, "127.0.0.2", true, "127.0.0.2", "IP address"},
      {both, "127.0.0.3", false, "127.0.0.2", "IP address"},
      {both, "a.example", true, "a.example", "DNS name"},
      {subject_only, "desktop.example", true, "desktop.example", "CN"},
      {subject_only, "127.0.0.1", false, "desktop.example", "CN"},
      {made("desktop.example", "DNS:other.example"), "desktop.example", false, "other.example",
       "DNS name"},
      {wildcard, "a.example.com", true, "*.example.com", "DNS name"},
      {wildcard, "a.b.example.com", false, "*.example.com", "DNS name"},
      // A NUL inside a name is shown, not cut at, and matches nothing.
      {with_nul, "server.example", false, "server.example .evil.example", "DNS name"},
      {with_nul, "server.example\0.evil.example"s, false, "server.example .evil.example",
       "DNS name"},
      {with_nul_in_cn, "server.example", false, "server.example .evil.example", "CN"},
      {with_nul_in_cn, "server.example\0.evil.example"s, false, "server.example .evil.example",
       "CN"},
  };
  for (const auto& tried : cases) {
    SCOPED_TRACE(tried.name);
    const cert_name_match match =
        zuvo_cert_utility_certificate_names(tried.certificate.certificate.get(), tried.name);
    EXPECT_EQ(match.matches, tried.matches);
    EXPECT_EQ(match.compared, tried.compared);
    EXPECT_EQ(match.compared_kind, tried.kind);
  }
  // The printed certificate shows that CN with its NUL blanked, and the whole of it.
  zuvo_certificate_utility_print_x509_cert(with_nul_in_cn.certificate.get(), "Presented");
  EXPECT_TRUE(log_contains("   --> Subject: CN=server.example .evil.example\r\n"));
}

TEST(peer, is_logged_without_its_numbers_or_line_breaks) {
  start_crypto();
  // A line break in the common name could start a line in the log that looks like an entry of its
  // own. It must come out as a space, as in "CN=peer forged".
  const identity peer = make_certificate(
      {.common_name = "peer\nforged", .alternative_names = "DNS:a.b", .key_bits = 1024});
  zuvo_certificate_utility_print_x509_cert(peer.certificate.get(), "Presented");
  ASSERT_TRUE(log_contains("   --> DNS:a.b"));
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr(":Presented:"));
  EXPECT_THAT(log, HasSubstr("   --> Subject: CN=peer forged"));
  // The last alternative stands for lines of hexadecimal bytes, such as "--> 3f:", in which a key
  // or signature would be printed.
  EXPECT_THAT(log,
              Not(testing::ContainsRegex("Modulus|Exponent|Validity|X509v3|--> [0-9a-f]{2}:")));
}

}  // namespace
}  // namespace zarko::test
