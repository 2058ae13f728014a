// The bus over TLS with a private CA and client certificates: a server that requires a
// client certificate admits a client that has the CA, its certificate and its key, and
// refuses one without the certificate with the handshake's own words. The CA and both
// certificates are made for the test with openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "tests/support/child_process.h"
#include "tests/support/nats_server_fixture.h"

namespace {

namespace fs = std::filesystem;

// A private CA, a server certificate for 127.0.0.1 and a client certificate, in a temporary
// folder that goes with the object.
class CPrivateCa {
 public:
  CPrivateCa() {
    char pattern[] = "/tmp/tavelo-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    std::ofstream(m_dir / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
    Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test Station CA", "-keyout",
         Path("ca.key"), "-out", Path("ca.pem")});
    Issue("server", "/CN=127.0.0.1", true);
    Issue("client", "/CN=station-7", false);
  }
  ~CPrivateCa() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  CPrivateCa(const CPrivateCa&) = delete;
  CPrivateCa& operator=(const CPrivateCa&) = delete;

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  // A server configuration that requires and verifies client certificates.
  std::string ServerConfig() const {
    const std::string file = Path("server.conf");
    std::ofstream(file) << "tls {\n  cert_file: \"" << Path("server.pem") << "\"\n  key_file: \"" << Path("server.key")
                        << "\"\n  ca_file: \"" << Path("ca.pem") << "\"\n  verify: true\n}\n";
    return file;
  }

 private:
  void Issue(const std::string& name, const std::string& subject, bool withAddress) {
    Run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", Path(name + ".key"), "-out",
         Path(name + ".csr")});
    std::vector<std::string> sign = {"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey",
                                     Path("ca.key"), "-CAcreateserial", "-days", "2", "-out", Path(name + ".pem")};
    if (withAddress) {
      sign.push_back("-extfile");
      sign.push_back(Path("server.ext"));
    }
    Run(sign);
  }

  static void Run(const std::vector<std::string>& args) {
    const std::string openssl = test_support::FindProgram("openssl");
    if (openssl.empty()) throw std::runtime_error("openssl is not installed (scripts/setup-deps installs it)");
    test_support::ChildProcess run(openssl, args, test_support::ChildProcess::Output::kDiscard);
    const std::optional<int> status = run.Wait(std::chrono::seconds(60));
    if (status != 0) throw std::runtime_error("openssl " + args.front() + " failed");
  }

  fs::path m_dir;
};

struct TlsCase {
  const char* name;
  bool tlsUrl;      // tls:// rather than nats:// with the TLS settings
  bool ca;
  bool clientCert;
  HRESULT expected;
  const char* errorPart;  // in the client's words when the connect fails
};

const TlsCase kTlsCases[] = {
    {"AllThreeSettings", false, true, true, S_OK, ""},
    {"AllThreeSettingsAndTlsUrl", true, true, true, S_OK, ""},
    {"NoClientCertificate", false, true, false, CO_E_SERVER_EXEC_FAILURE, "requires a client certificate"},
    {"NoPrivateCa", true, false, true, CO_E_SERVER_EXEC_FAILURE, "SSL"},
};

TEST(BusTlsTest, AServerThatVerifiesClientsAdmitsOnlyAClientWithItsCertificate) {
  CPrivateCa ca;
  test_support::NatsServer server({"-c", ca.ServerConfig()});
  for (const TlsCase& c : kTlsCases) {
    SCOPED_TRACE(c.name);
    BusOptions options;
    options.url = std::string(c.tlsUrl ? "tls" : "nats") + "://127.0.0.1:" + std::to_string(server.Port());
    options.clientName = "bus-tls-test";
    if (c.ca) options.tlsCaFile = ca.Path("ca.pem");
    if (c.clientCert) {
      options.tlsCertFile = ca.Path("client.pem");
      options.tlsKeyFile = ca.Path("client.key");
    }
    std::shared_ptr<BusConnection> bus;
    std::string error;
    EXPECT_EQ(BusConnection::Connect(options, &bus, &error), c.expected) << error;
    if (SUCCEEDED(c.expected)) {
      ASSERT_TRUE(bus);
      EXPECT_EQ(natsConnection_Flush(bus->Get()), NATS_OK);
    } else {
      EXPECT_FALSE(bus);
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
}

TEST(BusTlsTest, ACertificateWithoutItsKeyOrAMissingFileIsRefusedBeforeAnyConnect) {
  CPrivateCa ca;
  struct FileCase {
    const char* name;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    const char* errorPart;
  };
  const FileCase cases[] = {
      {"CertificateWithoutKey", ca.Path("ca.pem"), ca.Path("client.pem"), "", "CORVALE_BUS_TLS_KEY"},
      {"MissingCaFile", ca.Path("absent.pem"), "", "", "CORVALE_BUS_TLS_CA"},
      {"KeyOfAnotherCertificate", ca.Path("ca.pem"), ca.Path("client.pem"), ca.Path("server.key"),
       "CORVALE_BUS_TLS_CERT"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    BusOptions options;
    // No server listens: the files are checked before the first attempt.
    options.url = "nats://127.0.0.1:" + std::to_string(test_support::PickFreeLoopbackPort());
    options.tlsCaFile = c.caFile;
    options.tlsCertFile = c.certFile;
    options.tlsKeyFile = c.keyFile;
    std::shared_ptr<BusConnection> bus;
    std::string error;
    EXPECT_EQ(BusConnection::Connect(options, &bus, &error), E_INVALIDARG) << error;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

}  // namespace
