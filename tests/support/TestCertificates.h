// TestPki: certificates and keys for TLS tests, made when a test program runs, with the openssl
// command, in a fresh temporary folder that the destructor removes. Nothing of it is kept in the
// repository. All keys are EC P-256, so making the whole set takes a fraction of a second.
//
//     const TestPki& pki = TestPki::Shared();       // made once per test program
//     server.UseCertificate(pki.Good().cert, pki.Good().key);
//     client.CaFile = pki.CaFile();
//     client.Fingerprint = TestPki::Fingerprint(pki.SelfSigned().cert);
//
// The server certificates (all for the names IP:127.0.0.1, IP:127.0.0.2 and DNS:localhost unless
// said otherwise; valid from a day ago for 30 days unless said otherwise):
//   Good()        signed by the CA;
//   SelfSigned()  signed by its own key;
//   Expired()     signed by the CA, valid from 30 days ago until a day ago;
//   WrongName()   signed by the CA, for DNS:other.example only.
#pragma once

#include <string>

class TestPki {
  public:
    // A certificate and its private key: paths of PEM files.
    struct Credential {
        std::string cert;
        std::string key;
    };

    // Makes the folder and everything in it. Throws std::runtime_error, naming the openssl
    // command and its output, when openssl is missing or fails.
    TestPki();
    ~TestPki();  // removes the folder
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // One set for the whole test program, made on first use and removed at its exit.
    static const TestPki& Shared();

    const std::string& Folder() const { return folder_; }
    // The CA's certificate (PEM): the one file a client trusts to accept Good().
    const std::string& CaFile() const { return ca_.cert; }
    const Credential& Ca() const { return ca_; }
    const Credential& Good() const { return good_; }
    const Credential& SelfSigned() const { return selfSigned_; }
    const Credential& Expired() const { return expired_; }
    const Credential& WrongName() const { return wrongName_; }

    // The SHA-256 fingerprint of the certificate in certFile as
    // `openssl x509 -noout -fingerprint -sha256` prints it: "AB:CD:..." (95 characters).
    static std::string Fingerprint(const std::string& certFile);

  private:
    Credential Issue(const std::string& name, const std::string& subject,
                     const std::string& extensions, long fromDays, long untilDays, bool selfSigned);

    std::string folder_;
    std::string config_;
    Credential ca_;
    Credential good_;
    Credential selfSigned_;
    Credential expired_;
    Credential wrongName_;
};
